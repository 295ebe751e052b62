// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstErrorpresenter : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstErrorpresenter)
#include "tst_errorpresenter.moc"
