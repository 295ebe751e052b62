// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstComponents : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstComponents)
#include "tst_components.moc"
