// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QString>

// Posts user notifications to the desktop's notification service. Posting
// never waits for the service; the outcome arrives later as a signal on the
// thread that owns the notifier.
class Notifier : public QObject
{
    Q_OBJECT

public:
    ~Notifier() override = default;

    // The implementation for this system.
    static Notifier &shared();

    // Posts one new notification (never replacing an earlier one).
    virtual void post(const QString &title, const QString &body) = 0;

Q_SIGNALS:
    // The service took the notification and gave it this id.
    void delivered(const QString &title, uint id);
    // The notification could not be posted: no bus, no service, or an error.
    void failed(const QString &title, const QString &reason);

protected:
    explicit Notifier(QObject *parent = nullptr)
        : QObject(parent)
    { }
};
