// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstDnsmasqmanager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstDnsmasqmanager)
#include "tst_dnsmasqmanager.moc"
