// SPDX-License-Identifier: GPL-3.0-or-later
// Connection snippets, credentials, client lookup and the hand-off to desktop clients.
#include "databases/databasemanager.h"

#include "databases/databaseerror.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "databases/databasesecrets.h"
#include "platform/desktop.h"

#include <QFileInfo>

namespace {

// The client program of a kind; empty for kinds without one. psql connects where createdb
// would: the site's database provisioning runs it.
QString clientName(DatabaseKind kind)
{
    // MySQL and MariaDB share one client name, so a MariaDB install is also searched for under
    // mysql. The empty default makes clientCandidatePaths() return an empty list, and
    // databaseClientPath() then finds nothing for kinds such as Redis.
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return QStringLiteral("mysql");
    case DatabaseKind::postgresql:
        return QStringLiteral("psql");
    default:
        return {};
    }
}

// The distribution's programs. Its MariaDB names the client mariadb and keeps mysql as a link
// to it; the real name comes first.
QStringList distributionClients(DatabaseKind kind)
{
    // Whatever is not PostgreSQL gets the MariaDB and MySQL names. That holds because
    // clientCandidatePaths() has already returned for kinds without a client name, so only the two
    // MySQL-like kinds get this far.
    if (kind == DatabaseKind::postgresql)
        return {QStringLiteral("/usr/bin/psql")};
    return {QStringLiteral("/usr/bin/mariadb"), QStringLiteral("/usr/bin/mysql")};
}

QString localHost(qint64 port)
{
    return QStringLiteral("127.0.0.1:") + QString::number(port);
}

} // namespace

QString DatabaseExternalAction::title() const
{
    // The generic lambda is compiled for each alternative of the variant, so a new kind of action
    // must also have a title member of the same type, or this no longer builds.
    return std::visit([](const auto &entry) { return entry.title; }, action);
}

bool DatabaseCredential::isCopyable() const
{
    return !value.contains(u' ') && !value.contains(u'(');
}

QString DatabaseManager::envSnippet(DatabaseKind kind)
{
    const QString p = QString::number(port(kind));
    QStringList lines;
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        // MariaDB is given the mysql driver name as well. The blank password matches
        // initializeDataDirectory(), whose options create a root account without one.
        lines = {QStringLiteral("DB_CONNECTION=mysql"), QStringLiteral("DB_HOST=127.0.0.1"),
                 QStringLiteral("DB_PORT=") + p, QStringLiteral("DB_DATABASE=laravel"),
                 QStringLiteral("DB_USERNAME=root"), QStringLiteral("DB_PASSWORD=")};
        break;
    case DatabaseKind::postgresql:
        // User and database are both postgres because initdb is run with -U postgres and creates a
        // database of that name. Its --auth=trust accepts the blank password.
        lines = {QStringLiteral("DB_CONNECTION=pgsql"), QStringLiteral("DB_HOST=127.0.0.1"),
                 QStringLiteral("DB_PORT=") + p, QStringLiteral("DB_DATABASE=postgres"),
                 QStringLiteral("DB_USERNAME=postgres"), QStringLiteral("DB_PASSWORD=")};
        break;
    case DatabaseKind::redis:
        lines = {QStringLiteral("REDIS_HOST=127.0.0.1"), QStringLiteral("REDIS_PORT=") + p};
        break;
    case DatabaseKind::typesense:
        lines = {QStringLiteral("TYPESENSE_HOST=127.0.0.1"), QStringLiteral("TYPESENSE_PORT=") + p,
                 QStringLiteral("TYPESENSE_API_KEY=") + m_secrets->typesenseApiKey()};
        break;
    case DatabaseKind::meilisearch:
        // Here the port is part of the host URL, unlike Typesense above, which takes host and port
        // as separate variables.
        lines = {QStringLiteral("MEILISEARCH_HOST=http://127.0.0.1:") + p,
                 QStringLiteral("MEILISEARCH_KEY=") + m_secrets->meilisearchMasterKey()};
        break;
    case DatabaseKind::minio:
        // The endpoint uses the S3 port and not the console's. Path-style addressing puts the
        // bucket into the URL path; the other style puts it in front of the host name, which
        // cannot work with a bare IP address.
        lines = {QStringLiteral("AWS_ACCESS_KEY_ID=") + DatabaseSecrets::minioRootUser(),
                 QStringLiteral("AWS_SECRET_ACCESS_KEY=") + m_secrets->minioRootPassword(),
                 QStringLiteral("AWS_DEFAULT_REGION=us-east-1"), QStringLiteral("AWS_BUCKET=local"),
                 QStringLiteral("AWS_ENDPOINT=http://127.0.0.1:") + p,
                 QStringLiteral("AWS_USE_PATH_STYLE_ENDPOINT=true")};
        break;
    case DatabaseKind::reverb:
        lines = {QStringLiteral("REVERB_SERVER_PORT=") + p};
        break;
    }
    return lines.join(u'\n');
}

