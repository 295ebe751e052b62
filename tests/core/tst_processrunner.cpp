// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstProcessrunner : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstProcessrunner)
#include "tst_processrunner.moc"
