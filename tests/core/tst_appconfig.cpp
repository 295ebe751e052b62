// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstAppconfig : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstAppconfig)
#include "tst_appconfig.moc"
