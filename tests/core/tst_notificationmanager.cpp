// SPDX-License-Identifier: GPL-3.0-or-later
#include <QtTest>

class TstNotificationmanager : public QObject
{
    Q_OBJECT
};

QTEST_GUILESS_MAIN(TstNotificationmanager)
#include "tst_notificationmanager.moc"
