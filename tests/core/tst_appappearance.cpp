// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstAppappearance : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstAppappearance)
#include "tst_appappearance.moc"
