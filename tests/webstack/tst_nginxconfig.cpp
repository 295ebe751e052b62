// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstNginxconfig : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstNginxconfig)
#include "tst_nginxconfig.moc"
