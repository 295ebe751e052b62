// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstNginxmanager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstNginxmanager)
#include "tst_nginxmanager.moc"
