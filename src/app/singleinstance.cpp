// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/singleinstance.h"

#include "platform/paths.h"
#include "platform/socketplace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>

#include <unistd.h>

SingleInstance::SingleInstance(const QString &socketPath, QObject *parent)
    : QObject(parent)
    , m_socketPath(socketPath)
{ }

SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultSocketPath()
{
    // The runtime folder is the user's alone ($XDG_RUNTIME_DIR, or a 0700 folder Qt makes and
    // checks); the test harness keeps its instances in its own temporary folder.
    // A runtime folder too long for a socket gives a short folder of the user's own, the same
    // for every launch.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    const QString wanted = !PlatformPaths::isTestMode() && !runtime.isEmpty()
        ? QString(runtime + QStringLiteral("/calvora.sock"))
        : QString(QDir::tempPath() + QStringLiteral("/calvora-") + QString::number(::getuid())
                  + QStringLiteral(".sock"));
    return SocketPlace::forPath(wanted).value_or(wanted);
}

bool SingleInstance::sendToRunningInstance(const QStringList &messages, int timeoutMs) const
{
    QLocalSocket socket;
    socket.connectToServer(m_socketPath);
    if (!socket.waitForConnected(timeoutMs))
        return false;
    QByteArray payload;
    for (const QString &message : messages) {
        QByteArray line = message.toUtf8();
        if (line.size() > maximumMessageLength || line.contains('\n'))
            continue;
        payload += line + '\n';
    }
    if (payload.isEmpty())
        payload = showMessage.toUtf8() + '\n';
    socket.write(payload);
    if (!socket.waitForBytesWritten(timeoutMs))
        return false;
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(timeoutMs);
    return true;
}

bool SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    // The socket is the user's own: other users may not connect to it. In a folder nobody else
    // may enter (the runtime folder) the kernel already refuses them; elsewhere the socket gets
    // the user's rights alone, which Qt gives it by binding it first in a temporary folder of
    // its own (whose removal can make the start wait on the disk).
    if (!PlatformPaths::isPrivateFolder(QFileInfo(m_socketPath).absolutePath()))
        m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        // Nobody answered on it a moment ago, so the file is left over from a crash.
        QLocalServer::removeServer(m_socketPath);
        if (!m_server->listen(m_socketPath))
            return false;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return true;
}

void SingleInstance::close()
{
    if (!m_server)
        return;
    m_server->close();
    delete m_server;
    m_server = nullptr;
}

void SingleInstance::acceptConnections()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            qsizetype newline;
            while ((newline = buffer->indexOf('\n')) >= 0) {
                const QString message = QString::fromUtf8(buffer->left(newline));
                buffer->remove(0, newline + 1);
                Q_EMIT messageReceived(message);
            }
            if (buffer->size() > maximumMessageLength)
                socket->abort();
        });
    }
}
