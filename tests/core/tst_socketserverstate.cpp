// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstSocketserverstate : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstSocketserverstate)
#include "tst_socketserverstate.moc"
