// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstPhpfpmmanager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPhpfpmmanager)
#include "tst_phpfpmmanager.moc"
