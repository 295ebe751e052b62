// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstRecords : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstRecords)
#include "tst_records.moc"
