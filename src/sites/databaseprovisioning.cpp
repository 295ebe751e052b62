// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/databaseprovisioning.h"

#include "core/enumnames.h"
#include "core/processrunner.h"
#include "databases/serverlogin.h"
#include "sites/siteenvironmentmanager.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace {

// Creates a site's database and builds the .env text that points at it. The flow starts in
// perform, which picks a provisioner by the engine's display name; the provisioner makes the
// database or file first and then passes the starting text through withSetting one key at a time.
// For the two server engines the finished text is read back by loginOf and tried with the caller's
// check, and a refusal undoes a creation made in the same run. Nothing is remembered between
// calls, and the new text is returned, not saved.
constexpr auto engineNames = std::to_array<EnumName<SiteDatabaseEngine>>({
    {SiteDatabaseEngine::sqlite, u"SQLite"},
    {SiteDatabaseEngine::mysql, u"MySQL"},
    {SiteDatabaseEngine::postgresql, u"PostgreSQL"},
});

// Used both for the clients and for DB_HOST. The numeric address matters for MySQL, whose client
// library takes the name localhost to mean the Unix socket and would then ignore the port.
const QString localHost = QStringLiteral("127.0.0.1");
// Its folder part must stay the same as the folder provisionSqlite creates.
const QString sqliteRelativePath = QStringLiteral("database/database.sqlite");

// The values written here are fixed texts or checked names, which the writer always takes.
QString withSetting(const QString &content, const QString &key, const QString &value)
{
    // Each call takes the whole text and returns a whole new one, so the provisioners can chain
    // their settings; a setting that is not accepted ends the run instead of leaving a partly
    // changed text.
    const std::optional<QString> updated
        = SiteEnvironmentManager::settingEnvValue(key, value, content);
    if (!updated)
        throw SiteEnvironmentError::provisioningFailed(QStringLiteral("Could not write ") + key
                                                       + QStringLiteral("."));
    return *updated;
}

ProcessResult runClient(const QString &client, const QStringList &arguments)
{
    // A nonzero exit code is not judged here: the provisioners pass the result to requireSuccess,
    // while dropCreatedDatabase ignores it.
    return ProcessRunner::run(client, arguments, {}, {},
                              DatabaseProvisioning::clientTimeoutSeconds);
}

void requireSuccess(const ProcessResult &result)
{
    // The exit code alone decides, so a client that prints a warning and still exits with 0
    // passes.
    if (result.exitCode != 0) {
        throw SiteEnvironmentError::provisioningFailed(
            DatabaseProvisioning::processFailureDetail(result.stdOut, result.stdErr));
    }
}

QStringList mysqlConnection(qint64 port)
{
    // Batch output has no table borders, so a query without rows prints nothing that could be
    // taken for a row. Callers append their statement to this list.
    return {QStringLiteral("--host=") + localHost,
            QStringLiteral("--port=") + QString::number(port), QStringLiteral("--user=root"),
            QStringLiteral("--batch")};
}

QStringList postgresConnection(qint64 port)
{
    // -X skips the user's psqlrc, which could otherwise change settings or add output. The session
    // opens on the postgres database because psql must connect to one that exists, and PostgreSQL
    // cannot drop the database a session is connected to.
    return {QStringLiteral("-X"),       QStringLiteral("-h"),  localHost,
            QStringLiteral("-p"),       QString::number(port), QStringLiteral("-U"),
            QStringLiteral("postgres"), QStringLiteral("-d"),  QStringLiteral("postgres")};
}

