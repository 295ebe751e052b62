// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

// The database engines a site's project can be given a database on. The display name is also
// the engine name in messages.
enum class SiteDatabaseEngine { sqlite, mysql, postgresql };

namespace SiteDatabaseEngines {
QList<SiteDatabaseEngine> all();
QString displayName(SiteDatabaseEngine engine);
std::optional<SiteDatabaseEngine> fromDisplayName(const QString &name);
// The database service that serves the engine; none for SQLite.
std::optional<DatabaseKind> serviceKind(SiteDatabaseEngine engine);
// None for SQLite.
std::optional<qint64> defaultPort(SiteDatabaseEngine engine);
// The DB_CONNECTION value.
QString connectionName(SiteDatabaseEngine engine);
} // namespace SiteDatabaseEngines

// What a provisioning run produced.
struct ProvisionedEnvironment
{
    QString content;
    // The SQLite database file; empty for the server engines.
    QString databasePath;
    // The database or file did not exist before and this run created it.
    bool createdDatabase = false;
};

// The settings a project signs in to its database server with, as .env holds them.
struct DatabaseLogin
{
    DatabaseKind kind = DatabaseKind::mysql;
    qint64 port = 0;
    QString user;
    QString password;
    QString database;

    friend bool operator==(const DatabaseLogin &, const DatabaseLogin &) = default;
};

// Signs in once with the login (blocking, on the worker thread): none when it gets in, else why
// not.
using DatabaseLoginCheck = std::function<std::optional<QString>(const DatabaseLogin &login)>;

// The blocking work behind SiteEnvironmentManager::provisionDatabase: it creates the database
// through the engine's command-line client on 127.0.0.1 (or the SQLite file inside the
// project) and returns the .env text pointed at it. Runs on a worker thread; touches no
// manager state.
namespace DatabaseProvisioning {

inline constexpr double clientTimeoutSeconds = 60;
inline constexpr qsizetype failureDetailLimit = 300;
inline constexpr std::chrono::seconds loginTimeout {10};

// A sign-in through the engine's client library.
std::optional<QString> signIn(const DatabaseLogin &login);

// Throws SiteEnvironmentError for a client that is missing or fails, or for a text whose
// settings cannot sign in to the server (`checkLogin` is asked with exactly what the text says;
// a database this run created is then removed again), ProcessLaunchError for a client that
// cannot be started, std::runtime_error when the database folder cannot be made.
// `databaseName` must already have passed containsInvalidNameCharacter: it goes into SQL text.
ProvisionedEnvironment perform(const QString &engineName, const QString &databaseName,
                               const QString &projectFolder, qint64 port,
                               const std::optional<QString> &clientPath,
                               const QString &startingText,
                               const DatabaseLoginCheck &checkLogin = signIn);

// Removes what perform created; never fails.
void dropCreatedDatabase(const QString &engineName, const QString &databaseName,
                         const QString &databasePath, qint64 port,
                         const std::optional<QString> &clientPath);

// Anything but an ASCII letter, an ASCII digit or an underscore.
bool containsInvalidNameCharacter(const QString &name);

// The client's standard error, else its standard output; trimmed, cut to its first 300
// characters.
QString processFailureDetail(const QString &standardOutput, const QString &standardError);

} // namespace DatabaseProvisioning
