// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstBinarymanager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstBinarymanager)
#include "tst_binarymanager.moc"