ProvisionedEnvironment provisionSqlite(const QString &projectFolder, const QString &startingText)
{
    const QString folder = projectFolder + QStringLiteral("/database");
    std::error_code error;
    // A folder that already exists is no error here.
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error)
        throw std::runtime_error(error.message());

    ProvisionedEnvironment result;
    result.databasePath = projectFolder + u'/' + sqliteRelativePath;
    const QFileInfo existing(result.databasePath);
    // exists() follows links, so a link whose target is missing counts as absent; the second test
    // leaves such a link alone, and the run then reports no creation.
    if (!existing.exists() && !existing.isSymLink()) {
        QFile file(result.databasePath);
        // NewOnly fails when the file has appeared since the test above, so createdDatabase is set
        // only for a file made by this call. The file stays empty, which SQLite accepts as an
        // empty database.
        if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            throw SiteEnvironmentError::provisioningFailed(QStringLiteral("Could not create ")
                                                           + result.databasePath + u'.');
        }
        result.createdDatabase = true;
    }

    QString text = startingText;
    text = withSetting(text, QStringLiteral("DB_CONNECTION"), QStringLiteral("sqlite"));
    // The full path: a framework may resolve a relative one against the folder the process runs
    // in, which is the public folder for the web server's PHP and the project for the console.
    text = withSetting(text, QStringLiteral("DB_DATABASE"), result.databasePath);
    // Server settings kept from another engine are overwritten with an empty value.
    for (const char16_t *key : {u"DB_HOST", u"DB_PORT", u"DB_USERNAME", u"DB_PASSWORD"})
        text = withSetting(text, QString::fromUtf16(key), QString());
    result.content = text;
    return result;
}

ProvisionedEnvironment provisionMysql(const QString &name, qint64 port, const QString &client,
                                      const QString &startingText)
{
    const QStringList connection = mysqlConnection(port) << QStringLiteral("--skip-column-names");
    const ProcessResult check = runClient(
        client,
        connection
            + QStringList {QStringLiteral("-e"),
                           QStringLiteral("SELECT SCHEMA_NAME FROM information_schema.SCHEMATA "
                                          "WHERE SCHEMA_NAME='")
                               + name + QStringLiteral("';")});
    // Must come before the output is read: a failed client may print nothing, which would look
    // like a database that is not there.
    requireSuccess(check);
    // Always run: IF NOT EXISTS makes it a no-op for a database that is there.
    const ProcessResult create = runClient(
        client,
        connection
            + QStringList {QStringLiteral("-e"),
                           QStringLiteral("CREATE DATABASE IF NOT EXISTS `") + name + u'`'});
    requireSuccess(create);

    ProvisionedEnvironment result;
    // The query ran before the create, so its output tells the earlier state: "shop" and a line
    // break means the database was there, and an empty output means this run made it.
    result.createdDatabase = check.stdOut.trimmed().isEmpty();
    QString text = startingText;
    text = withSetting(text, QStringLiteral("DB_CONNECTION"), QStringLiteral("mysql"));
    text = withSetting(text, QStringLiteral("DB_HOST"), localHost);
    text = withSetting(text, QStringLiteral("DB_PORT"), QString::number(port));
    text = withSetting(text, QStringLiteral("DB_DATABASE"), name);
    text = withSetting(text, QStringLiteral("DB_USERNAME"), QStringLiteral("root"));
    // The local server's login has no password: one kept from elsewhere would be refused.
    text = withSetting(text, QStringLiteral("DB_PASSWORD"), QString());
    result.content = text;
    return result;
}

ProvisionedEnvironment provisionPostgres(const QString &name, qint64 port, const QString &client,
                                         const QString &startingText)
{
    // With these output options the answer is a bare 1 or nothing at all, which the test for
    // emptiness below depends on.
    const ProcessResult check = runClient(
        client,
        postgresConnection(port)
            + QStringList {QStringLiteral("--tuples-only"), QStringLiteral("--no-align"),
                           QStringLiteral("--set=ON_ERROR_STOP=1"), QStringLiteral("--command"),
                           QStringLiteral("SELECT 1 FROM pg_database WHERE datname = '") + name
                               + QStringLiteral("';")});
    requireSuccess(check);

    ProvisionedEnvironment result;
    result.createdDatabase = check.stdOut.trimmed().isEmpty();
    // PostgreSQL has no IF NOT EXISTS for CREATE DATABASE, so the statement is sent only when the
    // query found nothing. If someone else creates the database in between, the create fails and
    // the run throws.
    if (result.createdDatabase) {
        // Quoted, so that the name keeps its letter case.
        const ProcessResult create = runClient(
            client,
            postgresConnection(port)
                + QStringList {QStringLiteral("--set=ON_ERROR_STOP=1"), QStringLiteral("--command"),
                               QStringLiteral("CREATE DATABASE \"") + name
                                   + QStringLiteral("\";")});
        requireSuccess(create);
    }

    QString text = startingText;
    text = withSetting(text, QStringLiteral("DB_CONNECTION"), QStringLiteral("pgsql"));
    text = withSetting(text, QStringLiteral("DB_HOST"), localHost);
    text = withSetting(text, QStringLiteral("DB_PORT"), QString::number(port));
    text = withSetting(text, QStringLiteral("DB_DATABASE"), name);
    text = withSetting(text, QStringLiteral("DB_USERNAME"), QStringLiteral("postgres"));
    // The local server's login has no password: one kept from elsewhere would be refused.
    text = withSetting(text, QStringLiteral("DB_PASSWORD"), QString());
    result.content = text;
    return result;
}

