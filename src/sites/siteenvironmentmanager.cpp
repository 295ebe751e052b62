// SPDX-License-Identifier: GPL-3.0-or-later
#include "sites/siteenvironmentmanager.h"

#include "core/binarymanager.h"
#include "core/filelogger.h"
#include "core/mainthread.h"
#include "core/notificationmanager.h"
#include "core/processrunner.h"
#include "core/projectfile.h"
#include "core/textlines.h"
#include "databases/databasemanager.h"
#include "sites/envfiles.h"
#include "sites/sitemanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QLocale>
#include <QPointer>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QThreadPool>
#include <QtConcurrent>

#include <QCoroFuture>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Errors

SiteEnvironmentError SiteEnvironmentError::databaseNotRunning(const QString &engineName)
{
    return {DatabaseNotRunning,
            QStringLiteral("Start the ") + engineName
                + QStringLiteral(" service before provisioning a database.")};
}

SiteEnvironmentError SiteEnvironmentError::databaseClientMissing(const QString &engineName)
{
    return {DatabaseClientMissing,
            QStringLiteral("The ") + engineName
                + QStringLiteral(" command-line client was not found. Install the database "
                                 "service first.")};
}

SiteEnvironmentError SiteEnvironmentError::provisioningFailed(const QString &detail)
{
    return {ProvisioningFailed, QStringLiteral("Database provisioning failed: ") + detail};
}

// The detail is the last error that save() left behind, handed over by provisionDatabase() once it
// has undone its work.
SiteEnvironmentError SiteEnvironmentError::environmentSaveFailed(const QString &detail)
{
    return {EnvironmentSaveFailed,
            QStringLiteral("The database was prepared, but .env could not be saved: ") + detail};
}

SiteEnvironmentError SiteEnvironmentError::siteMissing()
{
    return {SiteMissing, QStringLiteral("The site folder no longer exists.")};
}

// Also the answer to a name that is empty after trimming.
SiteEnvironmentError SiteEnvironmentError::invalidDatabaseName()
{
    return {InvalidDatabaseName,
            QStringLiteral("Use a database name containing only letters, numbers, and "
                           "underscores.")};
}

// ---------------------------------------------------------------------------------------------
// .env text

namespace {

using TextLines::isBlank;
using TextLines::isLineBreak;
using TextLines::trimmedBlanks;

bool containsLineBreak(const QString &text)
{
    return std::any_of(text.cbegin(), text.cend(), isLineBreak);
}

// A CR LF pair is one break: a file written on another system keeps its line count.
QStringList splitLines(const QString &content)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < content.size(); ++i) {
        const QChar c = content.at(i);
        if (!isLineBreak(c))
            continue;
        lines << content.mid(start, i - start);
        // Steps over the second half of the pair, which would otherwise be taken for an empty line
        // of its own.
        if (c == u'\r' && i + 1 < content.size() && content.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    lines << content.mid(start);
    return lines;
}

bool isQuote(QChar c)
{
    return c == u'"' || c == u'\'';
}

// Unquoted, a blank or '#' ends the value or starts a comment, a quote starts a quoted value
// and '$' starts a reference to another variable. A value already given in matching quotes is
// written as it is.
QString formattedValue(const QString &value)
{
    // A value with its own quote character inside is not taken as quoted: "a"b" falls through and
    // is escaped as a whole. The size test keeps a single quote character from matching itself as
    // both ends.
    if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()
        && !QStringView(value).mid(1, value.size() - 2).contains(value.front())) {
        return value;
    }
    const bool needsQuotes = std::any_of(value.cbegin(), value.cend(), [](QChar c) {
        return c.isSpace() || c == u'#' || isQuote(c) || c == u'$';
    });
    if (!needsQuotes)
        return value;
    QString escaped = value;
    // Backslashes go first. In the other order, the backslashes added before the quotes would be
    // doubled in turn. As an example, a"b c becomes "a\"b c".
    escaped.replace(u'\\', QStringLiteral("\\\\"));
    escaped.replace(u'"', QStringLiteral("\\\""));
    return u'"' + escaped + u'"';
}

