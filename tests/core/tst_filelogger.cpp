// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstFilelogger : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstFilelogger)
#include "tst_filelogger.moc"