QList<DatabaseCredential> DatabaseManager::credentials(DatabaseKind kind)
{
    // Kept as a number as well as text, because localHost() and consolePort() take the number
    // while the URLs need the string.
    const qint64 servicePort = port(kind);
    const QString p = QString::number(servicePort);
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        return {{QStringLiteral("Host"), localHost(servicePort)},
                {QStringLiteral("User"), QStringLiteral("root")},
                {QStringLiteral("Password"), QStringLiteral("(empty)")}};
    // The parentheses around "(empty)" are what makes isCopyable() refuse the row, so nobody
    // pastes the word as a password.
    case DatabaseKind::postgresql:
        return {{QStringLiteral("Host"), localHost(servicePort)},
                {QStringLiteral("User"), QStringLiteral("postgres")},
                {QStringLiteral("Database"), QStringLiteral("postgres")},
                {QStringLiteral("Password"), QStringLiteral("(empty)")}};
    case DatabaseKind::redis:
        return {{QStringLiteral("Host"), localHost(servicePort)},
                {QStringLiteral("Auth"), QStringLiteral("None (No password)")}};
    case DatabaseKind::typesense:
        // The trailing true appears only on rows whose value comes from m_secrets; the other rows
        // keep the field's default.
        return {{QStringLiteral("Endpoint"), QStringLiteral("http://127.0.0.1:") + p},
                {QStringLiteral("API Key"), m_secrets->typesenseApiKey(), true}};
    case DatabaseKind::meilisearch:
        return {{QStringLiteral("Host"), QStringLiteral("http://127.0.0.1:") + p},
                {QStringLiteral("Master Key"), m_secrets->meilisearchMasterKey(), true}};
    case DatabaseKind::minio:
        return {{QStringLiteral("Username / Access Key"), DatabaseSecrets::minioRootUser()},
                {QStringLiteral("Password / Secret Key"), m_secrets->minioRootPassword(), true},
                {QStringLiteral("Console Web UI"),
                 QStringLiteral("http://127.0.0.1:")
                     + QString::number(DatabaseKinds::consolePort(servicePort))},
                {QStringLiteral("S3 API Port"), p}};
    case DatabaseKind::reverb:
        return {{QStringLiteral("Host"), localHost(servicePort)},
                {QStringLiteral("Protocol"), QStringLiteral("WebSocket (ws://)")}};
    }
    return {};
}

QStringList DatabaseManager::clientCandidatePaths(DatabaseKind kind) const
{
    // The order below is the order of preference, since databaseClientPath() takes the first hit:
    // the application's own bin folder, then Homebrew, then the distribution, then /usr/local/bin.
    // Moving an entry changes which client is started when several are installed.
    const QString client = clientName(kind);
    if (client.isEmpty())
        return {};
    const QString bin = binDir();
    const QString folder = DatabaseKinds::lowercaseName(kind);
    const QString brew = homebrewPrefix();
    QStringList candidates;
    // The last entry lets MariaDB fall back to the client in Homebrew's mysql folder. For a kind
    // whose own folder is also called mysql it repeats the entry before it, which costs one more
    // file check and changes nothing.
    candidates << bin + u'/' + client << bin + u'/' + folder + QStringLiteral("/bin/") + client
               << brew + QStringLiteral("/opt/") + folder + QStringLiteral("/bin/") + client
               << brew + QStringLiteral("/opt/mysql/bin/") + client;
    // Highest version first, so with 14 and 16 both installed the client of 16 is found.
    for (const char16_t *version : {u"16", u"15", u"14"}) {
        candidates << brew + QStringLiteral("/opt/postgresql@") + QStringView(version)
                + QStringLiteral("/bin/") + client;
    }
    candidates << brew + QStringLiteral("/bin/") + client;
    // system() is the member function that takes a path here, not the C library function that runs
    // a command.
    for (const QString &path : distributionClients(kind))
        candidates << system(path);
    candidates << system(QStringLiteral("/usr/local/bin/") + client);
    return candidates;
}

std::optional<QString> DatabaseManager::databaseClientPath(DatabaseKind kind) const
{
    // The disk is looked at on each call and nothing is remembered, so a client installed in the
    // meantime is found the next time.
    for (const QString &candidate : clientCandidatePaths(kind)) {
        if (DatabasePrograms::isExecutableFile(candidate))
            return candidate;
    }
    return std::nullopt;
}

