// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstConfigstore : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstConfigstore)
#include "tst_configstore.moc"
