// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstSendmailshim : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstSendmailshim)
#include "tst_sendmailshim.moc"
