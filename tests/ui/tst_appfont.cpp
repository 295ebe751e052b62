// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstAppfont : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstAppfont)
#include "tst_appfont.moc"
