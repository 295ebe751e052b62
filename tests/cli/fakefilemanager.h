// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QDBusContext>
#include <QObject>
#include <QStringList>

// The session's file manager as the command line sees it on D-Bus: records what
// it was asked to show, or refuses every request.
class FakeFileManager : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    explicit FakeFileManager(bool refuse, QObject *parent = nullptr);
    ~FakeFileManager() override;

    // False when the session bus or the service name is not ours to use.
    bool registerOnSessionBus();
    QStringList shown() const { return m_shown; }

public Q_SLOTS:
    void ShowItems(const QStringList &uris, const QString &startupId);

private:
    bool m_refuse;
    bool m_registered = false;
    QStringList m_shown;
};