QThreadPool &provisioningPool()
{
    // Client commands may block for up to a minute each; they must not hold up the short work
    // that shares the global pool.
    static QThreadPool *pool = [] {
        // Allocated once and not deleted, since the destructor of a QThreadPool waits for its
        // running jobs and would hold up the end of the program. A fifth job waits in the queue
        // until one of the four threads is free.
        auto *p = new QThreadPool;
        p->setMaxThreadCount(4);
        return p;
    }();
    return *pool;
}

// Turns a caught exception into text for the user by throwing it again and sorting it by type. The
// pointer must not be null, as rethrowing a null one is undefined; provisionDatabase() tests it
// before calling.
QString describe(const std::exception_ptr &error)
{
    try {
        std::rethrow_exception(error);
    } catch (const DomainError &e) {
        // The types with a message() of their own are tried before std::exception, so that their
        // own text is the one shown even where they derive from it.
        return e.message();
    } catch (const ProcessLaunchError &e) {
        return e.message();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace

// Returns the whole text with one assignment replaced or appended; nothing is written to disk. The
// first matching line is replaced and later ones with the same key stay. The lines are joined with
// a plain line feed, so CR LF breaks in the content do not survive.
std::optional<QString> SiteEnvironmentManager::settingEnvValue(const QString &key,
                                                               const QString &value,
                                                               const QString &content)
{
    // A break inside the key or value would split the assignment and let the rest be read as a
    // line of its own.
    if (key.isEmpty() || containsLineBreak(key) || containsLineBreak(value))
        return std::nullopt;
    const QString newLine = key + u'=' + formattedValue(value);
    const QString plain = key + u'=';
    const QString spaced = key + QStringLiteral(" =");
    QStringList lines = splitLines(content);
    bool replaced = false;
    for (QString &line : lines) {
        const QString trimmed = trimmedBlanks(line);
        // The equals sign is part of the match, so DB_HOST does not hit DB_HOST_READ=. A
        // commented-out "#DB_HOST=" does not match either, and the new line is then appended.
        if (trimmed.startsWith(plain) || trimmed.startsWith(spaced)) {
            line = newLine;
            replaced = true;
            break;
        }
    }
    // An empty line sets the new key apart. Adding C=5 to "A=1" gives "A=1", "", "C=5", which the
    // step below closes with another empty element: "A=1\n\nC=5\n". Content that already ends in a
    // break gives the same text, because its empty last element serves as the separator.
    if (!replaced) {
        if (!lines.constLast().isEmpty())
            lines << QString();
        lines << newLine;
    }
    // A last line without its break would take on whatever the next writer appends.
    if (!lines.constLast().isEmpty())
        lines << QString();
    return lines.join(u'\n');
}

// The first line with the key decides. A key with nothing after its equals sign gives an empty
// string, while nullopt means that no line matched.
std::optional<QString> SiteEnvironmentManager::envValue(const QString &key, const QString &content)
{
    const QString prefix = key + u'=';
    for (const QString &line : splitLines(content)) {
        const QString trimmed = trimmedBlanks(line);
        if (!trimmed.startsWith(prefix))
            continue;
        QString value = trimmedBlanks(trimmed.mid(prefix.size()));
        qsizetype begin = 0;
        qsizetype end = value.size();
        // The first loop may consume the whole value: for "" it stops with begin at 2, and the
        // second loop's test against begin then keeps the length at zero instead of negative.
        while (begin < end && isQuote(value.at(begin)))
            ++begin;
        while (end > begin && isQuote(value.at(end - 1)))
            --end;
        return value.mid(begin, end - begin);
    }
    return std::nullopt;
}

RedisDetection SiteEnvironmentManager::detectRedis(const QString &content)
{
    auto either = [&](const char16_t *first, const char16_t *second) {
        std::optional<QString> value = envValue(QString::fromUtf16(first), content);
        // The second key is looked up only when the first is absent. A first key that is present
        // but empty still hides the second.
        return value ? value : envValue(QString::fromUtf16(second), content);
    };
    auto isRedis = [](const std::optional<QString> &value) {
        return value && value->compare(u"redis", Qt::CaseInsensitive) == 0;
    };
    const std::optional<QString> queue = either(u"QUEUE_CONNECTION", u"QUEUE_DRIVER");
    const std::optional<QString> cache = either(u"CACHE_STORE", u"CACHE_DRIVER");
    const std::optional<QString> session = envValue(QStringLiteral("SESSION_DRIVER"), content);
    const std::optional<QString> host = envValue(QStringLiteral("REDIS_HOST"), content);
    const std::optional<QString> port = envValue(QStringLiteral("REDIS_PORT"), content);

    RedisDetection detection;
    detection.isConfigured = isRedis(queue) || isRedis(cache) || isRedis(session)
        || (host && !host->isEmpty() && *host != u"null");
    if (detection.isConfigured) {
        // One label is given even if several drivers use Redis: queue comes before cache, cache
        // before session, and the host alone is the last resort.
        if (isRedis(queue))
            detection.driver = QStringLiteral("Queue (QUEUE_CONNECTION=redis)");
        else if (isRedis(cache))
            detection.driver = QStringLiteral("Cache (CACHE_STORE=redis)");
        else if (isRedis(session))
            detection.driver = QStringLiteral("Session (SESSION_DRIVER=redis)");
        else
            detection.driver = QStringLiteral("Redis Host");
    }
    detection.host = host.value_or(QStringLiteral("127.0.0.1"));
    detection.port = port.value_or(QStringLiteral("6379"));
    return detection;
}

// Copies the present file beside itself and throws on failure. save() calls it before writing, so
// a file that cannot be backed up is not overwritten. With no file yet there is nothing to copy,
// and the first save goes ahead.
void SiteEnvironmentManager::backupEnvFile(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists())
        return;
    const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(),
                                                QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // The random part keeps two backups made within the same millisecond apart. The time stamp
    // before it makes names sort by age.
    const QString suffix = QUuid::createUuid().toString(QUuid::WithoutBraces).left(8).toUpper();
    const QString backupPath = info.absolutePath() + u'/' + backupPrefix() + stamp + u'-' + suffix;

    const ProjectFile::Read source = ProjectFile::read(path, EnvFiles::maxEnvFileBytes);
    if (!source.isRead()) {
        throw std::runtime_error(
            (source.isRefused() ? source.reason : QStringLiteral("Cannot read ") + path)
                .toStdString());
    }
    const QByteArray &bytes = source.bytes;

    // Created private from the first byte: the copy holds the project's secrets.
    QFile backup(backupPath);
    // NewOnly makes the open fail if the name exists, so an earlier backup is not truncated.
    if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                     QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        throw std::runtime_error(backup.errorString().toStdString());
    }
    // The flush brings out write errors that buffering would hide until close. The error text is
    // taken before close(), which resets it, and the partial copy is removed so that it cannot be
    // mistaken for a full backup.
    if (backup.write(bytes) != bytes.size() || !backup.flush()) {
        const QString error = backup.errorString();
        backup.close();
        QFile::remove(backupPath);
        throw std::runtime_error(error.toStdString());
    }
    backup.close();
    // Backups hold the project's secrets and a framework's usual ignore file does not name
    // them: the repository's own exclude list keeps them out of commits.
    EnvFiles::excludeFromGit(info.absolutePath(), backupPrefix() + u'*');
}

