// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstPhpdownloads : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPhpdownloads)
#include "tst_phpdownloads.moc"
