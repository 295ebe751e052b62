// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstPortconflictdetector : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPortconflictdetector)
#include "tst_portconflictdetector.moc"
