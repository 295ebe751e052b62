// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QObject>
#include <QStringList>

class QLocalServer;

// Keeps one running application per user. The first process listens on a local socket in the
// user's private runtime folder; a later start hands its messages (the links it was given, or a
// request to show the window) to that process and ends.
class SingleInstance final : public QObject
{
    Q_OBJECT

public:
    // A message is one line of text; longer ones are refused on both sides.
    static constexpr qsizetype maximumMessageLength = 64 * 1024;
    static inline const QString showMessage = QStringLiteral("show");

    explicit SingleInstance(const QString &socketPath, QObject *parent = nullptr);
    ~SingleInstance() override;

    // calvora.sock in the user's runtime folder (only the user can enter it); in test mode a
    // name with the user id in the temporary folder.
    static QString defaultSocketPath();

    // True when a running instance took the messages (this process should then end).
    bool sendToRunningInstance(const QStringList &messages, int timeoutMs = 2000) const;
    // Starts listening; a stale socket left by a crashed instance is replaced.
    bool listen();
    // Stops listening and removes the socket, so that a program started next runs on its own
    // (a relaunch after an update) instead of handing its start to this one.
    void close();

    QString socketPath() const { return m_socketPath; }

Q_SIGNALS:
    void messageReceived(const QString &message);

private:
    void acceptConnections();

    QString m_socketPath;
    QLocalServer *m_server = nullptr;
};