DatabaseExternalAction DatabaseManager::externalAction(DatabaseKind kind, qint64 port)
{
    using OpenUrl = DatabaseExternalAction::OpenUrl;
    using CopyValue = DatabaseExternalAction::CopyValue;
    // The port is a parameter and no member is read, so the result depends on the arguments alone;
    // callers pass port(kind) themselves.
    const QString p = QString::number(port);
    switch (kind) {
    case DatabaseKind::mysql:
    case DatabaseKind::mariadb:
        // The third value names the program that owns the custom URL scheme. When it is set,
        // performExternalAction() checks for a handler before opening.
        return {OpenUrl {QStringLiteral("Open in TablePlus"),
                         QUrl(QStringLiteral("tableplus://?host=127.0.0.1&port=") + p
                              + QStringLiteral("&user=root")),
                         QStringLiteral("TablePlus")}};
    case DatabaseKind::postgresql:
        return {OpenUrl {QStringLiteral("Open in Postico"),
                         QUrl(QStringLiteral("postico://127.0.0.1:") + p
                              + QStringLiteral("/postgres?user=postgres")),
                         QStringLiteral("Postico")}};
    case DatabaseKind::redis:
        return {OpenUrl {QStringLiteral("Open in RedisInsight"),
                         QUrl(QStringLiteral("redisinsight://127.0.0.1:") + p),
                         QStringLiteral("RedisInsight")}};
    case DatabaseKind::typesense:
        // A plain http address belongs to no particular program, so std::nullopt skips the handler
        // check.
        return {OpenUrl {QStringLiteral("Open Typesense Endpoint"),
                         QUrl(QStringLiteral("http://127.0.0.1:") + p), std::nullopt}};
    case DatabaseKind::meilisearch:
        return {OpenUrl {QStringLiteral("Open Meilisearch Endpoint"),
                         QUrl(QStringLiteral("http://127.0.0.1:") + p), std::nullopt}};
    case DatabaseKind::minio:
        // The web console listens on a port derived from the S3 port, so it follows when the
        // service port is changed.
        return {OpenUrl {QStringLiteral("Open MinIO Console"),
                         QUrl(QStringLiteral("http://127.0.0.1:")
                              + QString::number(DatabaseKinds::consolePort(port))),
                         std::nullopt}};
    case DatabaseKind::reverb:
        return {CopyValue {QStringLiteral("Copy Reverb Endpoint"),
                           QStringLiteral("ws://127.0.0.1:") + p,
                           QStringLiteral("WebSocket base endpoint")}};
    }
    return {};
}

QString DatabaseManager::externalActionTitle(DatabaseKind kind) const
{
    return externalAction(kind, port(kind)).title();
}

void DatabaseManager::performExternalAction(DatabaseKind kind)
{
    const DatabaseExternalAction action = externalAction(kind, port(kind));
    // get_if gives null for the other alternative, so this branch runs for CopyValue only.
    if (const auto *copy = std::get_if<DatabaseExternalAction::CopyValue>(&action.action)) {
        if (m_desktop.setClipboardText(copy->value))
            m_presenter.showSuccess(copy->title, QStringLiteral("Copied ") + copy->description
                                                     + QStringLiteral(": ") + copy->value);
        else
            m_presenter.showError(QStringLiteral("Could Not Copy Connection"),
                                  QStringLiteral("The ") + copy->description
                                      + QStringLiteral(" could not be written to the clipboard."));
        // Needed on both outcomes: going on with a CopyValue would make the std::get below throw
        // std::bad_variant_access.
        return;
    }
    const auto &open = std::get<DatabaseExternalAction::OpenUrl>(action.action);
    if (open.applicationName && !m_desktop.defaultHandler(open.url.scheme())) {
        m_presenter.showError(*open.applicationName + QStringLiteral(" Not Found"),
                              QStringLiteral("Install ") + *open.applicationName
                                  + QStringLiteral(", then retry ") + open.title + u'.');
        return;
    }
    if (m_desktop.openUrl(open.url)) {
        m_presenter.showSuccess(open.title, QStringLiteral("Opened ") + open.url.toString());
        return;
    }
    // A URL that failed to parse has no scheme; the word "application" keeps the sentence readable
    // then.
    const QString scheme = open.url.scheme().isEmpty() ? QStringLiteral("application")
                                                       : open.url.scheme();
    m_presenter.showError(QStringLiteral("Could Not Open ") + open.title,
                          QStringLiteral("Linux did not accept the ") + scheme
                              + QStringLiteral(" URL. Verify that the required application is "
                                               "installed."));
}
