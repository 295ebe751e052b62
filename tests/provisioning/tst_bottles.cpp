// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstBottles : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstBottles)
#include "tst_bottles.moc"