// ---------------------------------------------------------------------------------------------
// The manager

SiteEnvironmentManager::SiteEnvironmentManager(BinaryManager &binaries, DatabaseManager &databases,
                                               NotificationManager *notifications, QObject *parent)
    : QObject(parent)
    , m_binaries(binaries)
    , m_databases(databases)
    , m_notifications(notifications)
{ }

// Built on the first call, which also brings the three managers it depends on into being.
SiteEnvironmentManager &SiteEnvironmentManager::shared()
{
    static SiteEnvironmentManager *instance = adoptedByMainThread(new SiteEnvironmentManager(
        BinaryManager::shared(), DatabaseManager::shared(), &NotificationManager::shared()));
    return *instance;
}

// Signals only a real change, so a view that writes back the text it was just given does not set
// off a loop. The other setters below follow the same rule.
void SiteEnvironmentManager::setContent(const QString &content)
{
    if (m_content == content)
        return;
    m_content = content;
    Q_EMIT contentChanged();
}

void SiteEnvironmentManager::setLoadedFileName(const QString &name)
{
    if (m_loadedFileName == name)
        return;
    m_loadedFileName = name;
    Q_EMIT loadedFileNameChanged();
}

void SiteEnvironmentManager::setIsLoading(bool value)
{
    if (m_isLoading == value)
        return;
    m_isLoading = value;
    Q_EMIT isLoadingChanged();
}

