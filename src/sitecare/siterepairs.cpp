// SPDX-License-Identifier: GPL-3.0-or-later
// The one-click repairs the site doctor's issues carry.
#include "sitecare/sitedoctor.h"

#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "projects/laraveltoolsmanager.h"
#include "sites/sitemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Each of these names its repair in the log line that reportRepairFailure writes; the dialog title
// is the same for all three.
const QString environmentRepair = QStringLiteral("environment repair");
const QString sqliteRepair = QStringLiteral("SQLite repair");
const QString wordpressRepair = QStringLiteral("WordPress configuration repair");

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates the file only when nothing stands at the path: a file that appeared since the audit
// is never overwritten. 0 on success, else the errno of the failure.
int createExclusively(const QString &path, const QByteArray &content)
{
    // Empty content skips the write loop and leaves an empty file, which is how
    // createSQLiteDatabase uses this.
    const QByteArray encoded = QFile::encodeName(path);
    const int fd = ::open(encoded.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return errno;
    // One write may store fewer bytes than asked, so the loop goes on from the count reached so
    // far.
    qsizetype written = 0;
    while (written < content.size()) {
        const ssize_t n = ::write(fd, content.constData() + written, size_t(content.size() - written));
        // A signal interrupted the call before it wrote a byte, so the same chunk is tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // The error is kept before close and unlink, which may overwrite errno. A write of 0
            // bytes sets no errno and becomes EIO. The partial file is removed, or the next
            // attempt would stop at EEXIST.
            const int error = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(encoded.constData());
            return error;
        }
        written += n;
    }
    // Some file systems report a failed write only at close, so this result decides too.
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(encoded.constData());
        return error;
    }
    return 0;
}

// dotenv readers end an unquoted value at a blank or "#"; single quotes keep everything
// literally (no variable expansion), with the quote and the backslash escaped.
QString envValue(const QString &text)
{
    // A name such as my-shop passes unquoted, My Shop becomes 'My Shop', and an empty name becomes
    // ''.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9._-]+$"));
    if (plain.match(text).hasMatch())
        return text;
    QString escaped = text;
    // Backslashes go first; the other way round, the backslash added before a quote would be
    // doubled as well.
    escaped.replace(u'\\', QStringLiteral("\\\\")).replace(u'\'', QStringLiteral("\\'"));
    return u'\'' + escaped + u'\'';
}

QString copyFailure(const QFile &source, const QString &target)
{
    // exists() follows links and says no for a dangling one, so the link itself is tested too.
    if (QFileInfo::exists(target) || QFileInfo(target).isSymLink())
        return QStringLiteral("“%1” could not be copied because an item with the same name "
                              "already exists.")
            .arg(QFileInfo(source.fileName()).fileName());
    return source.errorString();
}

} // namespace

// Returns false in every case, so a repair can record, log and show its failure and end in one
// return statement.
bool SiteDoctor::reportRepairFailure(const QString &operation, const QString &message)
{
    setLastRepairError(message);
    FileLogger::shared().log(QStringLiteral("Site Doctor ") + operation
                             + QStringLiteral(" failed: ") + message);
    m_presenter.showError(QStringLiteral("Site Repair Failed"), message,
                          QStringLiteral("View Logs"));
    return false;
}

// Either copies the example or writes a two-line file. A file already at envPath fails the repair
// in both branches and keeps its content. The arguments are taken by value so that the coroutine
// owns them.
QCoro::Task<bool> SiteDoctor::repairEnvironmentFile(bool copyExample, QString examplePath,
                                                    QString envPath, Site site)
{
    if (copyExample) {
        QFile example(examplePath);
        if (!example.copy(envPath))
            co_return reportRepairFailure(environmentRepair, copyFailure(example, envPath));
    } else {
        const QByteArray content = (QStringLiteral("APP_NAME=") + envValue(site.name)
                                    + QStringLiteral("\nAPP_ENV=local\n"))
                                       .toUtf8();
        // Zero means created. EEXIST gets a message that names the folder; other codes get the
        // system's text.
        if (const int error = createExclusively(envPath, content))
            co_return reportRepairFailure(environmentRepair,
                                          error == EEXIST
                                              ? QStringLiteral("A .env file already exists in ")
                                                  + QFileInfo(envPath).path() + u'.'
                                              : systemError(error));
    }
    if (!QFileInfo::exists(envPath))
        co_return reportRepairFailure(environmentRepair,
                                      QStringLiteral("The .env file was not created."));
    // Only success clears the error of an earlier repair.
    setLastRepairError(std::nullopt);
    co_return true;
}

// The outcome of the artisan run is handed on as it is; this method neither sets nor clears the
// last repair error.
QCoro::Task<bool> SiteDoctor::generateApplicationKey(Site site)
{
    auto run = m_tools.runArtisan(LaravelToolsManager::splitArguments(QStringLiteral("key:generate")),
                                  site.path, site.phpVersion);
    co_return co_await std::move(run);
}

QCoro::Task<bool> SiteDoctor::installComposerDependencies(Site site)
{
    // Composer must not stop to ask a question here, hence --no-interaction.
    auto run = m_tools.runComposer({QStringLiteral("install"), QStringLiteral("--no-interaction")},
                                   site.path, site.phpVersion);
    co_return co_await std::move(run);
}

// An empty file is enough, since SQLite takes one as a new database. Missing parent folders are
// created first.
bool SiteDoctor::createSQLiteDatabase(const QString &databasePath)
{
    const QString folder = QFileInfo(databasePath).path();
    if (!QDir().mkpath(folder))
        return reportRepairFailure(sqliteRepair,
                                   QStringLiteral("The folder %1 could not be created.").arg(folder));
    // A database that appeared since the audit is what the repair wanted: it stays untouched.
    const int error = createExclusively(databasePath, {});
    // EEXIST counts as success, unlike in repairEnvironmentFile, and so does any other error when
    // a file stands at the path after all.
    if (error != 0 && error != EEXIST && !QFileInfo::exists(databasePath))
        return reportRepairFailure(sqliteRepair,
                                   QStringLiteral("The configured SQLite file was not created."));
    setLastRepairError(std::nullopt);
    return true;
}

bool SiteDoctor::copyWordPressConfiguration(const QString &samplePath, const QString &configPath)
{
    // QFile::copy refuses an existing target, so a configuration already in place is kept.
    QFile sample(samplePath);
    if (!sample.copy(configPath))
        return reportRepairFailure(wordpressRepair, copyFailure(sample, configPath));
    setLastRepairError(std::nullopt);
    return true;
}

QCoro::Task<bool> SiteDoctor::enableHTTPS(Site site)
{
    // The passed site may be out of date by now, so the current record with the same id is the one
    // changed.
    const QList<Site> &sites = m_sites.sites();
    const auto live = std::find_if(sites.cbegin(), sites.cend(),
                                   [&](const Site &s) { return s.id == site.id; });
    // A site removed in the meantime ends the repair with false and no message.
    if (live == sites.cend())
        co_return false;
    // Nothing suspends between the lookup and this call, so the iterator is still valid here.
    auto change = m_sites.setSecure(true, *live);
    co_return co_await std::move(change);
}