// What the text tells a project to sign in with.
DatabaseLogin loginOf(DatabaseKind kind, const QString &text)
{
    // A key that is missing reads as an empty string.
    const auto value = [&text](const char16_t *key) {
        return SiteEnvironmentManager::envValue(QString::fromUtf16(key), text).value_or(QString());
    };
    DatabaseLogin login;
    login.kind = kind;
    // Text that is no number becomes 0, which signIn turns down as not a port.
    login.port = value(u"DB_PORT").toLongLong();
    login.user = value(u"DB_USERNAME");
    login.password = value(u"DB_PASSWORD");
    login.database = value(u"DB_DATABASE");
    return login;
}

} // namespace

namespace SiteDatabaseEngines {

QList<SiteDatabaseEngine> all()
{
    return enumValues(engineNames);
}

QString displayName(SiteDatabaseEngine engine)
{
    return enumName(engineNames, engine);
}

std::optional<SiteDatabaseEngine> fromDisplayName(const QString &name)
{
    return enumFromName(engineNames, name);
}

std::optional<DatabaseKind> serviceKind(SiteDatabaseEngine engine)
{
    // Without a default label, compilers can warn when a new engine is not handled here.
    switch (engine) {
    case SiteDatabaseEngine::mysql:
        return DatabaseKind::mysql;
    case SiteDatabaseEngine::postgresql:
        return DatabaseKind::postgresql;
    case SiteDatabaseEngine::sqlite:
        break;
    }
    return std::nullopt;
}

std::optional<qint64> defaultPort(SiteDatabaseEngine engine)
{
    switch (engine) {
    case SiteDatabaseEngine::mysql:
        return 3306;
    case SiteDatabaseEngine::postgresql:
        return 5432;
    case SiteDatabaseEngine::sqlite:
        break;
    }
    return std::nullopt;
}

QString connectionName(SiteDatabaseEngine engine)
{
    // The provisioners write these same texts as their own literals, so a change must be made in
    // both places.
    switch (engine) {
    case SiteDatabaseEngine::mysql:
        return QStringLiteral("mysql");
    case SiteDatabaseEngine::postgresql:
        return QStringLiteral("pgsql");
    case SiteDatabaseEngine::sqlite:
        break;
    }
    return QStringLiteral("sqlite");
}

} // namespace SiteDatabaseEngines