void SiteEnvironmentManager::setIsSaving(bool value)
{
    if (m_isSaving == value)
        return;
    m_isSaving = value;
    Q_EMIT isSavingChanged();
}

void SiteEnvironmentManager::setIsProvisioning(bool value)
{
    if (m_isProvisioning == value)
        return;
    m_isProvisioning = value;
    Q_EMIT isProvisioningChanged();
}

void SiteEnvironmentManager::setStatusMessage(const QString &message)
{
    if (m_statusMessage == message)
        return;
    m_statusMessage = message;
    Q_EMIT statusMessageChanged();
}

// No error and an empty message are different values here: going from one to the other emits the
// signal.
void SiteEnvironmentManager::setLastError(const std::optional<QString> &error)
{
    if (m_lastError == error)
        return;
    m_lastError = error;
    Q_EMIT lastErrorChanged();
}

// Fills the editor state from .env, else from .env.example, else with empty text. It runs to its
// end without suspending, so the loading flag is set and cleared within one call.
void SiteEnvironmentManager::load(const Site &site)
{
    // Coming back to the same site keeps the text in memory, including edits not yet saved.
    // Whoever changes the file on disk must reset the id first, as generateAppKey() does.
    if (m_loadedSiteID == site.id && !m_content.isEmpty())
        return;
    m_loadedSiteID = site.id;
    setIsLoading(true);
    setLastError(std::nullopt);
    const QDir folder(site.path);
    QString refusal;
    const std::optional<QString> env
        = EnvFiles::readUtf8File(folder.filePath(QStringLiteral(".env")), &refusal);
    if (!refusal.isEmpty()) {
        // Neither shown nor replaced by the example: saving would overwrite what it really is.
        setContent(QString());
        setLoadedFileName(QStringLiteral(".env"));
        setStatusMessage(QString());
        setLastError(refusal);
        logDebug(QStringLiteral("Not reading the environment of ") + site.name
                 + QStringLiteral(": ") + refusal);
    } else if (env) {
        setContent(*env);
        setLoadedFileName(QStringLiteral(".env"));
        setStatusMessage(QStringLiteral("Loaded .env"));
    } else if (const std::optional<QString> example
               = EnvFiles::readUtf8File(folder.filePath(QStringLiteral(".env.example")))) {
        setContent(*example);
        setLoadedFileName(QStringLiteral(".env.example"));
        setStatusMessage(QStringLiteral("Loaded .env.example \u2014 save to create .env"));
    } else {
        setContent(QString());
        setLoadedFileName(QStringLiteral(".env"));
        setStatusMessage(noFileMessage);
    }
    setIsLoading(false);
}

// Replaces the text in memory and leaves .env alone until save() is called. Without an example
// file the present text stays as it was.
void SiteEnvironmentManager::loadExample(const Site &site)
{
    const std::optional<QString> example
        = EnvFiles::readUtf8File(QDir(site.path).filePath(QStringLiteral(".env.example")));
    if (!example) {
        setLastError(QStringLiteral("No .env.example file exists for this site."));
        return;
    }
    setContent(*example);
    setLoadedFileName(QStringLiteral(".env.example"));
    setStatusMessage(QStringLiteral("Loaded .env.example \u2014 save to create .env"));
    setLastError(std::nullopt);
}

