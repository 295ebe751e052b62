// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/sqliterestorepoint.h"

#include "core/envfile.h"
#include "core/filerestore.h"
#include "core/projectfile.h"
#include "databases/browser/sqlitedatabase.h"
#include "sitecare/migrationerror.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace SQLiteRestorePoint {

namespace {

// A .env far beyond this is no settings file; reading it whole would only cost memory.
constexpr qint64 maxEnvBytes = 4 * 1024 * 1024;
constexpr int pagesPerStep = 256;
constexpr int busyPauseMilliseconds = 25;

QString newFileMessage()
{
    return QStringLiteral("The database backup destination must be a new file.");
}

// Cleaned and absolute, with the links of the part that exists resolved; a path that does not
// exist (yet) keeps its cleaned form.
QString resolved(const QString &path)
{
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    return canonical.isEmpty() ? clean : canonical;
}

QString readEnvText(const QString &envPath)
{
    const ProjectFile::Read read = ProjectFile::read(envPath, maxEnvBytes);
    if (!read.isRead()) {
        const QString reason = read.isRefused() ? read.reason : QStringLiteral("permission denied");
        throw MigrationError::invalid(
            QStringLiteral("Could not read %1: %2").arg(QDir::toNativeSeparators(envPath), reason));
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(read.bytes);
    if (decoder.hasError())
        throw MigrationError::invalid(
            QStringLiteral("Could not read %1: it is not UTF-8 text.").arg(envPath));
    return text;
}

// Every way out of a copy: the backup object finished, both connections closed (the source
// first) and, once the destination was created here and the copy did not complete, removed.
class BackupRun final
{
public:
    explicit BackupRun(QString destination)
        : m_destination(std::move(destination))
    { }
    ~BackupRun()
    {
        if (m_backup)
            sqlite3_backup_finish(m_backup);
        source.close();
        target.close();
        if (m_created && !m_completed) {
            removeFileIgnoringErrors(m_destination);
            removeFileIgnoringErrors(m_destination + QStringLiteral("-journal"));
        }
    }
    BackupRun(const BackupRun &) = delete;
    BackupRun &operator=(const BackupRun &) = delete;

    SqliteDatabase source;
    SqliteDatabase target;

    void setBackup(sqlite3_backup *backup) { m_backup = backup; }
    int finish()
    {
        const int result = sqlite3_backup_finish(m_backup);
        m_backup = nullptr;
        return result;
    }
    // From here on the destination is ours to remove on failure.
    void created() { m_created = true; }
    void complete() { m_completed = true; }

private:
    QString m_destination;
    bool m_created = false;
    sqlite3_backup *m_backup = nullptr;
    bool m_completed = false;
};

} // namespace

std::optional<QString> resolveDatabase(const QString &projectFolder)
{
    const QString envPath = QDir(projectFolder).filePath(QStringLiteral(".env"));
    if (!QFileInfo::exists(envPath))
        return std::nullopt;
    const QMap<QString, QString> env = EnvFile::parse(readEnvText(envPath));

    if (env.value(QStringLiteral("DB_CONNECTION")) != u"sqlite")
        return std::nullopt;
    for (const char16_t *key : {u"DB_URL", u"DATABASE_URL"}) {
        if (!env.value(QString::fromUtf16(key)).isEmpty())
            throw MigrationError::invalid(
                QStringLiteral("SQLite URL overrides are not supported for restore points."));
    }

    const QString configured
        = env.value(QStringLiteral("DB_DATABASE"), QStringLiteral("database/database.sqlite"));
    if (configured.isEmpty() || configured == u":memory:" || configured.contains(u"${")
        || configured.startsWith(u"file:"))
        throw MigrationError::invalid(
            QStringLiteral("Choose a local SQLite file before creating a restore point."));

    const QString raw = configured.startsWith(u'/') ? configured
                                                    : projectFolder + u'/' + configured;
    const QString candidate = resolved(raw);
    const QString root = resolved(projectFolder);
    if (!candidate.startsWith(root + u'/'))
        throw MigrationError::invalid(
            QStringLiteral("SQLite restore points require a database inside the project folder."));
    if (!QFileInfo::exists(candidate))
        throw MigrationError::invalid(
            QStringLiteral("The configured SQLite database does not exist."));
    return candidate;
}

void backupDatabase(const QString &source, const QString &destination,
                    std::chrono::milliseconds budget)
{
    const QString sourcePath = resolved(source);
    const QString destinationPath = resolved(destination);
    // A link left dangling at the destination still counts as a file standing there.
    if (sourcePath == destinationPath || QFileInfo(destinationPath).exists()
        || QFileInfo(destinationPath).isSymLink())
        throw MigrationError::invalid(newFileMessage());

    BackupRun run(destinationPath);
    if (!run.source.open(sourcePath, SQLITE_OPEN_READONLY))
        throw MigrationError::invalid(QStringLiteral("Could not open the source SQLite database."));

    // Created here, exclusively: a file that appears between the test above and this call is
    // left alone instead of being overwritten by SQLite's own create.
    const QByteArray encoded = QFile::encodeName(destinationPath);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            throw MigrationError::invalid(newFileMessage());
        throw MigrationError::invalid(QStringLiteral("Could not create the SQLite backup."));
    }
    ::close(fd);
    run.created();

    if (!run.target.open(destinationPath, SQLITE_OPEN_READWRITE))
        throw MigrationError::invalid(QStringLiteral("Could not create the SQLite backup."));

    // One read transaction over the whole copy: the backup then reads one snapshot of the
    // source, instead of starting over each time another connection commits (a steady writer
    // would otherwise keep a large database from ever finishing). A write-ahead-log database
    // keeps taking writes meanwhile. Another connection may keep readers out for a moment (a
    // rollback-journal commit, a checkpoint, a recovery): that is waited for within the budget.
    const auto deadline = std::chrono::steady_clock::now() + budget;
    sqlite3_busy_timeout(run.source.handle(), int(budget.count()));
    if (sqlite3_exec(run.source.handle(), "BEGIN; SELECT count(*) FROM sqlite_schema;", nullptr,
                     nullptr, nullptr)
        != SQLITE_OK)
        throw MigrationError::invalid(
            QStringLiteral("SQLite backup could not finish. Pause database writes and try again."));
    sqlite3_backup *backup = sqlite3_backup_init(run.target.handle(), "main",
                                                 run.source.handle(), "main");
    if (!backup)
        throw MigrationError::invalid(QStringLiteral("Could not initialize the SQLite backup."));
    run.setBackup(backup);

    int step = SQLITE_OK;
    do {
        step = sqlite3_backup_step(backup, pagesPerStep);
        if (step == SQLITE_BUSY || step == SQLITE_LOCKED)
            sqlite3_sleep(busyPauseMilliseconds);
        else if (step != SQLITE_OK)
            break;
    } while (std::chrono::steady_clock::now() < deadline);

    if (run.finish() != SQLITE_OK || step != SQLITE_DONE)
        throw MigrationError::invalid(
            QStringLiteral("SQLite backup could not finish. Pause database writes and try again."));

    if (sqlite3_exec(run.target.handle(), "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr)
        != SQLITE_OK)
        throw MigrationError::invalid(QStringLiteral("Could not finalize the SQLite backup journal."));

    if (::chmod(encoded.constData(), 0600) != 0)
        throw MigrationError::invalid(
            QStringLiteral("Could not set the permissions of %1: %2")
                .arg(destinationPath, QString::fromLocal8Bit(strerror(errno))));

    run.source.close();
    run.target.close();
    run.complete();
}

} // namespace SQLiteRestorePoint