namespace DatabaseProvisioning {

std::optional<QString> signIn(const DatabaseLogin &login)
{
    // Checked before the narrowing below, which keeps only the low 16 bits: 65537 would otherwise
    // become port 1.
    if (login.port <= 0 || login.port > 65535)
        return QStringLiteral("DB_PORT is not a port.");
    return ServerLogin::refusal(login.kind,
                                {quint16(login.port), login.user, login.password, login.database},
                                loginTimeout);
}

ProvisionedEnvironment perform(const QString &engineName, const QString &databaseName,
                               const QString &projectFolder, qint64 port,
                               const std::optional<QString> &clientPath,
                               const QString &startingText, const DatabaseLoginCheck &checkLogin)
{
    // The name reaches SQL text unquoted but for the identifier quotes: refuse anything the
    // action's check would have refused, whoever calls.
    if (databaseName.isEmpty() || containsInvalidNameCharacter(databaseName))
        throw SiteEnvironmentError::invalidDatabaseName();

    const std::optional<SiteDatabaseEngine> engine
        = SiteDatabaseEngines::fromDisplayName(engineName);
    // Leaves before the client and the sign-in are looked at, since a file needs neither; the
    // database name has still been checked.
    if (engine == SiteDatabaseEngine::sqlite)
        return provisionSqlite(projectFolder, startingText);
    // An unknown name gives an empty optional, which differs from both values and so ends here.
    // Past this point engine holds a value and may be dereferenced.
    if (engine != SiteDatabaseEngine::mysql && engine != SiteDatabaseEngine::postgresql)
        throw SiteEnvironmentError::provisioningFailed(
            QStringLiteral("Unsupported database engine."));
    if (!clientPath)
        throw SiteEnvironmentError::databaseClientMissing(engineName);
    const ProvisionedEnvironment result = engine == SiteDatabaseEngine::mysql
        ? provisionMysql(databaseName, port, *clientPath, startingText)
        : provisionPostgres(databaseName, port, *clientPath, startingText);

    // The clients may have signed in with what the user's own settings give them; the project
    // has only its .env.
    const DatabaseLogin login = loginOf(*SiteDatabaseEngines::serviceKind(*engine), result.content);
    if (const std::optional<QString> refusal = checkLogin(login)) {
        // A database that was there before the run may hold the user's data and must stay.
        if (result.createdDatabase)
            dropCreatedDatabase(engineName, databaseName, result.databasePath, port, clientPath);
        throw SiteEnvironmentError::provisioningFailed(
            QStringLiteral("signing in as ") + login.user + QStringLiteral(" to ") + login.database
            + QStringLiteral(" with the settings for .env failed: ") + *refusal);
    }
    return result;
}

void dropCreatedDatabase(const QString &engineName, const QString &databaseName,
                         const QString &databasePath, qint64 port,
                         const std::optional<QString> &clientPath)
{
    // The name goes into a DROP statement, so perform's rule applies again, but here a bad name
    // ends the call quietly instead of throwing.
    if (databaseName.isEmpty() || containsInvalidNameCharacter(databaseName))
        return;
    const std::optional<SiteDatabaseEngine> engine
        = SiteDatabaseEngines::fromDisplayName(engineName);
    try {
        if (engine == SiteDatabaseEngine::sqlite) {
            if (!databasePath.isEmpty())
                QFile::remove(databasePath);
        } else if (engine == SiteDatabaseEngine::mysql && clientPath) {
            // The exit code is dropped on purpose. Since + binds tighter than <<, the statement,
            // name and closing quote form one argument.
            runClient(*clientPath,
                      mysqlConnection(port)
                          << QStringLiteral("-e")
                          << QStringLiteral("DROP DATABASE IF EXISTS `") + databaseName + u'`');
        } else if (engine == SiteDatabaseEngine::postgresql && clientPath) {
            // The quotes must match those used at creation: PostgreSQL folds an unquoted Shop to
            // shop and would look for another database.
            runClient(*clientPath,
                      postgresConnection(port)
                          << QStringLiteral("--set=ON_ERROR_STOP=1") << QStringLiteral("--command")
                          << QStringLiteral("DROP DATABASE IF EXISTS \"") + databaseName
                              + QStringLiteral("\";"));
        }
    } catch (...) {
        // The removal is a courtesy after a failed save; its own failure changes nothing.
    }
}

bool containsInvalidNameCharacter(const QString &name)
{
    // Goes by UTF-16 units, so a character outside the basic plane is refused at its first
    // surrogate. my_app2 passes and my-app is refused at the hyphen. An empty name gives false,
    // which is why callers test for that separately.
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        const bool allowed = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
            || (u >= u'0' && u <= u'9') || u == u'_';
        if (!allowed)
            return true;
    }
    return false;
}

QString processFailureDetail(const QString &standardOutput, const QString &standardError)
{
    const QString stdErr = standardError.trimmed();
    const QString detail = stdErr.isEmpty() ? standardOutput.trimmed() : stdErr;
    // Counts UTF-16 units. When a surrogate pair sits at indexes 299 and 300, the cut keeps just
    // its first half, and the step below shortens the text to 299 units.
    QString cut = detail.left(failureDetailLimit);
    // Never end on half of a surrogate pair.
    if (!cut.isEmpty() && cut.back().isHighSurrogate())
        cut.chop(1);
    return cut;
}

} // namespace DatabaseProvisioning
