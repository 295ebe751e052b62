// SPDX-License-Identifier: GPL-3.0-or-later
// Creating a branch worktree with an environment of its own.
#include "team/gitworktreemanager.h"

#include "core/configstore.h"
#include "core/envfile.h"
#include "sitecare/migrationerror.h"
#include "sitecare/sitemigrationmanager.h"
#include "sitecare/sqliterestorepoint.h"
#include "sites/envfiles.h"
#include "sites/siteenvironmentmanager.h"
#include "sites/sitemanager.h"
#include "team/teambackground.h"
#include "webstack/nginxmanager.h"
#include "webstack/portconflictdetector.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <cstdio>
#include <sys/stat.h>

namespace {

// Creates a Git worktree for a new branch and gives it its own .env, SQLite file and PHP pin.
// create() derives the names and collects the ports other sites claim, runs createWorktree() in
// the background, then saves the link, rescans the sites and publishes the new list.
// createWorktree() does its checks before git adds the worktree; a configuration failure after
// that leaves the folder in place and reports where it is. Errors from the background work travel
// as exceptions until create() turns them into a message, and m_isWorking turns away a second
// create() meanwhile.
const QString genericRefusal
    = QStringLiteral("Choose a new branch and a destination outside the source project.");

// Throws, so code after a failed check can rely on the check having passed. The text reaches the
// user through create().
[[noreturn]] void fail(const QString &text)
{
    throw MigrationError::invalid(text);
}

// exists() follows links and is false for a dangling one, so the link test is needed to see that
// the name is taken.
bool existsAt(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// The path with symbolic links resolved as far as it exists: a folder about to be made is its
// resolved parent plus its own name.
QString resolvedDestination(const QString &path)
{
    const QString clean = QDir::cleanPath(
        QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    const QFileInfo info(clean);
    // Empty when nothing exists at the path, which is the normal case for a new worktree.
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    // With /home/me/code linking to /data/code, a new /home/me/code/shop-login becomes
    // /data/code/shop-login. Only the direct parent is tried; if that is missing too, the cleaned
    // path is returned unresolved.
    const QString parent = QFileInfo(info.path()).canonicalFilePath();
    return parent.isEmpty() ? clean : QDir(parent).filePath(info.fileName());
}

// An absent file counts as success. A link is removed itself, not the file it points to.
void removeIfPresent(const QString &path)
{
    if (existsAt(path) && !QFile::remove(path))
        fail(QStringLiteral("Could not remove ") + path + u'.');
}

// Written into a private temporary file beside the target and renamed over it, so the text is
// never readable by others, not even for a moment.
void writePrivateFile(const QString &path, const QByteArray &data)
{
    // Sits in the target's own folder because a rename is atomic only within one file system.
    QTemporaryFile temporary(path + QStringLiteral(".XXXXXX"));
    temporary.setAutoRemove(true);
    // The mode is narrowed before any data is written, and flush() brings out buffered write
    // errors while the old target is still untouched.
    if (!temporary.open()
        || !temporary.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || temporary.write(data) != data.size() || !temporary.flush())
        fail(QStringLiteral("Could not write ") + path + QStringLiteral(": ")
             + temporary.errorString());
    // std::rename replaces an existing target, whereas QFile::rename refuses to.
    if (std::rename(QFile::encodeName(temporary.fileName()).constData(),
                    QFile::encodeName(path).constData())
        != 0)
        fail(QStringLiteral("Could not write ") + path + u'.');
    // The temporary name is gone after the rename. Until this point auto-removal stays on, so a
    // failure above leaves no stray file behind.
    temporary.setAutoRemove(false);
}

} // namespace

// Settings a branch may not take over from the example file, since they name services,
// credentials, ports or the site's identity. makeIsolatedEnvironment() drops each of them and sets
// it anew in this order. Older and newer Laravel names for one setting are both listed, such as
// CACHE_DRIVER and CACHE_STORE.
const QStringList &GitWorktreeManager::forcedKeys()
{
    static const QStringList keys {
        QStringLiteral("APP_DEBUG"),
        QStringLiteral("APP_ENV"),
        QStringLiteral("APP_KEY"),
        QStringLiteral("APP_URL"),
        QStringLiteral("BROADCAST_CONNECTION"),
        QStringLiteral("BROADCAST_DRIVER"),
        QStringLiteral("CACHE_DRIVER"),
        QStringLiteral("CACHE_STORE"),
        QStringLiteral("DATABASE_URL"),
        QStringLiteral("DB_CONNECTION"),
        QStringLiteral("DB_DATABASE"),
        QStringLiteral("DB_HOST"),
        QStringLiteral("DB_PASSWORD"),
        QStringLiteral("DB_SOCKET"),
        QStringLiteral("DB_URL"),
        QStringLiteral("DB_USERNAME"),
        QStringLiteral("MAIL_DRIVER"),
        QStringLiteral("MAIL_MAILER"),
        QStringLiteral("QUEUE_CONNECTION"),
        QStringLiteral("REDIS_HOST"),
        QStringLiteral("REDIS_URL"),
        QStringLiteral("REVERB_SERVER_PORT"),
        QStringLiteral("SESSION_COOKIE"),
        QStringLiteral("SESSION_DOMAIN"),
        QStringLiteral("SESSION_DRIVER"),
        QStringLiteral("VITE_PORT"),
    };
    return keys;
}

// Paths createWorktree() tests for links before it reads or writes in the checkout. Parent folders
// are listed beside the files because a link at any level would redirect the access.
const QStringList &GitWorktreeManager::protectedPaths()
{
    static const QStringList paths {
        QStringLiteral(".env"),
        QStringLiteral(".env.example"),
        QStringLiteral(".calvora"),
        QStringLiteral("database"),
        QStringLiteral("database/database.sqlite"),
        QStringLiteral("bootstrap"),
        QStringLiteral("bootstrap/cache"),
        QStringLiteral("storage"),
        QStringLiteral("storage/framework"),
        QStringLiteral("storage/framework/cache"),
        QStringLiteral("storage/framework/cache/data"),
        QStringLiteral("storage/framework/sessions"),
        QStringLiteral("storage/framework/views"),
        // Written below as well: a committed link here would send the pin elsewhere.
        QStringLiteral(".calvora/php-version"),
    };
    return paths;
}

// Works in two passes: first it removes every line that assigns a forced key, then it sets each
// key once. Removing first means duplicates and "export" forms in the source cannot compete with
// the new values.
QString GitWorktreeManager::makeIsolatedEnvironment(const QString &source,
                                                    const QString &branchDomain, int vitePort,
                                                    int reverbPort)
{
    const auto trimmedBlanks = [](QString text) {
        qsizetype begin = 0;
        qsizetype end = text.size();
        while (begin < end && (text.at(begin) == u' ' || text.at(begin) == u'\t'))
            ++begin;
        while (end > begin && (text.at(end - 1) == u' ' || text.at(end - 1) == u'\t'))
            --end;
        return text.mid(begin, end - begin);
    };
    QStringList kept;
    for (const QString &line : source.split(QRegularExpression(QStringLiteral("[\r\n]")))) {
        QString text = trimmedBlanks(line);
        // "export DB_HOST = db" is thus recognised as DB_HOST. A commented line such as "#
        // DB_HOST=db" yields the key "# DB_HOST", matches nothing and is kept.
        if (text.startsWith(QStringLiteral("export ")))
            text = trimmedBlanks(text.mid(7));
        const qsizetype equals = text.indexOf(u'=');
        if (equals >= 0 && forcedKeys().contains(trimmedBlanks(text.left(equals))))
            continue;
        // Keeps the original line, not the trimmed copy used for matching.
        kept.append(line);
    }
    QString text = kept.join(u'\n');

    // shop-login.test gives the cookie shop-login_test_session, so each branch domain has a
    // session cookie name of its own.
    QString cookie = branchDomain;
    cookie.replace(u'.', u'_');
    const QMap<QString, QString> forced {
        {QStringLiteral("APP_ENV"), QStringLiteral("local")},
        {QStringLiteral("APP_DEBUG"), QStringLiteral("true")},
        {QStringLiteral("APP_URL"), QStringLiteral("http://") + branchDomain},
        {QStringLiteral("DB_CONNECTION"), QStringLiteral("sqlite")},
        {QStringLiteral("DB_DATABASE"), QStringLiteral("database/database.sqlite")},
        {QStringLiteral("DB_HOST"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("CACHE_STORE"), QStringLiteral("file")},
        {QStringLiteral("CACHE_DRIVER"), QStringLiteral("file")},
        {QStringLiteral("SESSION_DRIVER"), QStringLiteral("file")},
        {QStringLiteral("SESSION_COOKIE"), cookie + QStringLiteral("_session")},
        {QStringLiteral("QUEUE_CONNECTION"), QStringLiteral("sync")},
        {QStringLiteral("BROADCAST_CONNECTION"), QStringLiteral("log")},
        {QStringLiteral("BROADCAST_DRIVER"), QStringLiteral("log")},
        {QStringLiteral("MAIL_MAILER"), QStringLiteral("log")},
        {QStringLiteral("MAIL_DRIVER"), QStringLiteral("log")},
        {QStringLiteral("VITE_PORT"), QString::number(vitePort)},
        {QStringLiteral("REVERB_SERVER_PORT"), QString::number(reverbPort)},
    };
    // Forced keys without an entry in the map, such as APP_KEY and DB_PASSWORD, are passed an
    // empty value. When no new text comes back, the text built so far is kept.
    for (const QString &key : forcedKeys()) {
        text = SiteEnvironmentManager::settingEnvValue(key, forced.value(key), text).value_or(text);
    }
    return text;
}

// Gives the worker ports a site's .env claims, even if nothing is listening on them now. A missing
// file or key reads as an empty string, which fails the pattern, so the list may hold none, one or
// two ports.
QList<int> GitWorktreeManager::readWorkerPorts(const Site &site)
{
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    const QMap<QString, QString> values
        = EnvFile::parse(EnvFiles::readUtf8File(QDir(site.path).filePath(QStringLiteral(".env")))
                             .value_or(QString()));
    QList<int> ports;
    for (const QString &key : {QStringLiteral("VITE_PORT"), QStringLiteral("REVERB_SERVER_PORT")}) {
        const QString value = values.value(key);
        bool ok = false;
        const int port = value.toInt(&ok);
        if (integer.match(value).hasMatch() && ok)
            ports.append(port);
    }
    return ports;
}

// Takes the two lowest ports that no site claims and nothing has bound. If the range runs out the
// list is shorter than two, which createWorktree() refuses.
QList<int> GitWorktreeManager::pickWorkerPorts(const QSet<int> &used)
{
    // The bind test alone: naming the holder of a busy port (lsof) would cost seconds per port
    // and change nothing about the choice.
    QList<int> ports;
    for (int port = firstWorkerPort; port <= lastWorkerPort && ports.size() < 2; ++port) {
        if (!used.contains(port) && !PortConflictDetector::isAddressInUse(port))
            ports.append(port);
    }
    return ports;
}

void GitWorktreeManager::createWorktree(const QString &source, const QString &destination,
                                        const QString &branch, const QString &branchDomain,
                                        const QString &phpVersion, bool cloneSQLite,
                                        const QList<int> &workerPorts)
{
    const QDir sourceDir(source);
    if (!QFileInfo(sourceDir.filePath(QStringLiteral("artisan"))).isFile())
        fail(QStringLiteral("Automatic environment isolation supports Laravel projects. For other "
                            "frameworks, prepare a worktree manually and link it after reviewing "
                            "its connections."));
    const std::optional<PhpVersion> php = PhpVersion::fromPin(phpVersion);
    const QString resolvedSource = SiteManager::resolvedPath(source);
    const QString resolvedTarget = resolvedDestination(destination);
    // The pin must equal its own parsed form, since the same text is written to the pin file
    // later. A branch starting with "-" could be read by git as an option. The slash in the prefix
    // test matters: /code/shop-login is allowed beside /code/shop, while /code/shop/login is
    // refused.
    const bool acceptable = php && php->toString() == phpVersion && workerPorts.size() == 2
        && workerPorts.at(0) != workerPorts.at(1)
        && std::all_of(workerPorts.cbegin(), workerPorts.cend(),
                       [](int port) { return port >= 1024 && port <= 65535; })
        && !branch.isEmpty() && !branch.startsWith(u'-')
        && NginxManager::isValidHostname(branchDomain) && !existsAt(destination)
        && !existsAt(resolvedTarget) && !resolvedTarget.startsWith(resolvedSource + u'/')
        && resolvedTarget != resolvedSource;
    if (!acceptable)
        fail(genericRefusal);

    const QString topLevel
        = runGit({QStringLiteral("rev-parse"), QStringLiteral("--show-toplevel")}, source);
    QString top = topLevel;
    // Strips only git's line ending, since spaces may belong to the path.
    while (top.endsWith(u'\n') || top.endsWith(u'\r'))
        top.chop(1);
    // A site at /code/mono/app in a repository at /code/mono is refused: the worktree would hold
    // the whole repository, not the app at its root.
    if (SiteManager::resolvedPath(top) != resolvedSource)
        fail(
            QStringLiteral("Select a site at the Git repository root before creating a worktree."));
    runGit({QStringLiteral("check-ref-format"), QStringLiteral("--branch"), branch}, source);

    // Resolved before the worktree is added, so a source without a suitable database fails with
    // nothing created.
    std::optional<QString> sourceDatabase;
    if (cloneSQLite) {
        sourceDatabase = SQLiteRestorePoint::resolveDatabase(source);
        if (!sourceDatabase)
            fail(QStringLiteral("The source must use an in-project SQLite database to clone its "
                                "data."));
    }

    // Starts the branch at the source's HEAD, so uncommitted changes are not carried over. The
    // "--" ends the options before the path.
    runGit({QStringLiteral("worktree"), QStringLiteral("add"), QStringLiteral("-b"), branch,
            QStringLiteral("--"), resolvedTarget, QStringLiteral("HEAD")},
           source);

    // From here the worktree exists. Failures are wrapped with its location rather than undone.
    try {
        const QDir target(resolvedTarget);
        // Has to run before the first read or write below, because the checkout may contain
        // committed links.
        for (const QString &relative : protectedPaths()) {
            if (QFileInfo(target.filePath(relative)).isSymLink())
                fail(QStringLiteral("Worktree configuration contains a symlink: ") + relative);
        }
        // A missing example file gives an empty text, so the new .env then holds just the forced
        // settings.
        const QString example
            = EnvFiles::readUtf8File(target.filePath(QStringLiteral(".env.example")))
                  .value_or(QString());
        const QString envPath = target.filePath(QStringLiteral(".env"));
        writePrivateFile(
            envPath,
            makeIsolatedEnvironment(example, branchDomain, workerPorts.at(0), workerPorts.at(1))
                .toUtf8());
        if (!QFile::setPermissions(envPath, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            fail(QStringLiteral("Could not restrict the permissions of ") + envPath + u'.');

        if (!target.mkpath(QStringLiteral("database")))
            fail(QStringLiteral("Could not create the database folder."));
        const QString database = target.filePath(QStringLiteral("database/database.sqlite"));
        // A leftover -wal or -journal could be applied by SQLite to the new database, so the side
        // files go along with a committed database file.
        for (const QString &suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"),
                                      QStringLiteral("-journal")})
            removeIfPresent(database + suffix);
        if (sourceDatabase) {
            SQLiteRestorePoint::backupDatabase(*sourceDatabase, database);
        } else {
            // NewOnly fails if the file exists, which relies on the removal above. SQLite accepts
            // an empty file as an empty database.
            QFile empty(database);
            if (!empty.open(QIODevice::WriteOnly | QIODevice::NewOnly))
                fail(QStringLiteral("Could not create ") + database + QStringLiteral(": ")
                     + empty.errorString());
        }

        if (!target.mkpath(QStringLiteral(".calvora")))
            fail(QStringLiteral("Could not create the .calvora folder."));
        EnvFiles::writeFileAtomically(target.filePath(QStringLiteral(".calvora/php-version")),
                                      phpVersion.toUtf8());
        // Laravel prefers a cached configuration to .env, so a committed cache would bypass the
        // isolated settings.
        removeIfPresent(target.filePath(QStringLiteral("bootstrap/cache/config.php")));
    } catch (const std::exception &error) {
        fail(QStringLiteral("Worktree created at ") + resolvedTarget
             + QStringLiteral(", but configuration failed: ") + QString::fromUtf8(error.what())
             + QStringLiteral(". It was not linked. Inspect it before use."));
    }
}

// Parameters are taken by value because the coroutine uses them after it has been suspended. After
// each co_await the manager may be gone, so self is checked before any member is used.
QCoro::Task<void> GitWorktreeManager::create(Site parent, QString branch, QString parentFolder,
                                             bool cloneSQLite)
{
    if (m_isWorking)
        co_return;
    setWorking(true);
    const QString siteName = branchSiteName(branch, parent.name);
    const QString destination = resolvedDestination(QDir(parentFolder).filePath(siteName));
    const QString branchDomain = siteName + u'.' + m_config.config().tld;

    bool taken = m_config.config().linkedSitePaths.contains(destination);
    QSet<int> used;
    // Runs through all sites even once the domain is found taken, collecting the ports
    // pickWorkerPorts() must avoid.
    for (const Site &site : m_sites.sites()) {
        taken = taken || site.domain(m_config.config()) == branchDomain
            || site.aliases.contains(branchDomain);
        for (int port : readWorkerPorts(site))
            used.insert(port);
    }
    if (taken) {
        setMessage(QStringLiteral("That branch domain is already linked."));
        setWorking(false);
        co_return;
    }

    const QString source = parent.path;
    const QString php = parent.phpVersion.toString();
    // git, the copy and the scan may outlast this manager (the application quitting).
    const QPointer<GitWorktreeManager> self(this);
    // Kept in a local so that the message is set only after self has been checked.
    std::optional<QString> failure;
    try {
        // Captures copies, so the background work does not depend on this coroutine's locals.
        std::function<bool()> work = [=] {
            createWorktree(source, destination, branch, branchDomain, php, cloneSQLite,
                           pickWorkerPorts(used));
            return true;
        };
        QCoro::Task<bool> creation = inBackground(std::move(work));
        co_await std::move(creation);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (failure) {
        setMessage(failure);
        setWorking(false);
        co_return;
    }

    // A failure here leaves the worktree on disk but unlinked, which the message tells the user.
    if (std::optional<QString> failure
        = saveLink(destination, siteName, php,
                   QStringLiteral("Worktree exists, but its Calvora link could not be saved."))) {
        setMessage(failure);
        setWorking(false);
        co_return;
    }
    // Runs after the link is saved, so the scan can find the new site.
    QCoro::Task<void> scan = m_sites.scanAndServe();
    co_await std::move(scan);
    if (!self)
        co_return;

    QList<GitWorktree> listed;
    try {
        QCoro::Task<QList<GitWorktree>> listing = listInBackground(source);
        listed = co_await std::move(listing);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // By now the worktree is created and linked; a failed listing just leaves the shown entries as
    // they were.
    if (failure) {
        setMessage(failure);
        setWorking(false);
        co_return;
    }
    setEntries(listed);
    setMessage(QStringLiteral("Created ") + branchDomain
               + QStringLiteral(". Install dependencies, generate a local APP_KEY, and run "
                                "migrations before starting. Only committed source was checked "
                                "out."));
    setWorking(false);
}
