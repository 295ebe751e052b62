// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstPrivilegedhelper : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstPrivilegedhelper)
#include "tst_privilegedhelper.moc"
