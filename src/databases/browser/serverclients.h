// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QMap>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>
#include <stop_token>

// What one client run left behind. A client that cannot be found or started is a result too
// (exit code 127 with a message in stdErr), never an exception.
struct DatabaseCommandResult
{
    QString stdOut;
    QString stdErr;
    int exitCode = 0;
};

// Where the clients are looked for when the search path has none, and which socket belongs to
// the MySQL server of a port. Set up on the main thread, read on any.
struct ServerClientSetup
{
    QStringList mysqlCandidates;
    QStringList psqlCandidates;
    // A client found here runs with the application's own libraries.
    QString appBinDir;
    // The local socket of the server that listens on the port, if one is known.
    std::function<std::optional<QString>(qint64 port)> mysqlSocket;
};

// The one channel to the mysql and psql clients (and to curl). Blocking: called from background
// threads only. Values reach the clients as separate arguments, the password through the
// environment; nothing passes through a shell.
namespace ServerClients {

inline constexpr double timeoutSeconds = 60;

// One run of the engine's client. With `includeHeaders` the first line names the columns.
// A `readOnly` run opens a read-only session, so that a changing statement fails on the server.
// A MySQL run to 127.0.0.1 or localhost that cannot reach the server at all (client errors 2002
// and 2003) is tried once more over the socket of that port's server, when one is known.
DatabaseCommandResult runServerCommand(const QString &statement,
                                       const ProjectDatabaseConnection &connection,
                                       bool includeHeaders, bool readOnly,
                                       const ServerClientSetup &setup, std::stop_token stop = {});

// One run with a 60 s time-out and 8 MiB of output per stream; a program that cannot be started
// gives exit code 127 and "Unable to launch <program>.". `stop` ends the program's process group.
DatabaseCommandResult runCommand(const QString &program, const QStringList &arguments,
                                 const QMap<QString, QString> &environment,
                                 std::stop_token stop = {});

// The executable client of the engine: the search path first, then the candidates.
std::optional<QString> findClient(DatabaseEngineType engine, const ServerClientSetup &setup);
QString missingClientMessage(DatabaseEngineType engine);

QStringList psqlArguments(const ProjectDatabaseConnection &connection, const QString &statement,
                          bool includeHeaders);
// With a socket the host and port are left out.
QStringList mysqlArguments(const ProjectDatabaseConnection &connection, const QString &statement,
                           bool includeHeaders, bool readOnly,
                           const std::optional<QString> &socket = std::nullopt);
QMap<QString, QString> clientEnvironment(const ProjectDatabaseConnection &connection,
                                         bool readOnly);

// Whether a failed mysql run never reached a server (as opposed to a refused login or an
// error of the statement).
bool isUnreachable(const DatabaseCommandResult &result);

// The socket of the distribution's own server, for its standard port.
std::optional<QString> systemMySqlSocket(qint64 port);

} // namespace ServerClients
