// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/serverclients.h"

#include "core/processrunner.h"
#include "provisioning/binarydownloadmanager.h"

#include <QFileInfo>
#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace {

constexpr int launchFailureExitCode = 127;
const QString readOnlySession = u"SET SESSION TRANSACTION READ ONLY"_s;

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isFile() && info.isExecutable();
}

bool isLocalHost(const QString &host)
{
    return host == u"127.0.0.1" || host == u"localhost";
}

DatabaseCommandResult runClient(const QString &program, const QStringList &arguments,
                                const ProjectDatabaseConnection &connection, bool readOnly,
                                const ServerClientSetup &setup, const std::stop_token &stop)
{
    QMap<QString, QString> environment = ServerClients::clientEnvironment(connection, readOnly);
    const QMap<QString, QString> libraries
        = BinaryDownloadManager::libraryEnvironment(setup.appBinDir, program);
    for (auto it = libraries.cbegin(); it != libraries.cend(); ++it)
        environment.insert(it.key(), it.value());
    return ServerClients::runCommand(program, arguments, environment, stop);
}

} // namespace

namespace ServerClients {

DatabaseCommandResult runCommand(const QString &program, const QStringList &arguments,
                                 const QMap<QString, QString> &environment, std::stop_token stop)
{
    try {
        const ProcessResult result
            = ProcessRunner::run(program, arguments, environment, {}, timeoutSeconds,
                                 ProcessRunner::defaultMaxOutputBytes, std::move(stop));
        return {result.stdOut, result.stdErr, result.exitCode};
    } catch (const ProcessLaunchError &) {
        return {QString(), u"Unable to launch "_s + program + u'.', launchFailureExitCode};
    }
}

std::optional<QString> findClient(DatabaseEngineType engine, const ServerClientSetup &setup)
{
    const bool mysql = engine == DatabaseEngineType::mysql;
    const std::optional<QString> found = ProcessRunner::which(mysql ? u"mysql"_s : u"psql"_s);
    if (found && isExecutableFile(*found))
        return found;
    for (const QString &candidate : mysql ? setup.mysqlCandidates : setup.psqlCandidates) {
        if (isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

QString missingClientMessage(DatabaseEngineType engine)
{
    if (engine == DatabaseEngineType::postgresql)
        return u"psql CLI binary not found. Install the postgresql-client package to browse "
               "PostgreSQL tables."_s;
    return u"mysql CLI binary not found. Install the mariadb-client package to browse MySQL "
           "tables."_s;
}

QStringList psqlArguments(const ProjectDatabaseConnection &connection, const QString &statement,
                          bool includeHeaders)
{
    // CSV keeps a value's tabs and line breaks inside its quotes, where a plain separator would
    // split it into fields and rows.
    QStringList arguments {u"-X"_s,
                           u"-h"_s,
                           connection.host,
                           u"-p"_s,
                           QString::number(connection.port),
                           u"-U"_s,
                           connection.username,
                           u"-d"_s,
                           connection.database,
                           u"--csv"_s,
                           u"--pset=footer=off"_s,
                           u"--pset=null=NULL"_s,
                           u"--set=ON_ERROR_STOP=1"_s,
                           u"--quiet"_s};
    if (!includeHeaders)
        arguments << u"--tuples-only"_s;
    arguments << u"--command"_s << statement;
    return arguments;
}

QStringList mysqlArguments(const ProjectDatabaseConnection &connection, const QString &statement,
                           bool includeHeaders, bool readOnly, const std::optional<QString> &socket)
{
    QStringList arguments;
    if (socket)
        arguments << u"--socket="_s + *socket;
    else
        arguments << u"--host="_s + connection.host
                  << u"--port="_s + QString::number(connection.port);
    // Batch mode without --raw escapes tabs, line feeds and backslashes inside values, so that
    // every line is one row and every tab a field boundary.
    arguments << u"--user="_s + connection.username << u"--database="_s + connection.database
              << u"--batch"_s << u"--default-character-set=utf8mb4"_s;
    if (!includeHeaders)
        arguments << u"--skip-column-names"_s;
    if (readOnly)
        arguments << u"--init-command="_s + readOnlySession;
    arguments << u"--execute"_s << statement;
    return arguments;
}

QMap<QString, QString> clientEnvironment(const ProjectDatabaseConnection &connection, bool readOnly)
{
    if (connection.engine == DatabaseEngineType::postgresql) {
        QMap<QString, QString> environment {{u"PGPASSWORD"_s, connection.password}};
        if (readOnly)
            environment.insert(u"PGOPTIONS"_s, u"-c default_transaction_read_only=on"_s);
        return environment;
    }
    return {{u"MYSQL_PWD"_s, connection.password}};
}

bool isUnreachable(const DatabaseCommandResult &result)
{
    // "ERROR 2002 (HY000): Can't connect to ..." and "ERROR 2003 (HY000): Can't connect to ...".
    static const QRegularExpression unreachable(u"(^|\\n)ERROR 200[23] \\("_s);
    return result.exitCode != 0 && unreachable.match(result.stdErr).hasMatch();
}

std::optional<QString> systemMySqlSocket(qint64 port)
{
    if (port != 3306)
        return std::nullopt;
    const QString socket = u"/run/mysqld/mysqld.sock"_s;
    if (!QFileInfo::exists(socket))
        return std::nullopt;
    return socket;
}

DatabaseCommandResult runServerCommand(const QString &statement,
                                       const ProjectDatabaseConnection &connection,
                                       bool includeHeaders, bool readOnly,
                                       const ServerClientSetup &setup, std::stop_token stop)
{
    if (connection.engine == DatabaseEngineType::sqlite)
        return {QString(), u"SQLite queries do not use a server command."_s, 64};
    const std::optional<QString> client = findClient(connection.engine, setup);
    if (!client)
        return {QString(), missingClientMessage(connection.engine), launchFailureExitCode};

    if (connection.engine == DatabaseEngineType::postgresql)
        return runClient(*client, psqlArguments(connection, statement, includeHeaders), connection,
                         readOnly, setup, stop);

    const DatabaseCommandResult tcp
        = runClient(*client, mysqlArguments(connection, statement, includeHeaders, readOnly),
                    connection, readOnly, setup, stop);
    // Only a server that could not be reached at all is looked for on its socket; a refused
    // login or a failed statement came from the server at that port and stands.
    if (tcp.exitCode == 0 || !isLocalHost(connection.host) || !isUnreachable(tcp)
        || stop.stop_requested() || !setup.mysqlSocket)
        return tcp;
    const std::optional<QString> socket = setup.mysqlSocket(connection.port);
    if (!socket)
        return tcp;
    const DatabaseCommandResult local = runClient(
        *client, mysqlArguments(connection, statement, includeHeaders, readOnly, socket),
        connection, readOnly, setup, stop);
    return local.exitCode == 0 ? local : tcp;
}

} // namespace ServerClients
