// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "team/gitworktree.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class ConfigStore;
class SiteManager;

// The git worktrees of one site's repository: lists them, links an existing one as a site of
// its own at a branch sub-domain of the site, and creates a new branch worktree outside the
// project with an isolated Laravel environment (its own .env, SQLite database, worker ports
// and PHP pin) that it links the same way.
//
// Not shared: each worktree card makes its own. Main thread only; git, port probes and file
// work run on worker threads. One operation at a time (isWorking); a call made while one runs
// does nothing. Every outcome ends as a text in `message`; nothing is thrown to the caller.
class GitWorktreeManager final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool isWorking READ isWorking NOTIFY isWorkingChanged)

public:
    static inline const QString gitPath = QStringLiteral("/usr/bin/git");
    // The message of a refresh for a site whose folder lies in no git repository.
    static inline const QString notRepositoryMessage
        = QStringLiteral("This site is not a git repository.");
    static constexpr double gitTimeoutSeconds = 120;
    static constexpr int firstWorkerPort = 12000;
    static constexpr int lastWorkerPort = 12999;

    GitWorktreeManager(ConfigStore &config, SiteManager &sites, QObject *parent = nullptr);
    // With the shared settings and site registry.
    explicit GitWorktreeManager(QObject *parent = nullptr);

    const QList<GitWorktree> &entries() const { return m_entries; }
    // The resolved folders of the registry's sites: an entry among them is a site already.
    // entriesChanged follows a change of the registry too.
    QSet<QString> resolvedSitePaths() const;
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &message() const { return m_message; }

    QCoro::Task<void> refresh(Site site);
    // Links the worktree (taken from entries()) as a site under `parent`; its files stay as
    // they are.
    QCoro::Task<void> linkExisting(GitWorktree worktree, Site parent);
    // A new branch in a new folder under `parentFolder`, isolated and linked.
    QCoro::Task<void> create(Site parent, QString branch, QString parentFolder, bool cloneSQLite);

    // "<slug>-<8 hex digits of SHA-256 of the branch>.<parent name>".
    static QString branchSiteName(const QString &branch, const QString &parentName);

    // Runs git with hooks disabled in `directory`; standard output on success. Throws the
    // git failure as "Git: <standard error>", or the launch error. Any thread.
    static QString runGit(const QStringList &arguments, const QString &directory);
    static QList<GitWorktree> fetchWorktrees(const QString &repositoryFolder);
    // NUL-separated porcelain output (`worktree list --porcelain -z`).
    static QList<GitWorktree> listWorktrees(const QString &output);
    static std::optional<GitWorktree> parseWorktree(const QString &record);

    // VITE_PORT and REVERB_SERVER_PORT of the site's .env, when they are integers.
    static QList<int> readWorkerPorts(const Site &site);
    // The first two ports of 12000-12999 not in `used` that nothing listens on.
    static QList<int> pickWorkerPorts(const QSet<int> &used);
    // The git commands and the isolation of the new worktree. Throws the user's text.
    static void createWorktree(const QString &source, const QString &destination,
                               const QString &branch, const QString &branchDomain,
                               const QString &phpVersion, bool cloneSQLite,
                               const QList<int> &workerPorts);
    // The .env of a new worktree: the source lines without the forced keys, then the forced
    // settings appended in key order.
    static QString makeIsolatedEnvironment(const QString &source, const QString &branchDomain,
                                           int vitePort, int reverbPort);
    static const QStringList &forcedKeys();
    // Paths inside a new worktree that may not be symbolic links, parents first.
    static const QStringList &protectedPaths();

Q_SIGNALS:
    void entriesChanged();
    void isWorkingChanged();
    void messageChanged();

private:
    static QCoro::Task<QList<GitWorktree>> listInBackground(QString folder);
    void setEntries(const QList<GitWorktree> &entries);
    void setWorking(bool working);
    void setMessage(const std::optional<QString> &message);
    // Adds the folder as a linked site named `siteName`; the failure text, or none when linked
    // and saved (the rescan is the caller's).
    std::optional<QString> saveLink(const QString &folder, const QString &siteName,
                                    const QString &phpVersion, const QString &saveFailure);

    ConfigStore &m_config;
    SiteManager &m_sites;
    QList<GitWorktree> m_entries;
    bool m_isWorking = false;
    std::optional<QString> m_message;
};
