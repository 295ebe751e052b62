// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QObject>
#include <QString>

// A login-item change that did not happen; the domain is "LoginItemManager".
class LoginItemError : public DomainError
{
public:
    LoginItemError(int code, const QString &message)
        : DomainError(QStringLiteral("LoginItemManager"), code, message)
    { }
};

// Opens the application when the user signs in, through the desktop's autostart folder
// ($XDG_CONFIG_HOME/autostart/calvora.desktop). The file is the whole truth: nothing is kept
// besides the status last read from it. Main thread only.
class LoginItemManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Status status READ status NOTIFY statusChanged)

public:
    // The four states a login item can be in. The desktop never asks the user to approve an
    // autostart entry, so requiresApproval is never read from disk; it stays so that callers
    // keep their rules for it.
    enum class Status { notRegistered, enabled, requiresApproval, notFound };
    Q_ENUM(Status)

    // `autostartDir` holds the entry; `executable` is the program it starts.
    LoginItemManager(const QString &autostartDir, const QString &executable,
                     QObject *parent = nullptr);
    static LoginItemManager &shared();

    static QString defaultAutostartDir();
    static inline const QString fileName = QStringLiteral("calvora.desktop");

    QString entryPath() const;
    QString executable() const { return m_executable; }
    Status status() const { return m_status; }

    // Reads the entry: absent or hidden is notRegistered, a program that no longer exists is
    // notFound, otherwise enabled.
    Status readStatus() const;
    // Publishes the status read from the entry now.
    void refreshStatus() { setStatus(readStatus()); }
    // Registers or unregisters; throws LoginItemError when the entry cannot be written or
    // removed, leaving `status` as it was.
    void setEnabled(bool enabled);

    // The entry's text for a program path, quoted for the Exec key.
    static QString entryText(const QString &executable);
    static QString quotedExecArgument(const QString &path);
    // The program an entry starts (the Exec key's first argument, unquoted); empty when none.
    static QString execProgram(const QString &entryText);

Q_SIGNALS:
    void statusChanged();

private:
    void registerItem();
    void unregisterItem();
    void setStatus(Status status);

    QString m_autostartDir;
    QString m_executable;
    Status m_status = Status::notRegistered;
};