// Writes the text in memory to the site's .env, after a backup of the old file. Returns false with
// the last error set when the folder is gone, or the backup or the write fails;
// provisionDatabase() relies on both to undo its work.
bool SiteEnvironmentManager::save(const Site &site)
{
    if (!QFileInfo(site.path).isDir()) {
        setLastError(SiteEnvironmentError::siteMissing().message());
        return false;
    }
    setIsSaving(true);
    setLastError(std::nullopt);
    // A last line without its break would take on whatever the next writer appends.
    if (!m_content.isEmpty() && !isLineBreak(m_content.back()))
        setContent(m_content + u'\n');
    const QString envPath = QDir(site.path).filePath(QStringLiteral(".env"));
    try {
        // The order matters: an exception from the backup skips the write and leaves the existing
        // .env untouched.
        backupEnvFile(envPath);
        EnvFiles::writeFileAtomically(envPath, m_content.toUtf8());
    } catch (const std::exception &e) {
        setLastError(QStringLiteral("Could not save .env: ") + QString::fromUtf8(e.what()));
        setIsSaving(false);
        return false;
    }
    m_loadedSiteID = site.id;
    setLoadedFileName(QStringLiteral(".env"));
    setStatusMessage(QStringLiteral("Saved .env"));
    setIsSaving(false);
    // Sent after the state is settled, so a receiver sees the saved name, the status and a cleared
    // saving flag.
    Q_EMIT environmentFileWritten(site);
    return true;
}

// Runs the site's own artisan with the PHP version the site uses, then reads the file that command
// changed. The site is taken by value because the caller's object may be gone when the coroutine
// resumes.
QCoro::Task<void> SiteEnvironmentManager::generateAppKey(Site site)
{
    const QString artisan = QDir(site.path).filePath(QStringLiteral("artisan"));
    if (!QFileInfo::exists(artisan)) {
        setLastError(QStringLiteral("This site does not contain a Laravel artisan file."));
        co_return;
    }
    // With --force the command does not ask for confirmation in production, a question nobody
    // could answer here.
    const QStringList arguments = {QStringLiteral("key:generate"), QStringLiteral("--force")};
    QPointer<SiteEnvironmentManager> self(this);
    QString output;
    bool succeeded = false;
    QString failureNote;
    const QString php = m_binaries.phpBinaryPath(site.phpVersion);
    try {
        QCoro::Task<ProcessResult> task = ProcessRunner::runAsync(
            php, QStringList {artisan} + arguments, {}, site.path, artisanTimeoutSeconds);
        const ProcessResult result = co_await std::move(task);
        // Standard output is preferred and standard error used only when that is empty. The text
        // becomes the last error if the command failed.
        output = result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
        succeeded = result.exitCode == 0;
        if (!succeeded) {
            failureNote = QStringLiteral("Artisan exited with code ")
                + QString::number(result.exitCode) + u'.';
        }
    } catch (const ProcessLaunchError &e) {
        output = QStringLiteral("Failed: ") + e.message();
        failureNote = output;
    }
    // The manager may have been destroyed during the wait. Members must not be touched before this
    // test.
    if (!self)
        co_return;
    if (m_notifications) {
        if (succeeded) {
            m_notifications->send(QStringLiteral("Artisan Command Complete"),
                                  QStringLiteral("php artisan ") + arguments.join(u' ')
                                      + QStringLiteral(" executed successfully."));
        } else {
            m_notifications->send(QStringLiteral("Artisan Command Failed"), failureNote);
        }
    }
    if (!succeeded) {
        setLastError(output);
        co_return;
    }
    // Without the reset, load() would find the same site with text in memory and return early,
    // leaving the old key in the editor for a later save to write back.
    m_loadedSiteID.reset();
    load(site);
    // Set after load(), which puts its own message there.
    setStatusMessage(QStringLiteral("APP_KEY generated"));
    setLastError(std::nullopt);
    Q_EMIT environmentFileWritten(site);
}

