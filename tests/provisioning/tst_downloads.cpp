// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstDownloads : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstDownloads)
#include "tst_downloads.moc"
