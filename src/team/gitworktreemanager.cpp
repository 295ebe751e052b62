// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/gitworktreemanager.h"

#include "core/configstore.h"
#include "core/processrunner.h"
#include "sitecare/migrationerror.h"
#include "sitecare/sitemigrationmanager.h"
#include "sites/sitemanager.h"
#include "team/teambackground.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QTextBoundaryFinder>

// Lists the git worktrees of a site's repository and links one of them as a site of its own. Both
// jobs are coroutines that hand the git call to a background task, then change the members and
// emit their signals once it returns. They share one working flag: a second call made while either
// runs returns at once without a message. Errors end up as text in the message. A change in the
// site registry is passed on as entriesChanged, since it alters which worktrees count as linked
// even when the list itself stays the same.
GitWorktreeManager::GitWorktreeManager(ConfigStore &config, SiteManager &sites, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_sites(sites)
{
    connect(&m_sites, &SiteManager::sitesChanged, this, &GitWorktreeManager::entriesChanged);
}

// Folders of the registered sites in the form linkExisting gives its destination, so a worktree's
// path has to go through SiteManager::resolvedPath too before it is looked up here.
QSet<QString> GitWorktreeManager::resolvedSitePaths() const
{
    QSet<QString> paths;
    for (const Site &site : m_sites.sites())
        paths.insert(SiteManager::resolvedPath(site.path));
    return paths;
}

GitWorktreeManager::GitWorktreeManager(QObject *parent)
    : GitWorktreeManager(ConfigStore::shared(), SiteManager::shared(), parent)
{ }

void GitWorktreeManager::setEntries(const QList<GitWorktree> &entries)
{
    // A refresh that finds the same worktrees in the same order emits nothing.
    if (entries == m_entries)
        return;
    m_entries = entries;
    Q_EMIT entriesChanged();
}

void GitWorktreeManager::setWorking(bool working)
{
    if (working == m_isWorking)
        return;
    m_isWorking = working;
    Q_EMIT isWorkingChanged();
}

void GitWorktreeManager::setMessage(const std::optional<QString> &message)
{
    if (message == m_message)
        return;
    m_message = message;
    Q_EMIT messageChanged();
}

// Builds a site name from a branch: "feature/Login" under the parent "shop" becomes
// "feature-login-", eight hex digits and ".shop". Each character other than an ASCII letter or
// digit turns into one dash.
QString GitWorktreeManager::branchSiteName(const QString &branch, const QString &parentName)
{
    // Characters as a reader counts them: an accented letter or a CR-LF pair is one.
    const QString lower = branch.toLower();
    QString slug;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, lower);
    qsizetype start = 0;
    int count = 0;
    // The cut at 32 comes before the dashes are trimmed, so a slug may end up shorter. With the
    // dash and the eight digits, the part before the parent's name has at most 41 characters.
    while (count < 32) {
        const qsizetype end = graphemes.toNextBoundary();
        if (end < 0)
            break;
        const QStringView character = QStringView(lower).mid(start, end - start);
        const QChar c = character.front();
        const bool plain = character.size() == 1 && c.unicode() < 128
            && (c.isDigit() || (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'));
        slug += plain ? c : QChar(u'-');
        start = end;
        ++count;
    }
    while (slug.startsWith(u'-'))
        slug.remove(0, 1);
    while (slug.endsWith(u'-'))
        slug.chop(1);
    // A name without a single ASCII letter or digit leaves only dashes, which the trimming has
    // just removed.
    if (slug.isEmpty())
        slug = QStringLiteral("branch");
    // The hash is taken from the branch as given, not from the lowered slug. It keeps apart
    // branches whose slugs are equal, such as "a/b" and "a-b", or "Fix" and "fix".
    const QByteArray digest = QCryptographicHash::hash(branch.toUtf8(), QCryptographicHash::Sha256);
    return slug + u'-' + QString::fromLatin1(digest.left(4).toHex()) + u'.' + parentName;
}

QString GitWorktreeManager::runGit(const QStringList &arguments, const QString &directory)
{
    // Blocks until git ends, so callers belong on a background task. The hooks path is overridden
    // to keep the repository's own hooks from running.
    const ProcessResult result = ProcessRunner::run(
        gitPath,
        QStringList {QStringLiteral("-c"), QStringLiteral("core.hooksPath=/dev/null"),
                     QStringLiteral("-C"), directory}
            + arguments,
        {}, {}, gitTimeoutSeconds, ProcessRunner::defaultMaxOutputBytes);
    if (result.exitCode != 0)
        throw MigrationError::invalid(QStringLiteral("Git: ") + result.stdErr.trimmed());
    return result.stdOut;
}

QList<GitWorktree> GitWorktreeManager::fetchWorktrees(const QString &repositoryFolder)
{
    // With -z each line ends in a NUL instead of a line break, so a folder name that contains a
    // line break stays whole.
    return listWorktrees(runGit({QStringLiteral("worktree"), QStringLiteral("list"),
                                 QStringLiteral("--porcelain"), QStringLiteral("-z")},
                                repositoryFolder));
}

QList<GitWorktree> GitWorktreeManager::listWorktrees(const QString &output)
{
    QList<GitWorktree> worktrees;
    // An empty line closes each record, which makes two NULs in a row the separator. The empty
    // piece after the last one has no path and is dropped.
    for (const QString &record : output.split(QString(2, QChar(u'\0')))) {
        if (std::optional<GitWorktree> worktree = parseWorktree(record))
            worktrees.append(*worktree);
    }
    return worktrees;
}

std::optional<GitWorktree> GitWorktreeManager::parseWorktree(const QString &record)
{
    const QStringList lines = record.split(QChar(u'\0'));
    std::optional<QString> path;
    std::optional<QString> branch;
    bool unavailable = false;
    for (const QString &line : lines) {
        // The offsets are the lengths of the prefixes, 9 and 18: "branch refs/heads/feature/a"
        // gives "feature/a".
        if (!path && line.startsWith(QStringLiteral("worktree ")))
            path = line.mid(9);
        else if (!branch && line.startsWith(QStringLiteral("branch refs/heads/")))
            branch = line.mid(18);
        // "prunable" may be followed by a reason on the same line, hence the prefix match.
        if (line == QStringLiteral("bare") || line.startsWith(QStringLiteral("prunable")))
            unavailable = true;
    }
    if (!path)
        return std::nullopt;
    return GitWorktree {*path, branch.value_or(GitWorktree::detachedHead), unavailable};
}

QCoro::Task<QList<GitWorktree>> GitWorktreeManager::listInBackground(QString folder)
{
    // Built in statements of their own: GCC 12 destroys the captures of a lambda written inside
    // a co_await expression twice.
    std::function<QList<GitWorktree>()> work = [folder] {
        try {
            return fetchWorktrees(folder);
        } catch (const MigrationError &) {
            // Git looks for a `.git` folder or file in the folder and its parents; without one
            // its own error is only noise.
            QDir dir(folder);
            while (!dir.exists(QStringLiteral(".git"))) {
                // cdUp fails at the root: no folder on the way up had a `.git`. Where one is
                // found, git's own error is rethrown below.
                if (!dir.cdUp())
                    throw MigrationError::invalid(notRepositoryMessage);
            }
            throw;
        }
    };
    QCoro::Task<QList<GitWorktree>> task = inBackground(std::move(work));
    co_return co_await std::move(task);
}

// The site is taken by value, as a coroutine's reference parameters could dangle after the first
// suspension.
QCoro::Task<void> GitWorktreeManager::refresh(Site site)
{
    if (m_isWorking)
        co_return;
    setWorking(true);
    // git may outlast this manager (the application quitting).
    const QPointer<GitWorktreeManager> self(this);
    const QString folder = site.path;
    QList<GitWorktree> listed;
    std::optional<QString> failure;
    try {
        QCoro::Task<QList<GitWorktree>> listing = listInBackground(folder);
        listed = co_await std::move(listing);
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    // A failure empties the list, and a success clears an earlier message. The flag drops last, so
    // listeners to isWorkingChanged already see the result.
    setEntries(failure ? QList<GitWorktree>() : listed);
    setMessage(failure);
    setWorking(false);
}

// Returns nothing on success, otherwise the text to show. If the save fails, the copy in `kept` is
// put back so that memory does not hold a link the disk lacks.
std::optional<QString> GitWorktreeManager::saveLink(const QString &folder, const QString &siteName,
                                                    const QString &phpVersion,
                                                    const QString &saveFailure)
{
    MigrationCandidate candidate;
    candidate.path = folder;
    candidate.settings = ImportedSiteSettings {siteName, phpVersion, {}};
    const AppConfig kept = m_config.config();
    AppConfig updated;
    try {
        updated = SiteMigrationManager::configAddingLinks({candidate}, kept, m_sites.sites());
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    }
    m_config.setConfig(updated);
    if (!m_config.save()) {
        m_config.setConfig(kept);
        return saveFailure;
    }
    return std::nullopt;
}

QCoro::Task<void> GitWorktreeManager::linkExisting(GitWorktree worktree, Site parent)
{
    if (m_isWorking)
        co_return;
    setWorking(true);
    // git and the scan may outlast this manager (the application quitting).
    const QPointer<GitWorktreeManager> self(this);
    const QString folder = parent.path;
    QList<GitWorktree> fresh;
    std::optional<QString> listFailure;
    try {
        QCoro::Task<QList<GitWorktree>> listing = listInBackground(folder);
        fresh = co_await std::move(listing);
    } catch (const std::exception &error) {
        listFailure = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;
    if (listFailure) {
        setMessage(listFailure);
        setWorking(false);
        co_return;
    }
    // The comparison covers path, branch and availability, so a worktree that switched branches
    // since it was listed is refused as well.
    if (!fresh.contains(worktree) || worktree.unavailable) {
        setMessage(QStringLiteral("This worktree changed. Refresh before linking."));
        setWorking(false);
        co_return;
    }
    const QString destination = SiteManager::resolvedPath(worktree.path);
    // Detached worktrees share one label, so the folder's name tells them apart: "/work/shop-fix"
    // gives "detached-shop-fix".
    const QString label = worktree.branch == GitWorktree::detachedHead
        ? QStringLiteral("detached-") + QFileInfo(destination).fileName()
        : worktree.branch;
    const QString siteName = branchSiteName(label, parent.name);
    // A PHP version pinned in the worktree wins over the parent's.
    const PhpVersion php = SiteManager::readPhpPin(destination).value_or(parent.phpVersion);
    if (std::optional<QString> failure
        = saveLink(destination, siteName, php.toString(),
                   QStringLiteral("The worktree link could not be saved."))) {
        setMessage(failure);
        setWorking(false);
        co_return;
    }
    // The link is already in the configuration when the scan starts.
    QCoro::Task<void> scan = m_sites.scanAndServe();
    co_await std::move(scan);
    if (!self)
        co_return;
    setMessage(QStringLiteral("Linked existing worktree. Its database, environment, and worker "
                              "ports were preserved. Review them before starting."));
    setWorking(false);
}