// Checks the request, creates the database on a worker thread, then saves the resulting text as
// .env. If that save fails, the old text is restored and a database created by this run is
// dropped. Each path that sets the provisioning flag and still finds the manager alive clears it
// again.
QCoro::Task<void> SiteEnvironmentManager::provisionDatabase(Site site, SiteDatabaseEngine engine,
                                                            QString databaseName)
{
    // Recorded before the checks, so a request they turn down is remembered too, with the name as
    // it was typed.
    m_lastProvisioning = ProvisioningRequest {site.id, engine, databaseName};
    if (!QFileInfo(site.path).isDir()) {
        setLastError(SiteEnvironmentError::siteMissing().message());
        co_return;
    }
    const QString name = databaseName.trimmed();
    if (name.isEmpty() || DatabaseProvisioning::containsInvalidNameCharacter(name)) {
        setLastError(SiteEnvironmentError::invalidDatabaseName().message());
        co_return;
    }
    const QString engineName = SiteDatabaseEngines::displayName(engine);
    qint64 port = 0;
    std::optional<QString> clientPath;
    // An engine without a service skips these checks and goes on with port 0 and no client path.
    if (const std::optional<DatabaseKind> kind = SiteDatabaseEngines::serviceKind(engine)) {
        port = m_databases.port(*kind);
        clientPath = m_databases.databaseClientPath(*kind);
        // Tested before the client path, so a stopped service is what gets reported when both are
        // wrong.
        if (!m_databases.isRunning(*kind)) {
            setLastError(SiteEnvironmentError::databaseNotRunning(engineName).message());
            co_return;
        }
        if (!clientPath) {
            setLastError(SiteEnvironmentError::databaseClientMissing(engineName).message());
            co_return;
        }
    }

    setIsProvisioning(true);
    setLastError(std::nullopt);
    setStatusMessage(QStringLiteral("Provisioning ") + name + u'\u2026');
    // The worker gets this copy instead of reading m_content from another thread. It is also the
    // text put back when saving fails.
    const QString startingText = m_content;
    const QString projectFolder = QDir::cleanPath(QFileInfo(site.path).absoluteFilePath());

    struct Outcome
    {
        ProvisionedEnvironment result;
        std::exception_ptr error;
    };
    QPointer<SiteEnvironmentManager> self(this);
    // Everything is captured by value, the login check under a name of its own, so the job does
    // not use this object and can finish after it is gone.
    QFuture<Outcome> work = QtConcurrent::run(&provisioningPool(), [=, check = m_loginCheck]() {
        Outcome outcome;
        try {
            outcome.result = DatabaseProvisioning::perform(engineName, name, projectFolder, port,
                                                           clientPath, startingText, check);
        } catch (...) {
            // Any exception is carried back as data and turned into a message by describe() after
            // the wait.
            outcome.error = std::current_exception();
        }
        return outcome;
    });
    const Outcome outcome = co_await work;
    if (!self)
        co_return;

    if (outcome.error) {
        setLastError(describe(outcome.error));
        setStatusMessage(QStringLiteral("Database provisioning failed"));
        setIsProvisioning(false);
        co_return;
    }

    // save() writes what is in memory, so the new text has to be set first.
    setContent(outcome.result.content);
    if (save(site)) {
        setStatusMessage(QStringLiteral("Provisioned ") + name
                         + QStringLiteral(" and updated .env"));
        setLastError(std::nullopt);
        setIsProvisioning(false);
        co_return;
    }

    // Copied now, before the steps below can replace the last error.
    const QString saveError = m_lastError.value_or(QStringLiteral("Unknown file error"));
    setContent(startingText);
    // A database that existed before this run is left in place, since it may hold the user's data.
    if (outcome.result.createdDatabase) {
        const QString databasePath = outcome.result.databasePath;
        QFuture<void> drop = QtConcurrent::run(&provisioningPool(), [=]() {
            DatabaseProvisioning::dropCreatedDatabase(engineName, name, databasePath, port,
                                                      clientPath);
        });
        co_await drop;
        if (!self)
            co_return;
    }
    // Set after the drop, so the provisioning flag stays up until the cleanup has ended.
    setLastError(SiteEnvironmentError::environmentSaveFailed(saveError).message());
    setStatusMessage(QStringLiteral("Database provisioning failed"));
    setIsProvisioning(false);
}
