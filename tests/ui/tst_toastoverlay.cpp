// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstToastoverlay : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstToastoverlay)
#include "tst_toastoverlay.moc"
