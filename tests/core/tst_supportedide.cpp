// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstSupportedide : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstSupportedide)
#include "tst_supportedide.moc"
