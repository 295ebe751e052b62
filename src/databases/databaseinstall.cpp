// SPDX-License-Identifier: GPL-3.0-or-later
// Installation through the package route, with the bottle download as the fallback.
#include "databases/databaseerror.h"
#include "databases/databasemanager.h"

#include "core/filelogger.h"
#include "core/processrunner.h"
#include "provisioning/binarydownloadmanager.h"

#include <QFileInfo>
#include <QFuture>
#include <QPointer>
#include <QRegularExpression>
#include <QtConcurrent>

#include <QCoroFuture>

namespace {

// Takes a database service from an install request to a started server. install() picks a formula,
// maps it to a package of the configured route and awaits runPackageInstall(); if the command
// exits with a failure, or the route offers no package, kinds outside requiresPackageRoute() go on
// to installBottle(). Both ways of succeeding meet in startAfterInstall(), which launches the
// service and runs a discovery. The stages are coroutines that share the kind's installing flag,
// status text and error text. The manager can be destroyed while one waits, so a QPointer is
// checked before members are touched again.
constexpr qsizetype packageFailureDetailLength = 300;
// Cuts only the bottle error that follows a failed package run; a download tried without such a
// run shows its error in full.
constexpr qsizetype fallbackFailureDetailLength = 120;

// These kinds never reach installBottle(): install() ends with an error for them when the route is
// missing, has no package or fails.
bool requiresPackageRoute(DatabaseKind kind)
{
    return kind == DatabaseKind::mysql || kind == DatabaseKind::postgresql
        || kind == DatabaseKind::mariadb;
}

// The formulae with a version choice, in the order the picker lists them.
const QList<QPair<DatabaseKind, QPair<QString, QString>>> &versionChoices()
{
    // The first row of a kind is its default, because effectiveDefaultFormula() takes the first
    // choice left. MariaDB is listed as a choice of the mysql kind; DatabaseKind::mariadb itself
    // has no row and gets its formula from defaultFormula().
    static const QList<QPair<DatabaseKind, QPair<QString, QString>>> table = {
        {DatabaseKind::mysql, {QStringLiteral("mysql"), QStringLiteral("MySQL 8.4 (Default)")}},
        {DatabaseKind::mysql, {QStringLiteral("mysql@8.0"), QStringLiteral("MySQL 8.0 LTS")}},
        {DatabaseKind::mysql, {QStringLiteral("mariadb"), QStringLiteral("MariaDB 11.4")}},
        {DatabaseKind::postgresql,
         {QStringLiteral("postgresql@16"), QStringLiteral("PostgreSQL 16 (Default)")}},
        {DatabaseKind::postgresql,
         {QStringLiteral("postgresql@15"), QStringLiteral("PostgreSQL 15")}},
        {DatabaseKind::postgresql,
         {QStringLiteral("postgresql@14"), QStringLiteral("PostgreSQL 14")}},
        {DatabaseKind::redis, {QStringLiteral("redis"), QStringLiteral("Redis 7.2 (Default)")}},
    };
    return table;
}

// The versioned PostgreSQL packages a distribution may carry; only some are available.
QStringList postgresqlPackages()
{
    // Each name must equal what packageFor() builds on apt, "postgresql@15" giving
    // "postgresql-15". A version in versionChoices() but not here is never asked about, so
    // formulaOptions() would hide it once an answer is stored.
    return {QStringLiteral("postgresql-16"), QStringLiteral("postgresql-15"),
            QStringLiteral("postgresql-14")};
}

// "pkg:\n  Installed: ...\n  Candidate: 1.2" blocks; "(none)" means not installable.
QSet<QString> availableFromPolicy(const QString &policy)
{
    QSet<QString> available;
    // The package whose block is being read. It is empty before the first header and again after a
    // Candidate line, so the rest of that block is passed over.
    QString current;
    const QStringList lines = policy.split(u'\n');
    for (const QString &line : lines) {
        // Only unindented lines count as headers: "postgresql-16:" makes "postgresql-16" current,
        // while an indented heading inside a block does not replace it.
        if (!line.startsWith(u' ') && line.endsWith(u':')) {
            current = line.chopped(1).trimmed();
        } else if (const QString trimmed = line.trimmed();
                   !current.isEmpty() && trimmed.startsWith(u"Candidate:")) {
            // A package that gets no block at all is missing from the result just like one marked
            // "(none)".
            if (!trimmed.contains(u"(none)"))
                available.insert(current);
            current.clear();
        }
    }
    return available;
}

} // namespace

// The last resort for kinds without version choices, and for kinds whose choices were all filtered
// out.
QString DatabaseManager::defaultFormula(DatabaseKind kind)
{
    switch (kind) {
    case DatabaseKind::mysql:
        return QStringLiteral("mysql");
    case DatabaseKind::mariadb:
        return QStringLiteral("mariadb");
    case DatabaseKind::postgresql:
        return QStringLiteral("postgresql@16");
    case DatabaseKind::redis:
        return QStringLiteral("redis");
    case DatabaseKind::meilisearch:
        return QStringLiteral("meilisearch");
    case DatabaseKind::minio:
        return QStringLiteral("minio");
    case DatabaseKind::typesense:
        return QStringLiteral("typesense/tap/typesense-server");
    case DatabaseKind::reverb:
        // The empty string is a valid answer here: packageFor() turns it into no package.
        return {};
    }
    return {};
}

QString DatabaseManager::homebrewInstallCommand()
{
    return QStringLiteral("/bin/bash -c \"$(curl -fsSL "
                          "https://raw.githubusercontent.com/Homebrew/install/HEAD/install.sh)\"");
}

// Looks at files and runs nothing, so true does not promise that an install will succeed. For a
// command that begins "/usr/bin/pkexec", "/usr/bin/apt-get" both programs are tested; pkexec with
// nothing after it is refused.
bool DatabaseManager::isPackageRouteAvailable() const
{
    // Has to come first, since constFirst() needs a list with an entry.
    if (m_route.command.isEmpty())
        return false;
    // A bare program name is refused because QFileInfo would resolve it against the working
    // directory, not against PATH.
    const auto executable = [](const QString &path) {
        const QFileInfo info(path);
        return info.isAbsolute() && info.isFile() && info.isExecutable();
    };
    // Through the administrator prompt both the prompt and the package manager must be there.
    if (QFileInfo(m_route.command.constFirst()).fileName() == u"pkexec")
        return executable(m_route.command.constFirst()) && m_route.command.size() > 1
            && executable(m_route.command.at(1));
    return executable(m_route.command.constFirst());
}

std::optional<QString> DatabaseManager::packageFor(const QString &formula) const
{
    if (formula.isEmpty())
        return std::nullopt;
    // Homebrew takes formula names as they stand, versions and tap prefixes included, so an
    // unknown name is passed on as well.
    if (m_route.name == u"Homebrew")
        return formula;
    // A route that is neither Homebrew nor dnf gets the Debian names below.
    const bool dnf = m_route.name == u"dnf";
    if (formula == u"mysql" || formula.startsWith(u"mysql@") || formula == u"mariadb")
        return QStringLiteral("mariadb-server");
    // On apt "postgresql@16" captures "16" and becomes "postgresql-16"; dnf gets
    // "postgresql-server" whatever the number. Plain "postgresql" does not match and ends up
    // without a package.
    static const QRegularExpression postgres(QStringLiteral("^postgresql@(\\d+)$"));
    if (const QRegularExpressionMatch match = postgres.match(formula); match.hasMatch())
        return dnf ? QStringLiteral("postgresql-server")
                   : QStringLiteral("postgresql-") + match.captured(1);
    if (formula == u"redis")
        return dnf ? QStringLiteral("redis") : QStringLiteral("redis-server");
    // Typesense, Meilisearch and MinIO come from their own downloads.
    return std::nullopt;
}

QMap<DatabaseKind, QList<QPair<QString, QString>>> DatabaseManager::formulaOptions() const
{
    QMap<DatabaseKind, QList<QPair<QString, QString>>> options;
    const bool homebrew = m_route.name == u"Homebrew";
    // Packages already offered, over all kinds. Of the three MySQL rows only the first stays on a
    // distribution, as formula "mysql" with the label "mariadb-server (Default)".
    QSet<QString> listed;
    for (const auto &[kind, choice] : versionChoices()) {
        if (homebrew) {
            options[kind].append(choice);
            continue;
        }
        // The distribution names its own packages: one choice per package it can install,
        // labelled with what really gets installed.
        const std::optional<QString> package = packageFor(choice.first);
        if (!package || listed.contains(*package))
            continue;
        // Until the distribution has been asked there is no set to compare with, and each
        // PostgreSQL version is offered.
        if (m_availablePackages && package->startsWith(u"postgresql-")
            && !m_availablePackages->contains(*package))
            continue;
        listed.insert(*package);
        // Must be read before options[kind] below, which creates the entry. If apt carries only
        // versions 15 and 14, "postgresql-15" is the first to get through and takes the default
        // label.
        const bool first = !options.contains(kind);
        options[kind].append({choice.first, *package + (first ? QStringLiteral(" (Default)")
                                                              : QString())});
    }
    return options;
}

QString DatabaseManager::effectiveDefaultFormula(DatabaseKind kind) const
{
    // value() gives an empty list for a kind without choices. With the first choice filtered out
    // the next one counts, so an apt system without version 16 but with 15 answers
    // "postgresql@15".
    const QList<QPair<QString, QString>> choices = formulaOptions().value(kind);
    return choices.isEmpty() ? defaultFormula(kind) : choices.constFirst().first;
}

QCoro::Task<void> DatabaseManager::refreshPackageAvailability()
{
    // Other routes store no answer, and formulaOptions() does not filter without one.
    if (m_route.name != u"apt")
        co_return;
    const QString aptCache = system(QStringLiteral("/usr/bin/apt-cache"));
    if (!QFileInfo(aptCache).isExecutable())
        co_return;
    QPointer<DatabaseManager> self(this);
    // The worker gets a copy of the path and nothing of the manager, which may be gone before the
    // process ends.
    QFuture<std::optional<QSet<QString>>> asking = QtConcurrent::run([aptCache] {
        try {
            const ProcessResult result = ProcessRunner::run(
                aptCache, QStringList {QStringLiteral("policy")} + postgresqlPackages(), {},
                QString(), 30.0);
            return std::optional<QSet<QString>>(availableFromPolicy(result.stdOut));
        } catch (const ProcessLaunchError &) {
            // No answer is different from an empty one: none leaves the earlier result in place,
            // while an empty set would hide the versioned PostgreSQL packages.
            return std::optional<QSet<QString>>();
        }
    });
    const std::optional<QSet<QString>> available = co_await asking;
    // An unchanged answer is not announced, so repeated calls do not make the views redraw.
    if (self && available && available != self->m_availablePackages) {
        self->m_availablePackages = available;
        self->announce(&DatabaseManager::installationStatusChanged);
    }
}

// Also supplies the advice in the error text of runPackageInstall(). On apt "postgresql@16" gives
// "sudo apt-get install -y postgresql-16"; a formula without a package gives an empty string.
QString DatabaseManager::manualInstallCommand(const QString &formula) const
{
    const std::optional<QString> package = packageFor(formula);
    if (!package)
        return {};
    if (m_route.name == u"Homebrew")
        return QStringLiteral("brew install ") + *package;
    if (m_route.name == u"dnf")
        return QStringLiteral("sudo dnf install -y ") + *package;
    return QStringLiteral("sudo apt-get install -y ") + *package;
}

QString DatabaseManager::installHint(DatabaseKind kind) const
{
    if (m_route.name == u"Homebrew")
        return QStringLiteral("Install via Homebrew ('brew install ")
            + DatabaseKinds::lowercaseName(kind) + QStringLiteral("')");
    if (const std::optional<QString> package = packageFor(defaultFormula(kind))) {
        const QString tool = m_route.name == u"dnf" ? QStringLiteral("dnf install ")
                                                    : QStringLiteral("apt-get install ");
        return QStringLiteral("Install via ") + m_route.name + QStringLiteral(" ('") + tool
            + *package + QStringLiteral("')");
    }
    // Reached on a distribution route by kinds whose default formula has no package there, such as
    // MinIO or Typesense.
    return QStringLiteral("Install it from the Databases pane");
}

QCoro::Task<void> DatabaseManager::install(DatabaseKind kind, std::optional<QString> formula)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    // A second request for the same kind is dropped while the first one runs, so two installs
    // never write the same texts.
    if (m_installing.contains(name))
        co_return;
    // Refused before the installing flag is set, so there is nothing to undo.
    if (kind == DatabaseKind::reverb) {
        setError(kind, QStringLiteral("Reverb is a Laravel project dependency, not a package "
                                      "service. Choose a project and use Install Laravel "
                                      "Reverb."));
        co_return;
    }
    const bool routeAvailable = isPackageRouteAvailable();
    if (requiresPackageRoute(kind) && !routeAvailable) {
        setError(kind, QStringLiteral("Installing ") + name
                           + QStringLiteral(" requires Homebrew. Open a terminal and install "
                                            "Homebrew from https://brew.sh, then retry Install "
                                            "via Homebrew. Existing databases are unchanged."));
        setStatus(name, std::nullopt);
        co_return;
    }
    // From here on each path that ends the install has to clear this flag, or later calls for the
    // kind return at the check above.
    setInstalling(name, true);
    setError(kind, std::nullopt);
    // Asked only when the caller named no formula and no answer is stored yet; an explicit version
    // is tried as given.
    if (!formula && kind == DatabaseKind::postgresql && !m_availablePackages) {
        // Which PostgreSQL the distribution carries decides the default.
        QCoro::Task<void> asking = refreshPackageAvailability();
        co_await std::move(asking);
        if (!self)
            co_return;
    }
    // Has to follow the availability query, whose result decides which choice comes first.
    const QString chosen = formula.value_or(effectiveDefaultFormula(kind));
    // Without a usable route the package stays none even where packageFor() could name one. That
    // sends Redis, for example, to the download at the end.
    const std::optional<QString> package
        = routeAvailable ? packageFor(chosen) : std::optional<QString>();

    // The route itself is usable here but cannot name a package, as with plain "postgresql" on
    // apt.
    if (!package && requiresPackageRoute(kind)) {
        setError(kind, m_route.name + QStringLiteral(" has no package for ") + chosen + u'.');
        setInstalling(name, false);
        co_return;
    }
    if (package) {
        QCoro::Task<bool> packaged = runPackageInstall(kind, chosen, *package);
        // True means the install is finished, whether the service was started or a launch failure
        // was already reported. The await stands on the left so that self is tested after it.
        if (co_await std::move(packaged) || !self)
            co_return;
        // A failed run of the route: only the servers without a bottle stop here.
        if (requiresPackageRoute(kind))
            co_return;
        logDebug(QStringLiteral("⚠️ ") + m_route.name + QStringLiteral(" install failed for ")
                 + name + QStringLiteral(", attempting direct standalone bottle fallback..."));
        setStatus(name, QStringLiteral("⏳ ") + m_route.name
                            + QStringLiteral(" install failed. Downloading standalone ") + name
                            + QStringLiteral("..."));
        // The last argument changes only the wording and length of a failure message, not the
        // download.
        QCoro::Task<void> bottle = installBottle(kind, chosen, true);
        co_await std::move(bottle);
        co_return;
    }
    // Both branches lead to the same download and differ in the reason they give: Redis without
    // any route takes the first, Typesense on apt the second.
    if (!routeAvailable) {
        setStatus(name, QStringLiteral("⏳ Homebrew not found. Downloading standalone ") + chosen
                            + QStringLiteral(" package..."));
        logDebug(QStringLiteral("Homebrew missing. Downloading standalone package for ") + chosen
                 + QStringLiteral("..."));
    } else {
        setStatus(name, QStringLiteral("⏳ Downloading standalone ") + chosen
                            + QStringLiteral(" package..."));
        logDebug(m_route.name + QStringLiteral(" has no package for ") + chosen
                 + QStringLiteral(". Downloading the standalone package..."));
    }
    QCoro::Task<void> bottle = installBottle(kind, chosen, false);
    co_await std::move(bottle);
}

// True when the route installed the package (the service was then started); false when it
// failed, with the error stored for the kinds that have no other way.
QCoro::Task<bool> DatabaseManager::runPackageInstall(DatabaseKind kind, QString formula,
                                                     QString package)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    // Copied so that messages after the await still name the route that ran, even if
    // setPackageRoute() has replaced it.
    const QString route = m_route.name;
    setStatus(name, QStringLiteral("⏳ Installing ") + package + QStringLiteral(" via ") + route
                        + QStringLiteral("... Please wait (1-2 mins)"));
    logDebug(QStringLiteral("Installing ") + name + QStringLiteral(" via ") + route
             + QStringLiteral(" (") + package + QStringLiteral(")..."));
    QMap<QString, QString> environment;
    // The debconf setting for an install without questions; it is handed over whatever the route.
    environment.insert(QStringLiteral("DEBIAN_FRONTEND"), QStringLiteral("noninteractive"));
    ProcessResult result;
    // Carried out of the try block because co_await is not allowed in a catch handler, and the
    // failure path awaits a discovery.
    std::optional<QString> launchFailure;
    try {
        // The first entry is the program and the rest are arguments, with the package last:
        // "/usr/bin/pkexec", "/usr/bin/apt-get", "install", "-y" and package "redis-server" run
        // pkexec on apt-get install -y redis-server.
        QCoro::Task<ProcessResult> run
            = ProcessRunner::runAsync(m_route.command.constFirst(),
                                      m_route.command.mid(1) + QStringList {package}, environment);
        result = co_await std::move(run);
    } catch (const ProcessLaunchError &error) {
        launchFailure = error.message();
    }
    // Nothing is left to publish to; true makes install() stop as well.
    if (!self)
        co_return true;
    // A command that could not even be started ends the install for each kind, without a bottle
    // attempt. The error is stored here, and true keeps install() from going on.
    if (launchFailure) {
        setError(kind, launchFailure);
        setStatus(name, std::nullopt);
        setInstalling(name, false);
        QCoro::Task<void> discovery = discoverServices();
        co_await std::move(discovery);
        co_return true;
    }
    logDebug(route + QStringLiteral(" install output for ") + name + QStringLiteral(": ")
             + result.stdOut);
    if (result.exitCode == 0) {
        logDebug(QStringLiteral("✅ Successfully installed ") + name + QStringLiteral(" via ")
                 + route + u'!');
        setStatus(name, QStringLiteral("✅ Successfully installed ") + name
                            + QStringLiteral("! Starting daemon..."));
        // Cleared before the start, so the kind no longer counts as installing while its server
        // comes up. The status text stays until startAfterInstall() removes it.
        setInstalling(name, false);
        QCoro::Task<void> starting = startAfterInstall(kind);
        co_await std::move(starting);
        co_return true;
    }
    // Leaves the installing flag set and stores no error, because install() continues the same run
    // with the bottle.
    if (!requiresPackageRoute(kind))
        co_return false;
    // Standard output stands in when the error stream is blank, so a tool that reports its failure
    // there still gets a detail into the message.
    const QString detail = (result.stdErr.trimmed().isEmpty() ? result.stdOut : result.stdErr)
                               .trimmed();
    // Homebrew has its own check-up to suggest first.
    const QString advice = route == u"Homebrew"
        ? QStringLiteral("brew doctor and ") + manualInstallCommand(formula)
        : manualInstallCommand(formula);
    setError(kind, route + QStringLiteral(" could not install ") + package
                       + QStringLiteral(". Run ") + advice
                       + QStringLiteral(" in a terminal, then retry. ")
                       + detail.left(packageFailureDetailLength));
    setStatus(name, std::nullopt);
    setInstalling(name, false);
    co_return false;
}

// The formula is taken by value so that the coroutine frame keeps its own copy across the awaits.
// Either outcome clears the installing flag, which install() left set.
QCoro::Task<void> DatabaseManager::installBottle(DatabaseKind kind, QString formula,
                                                 bool afterPackageRun)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    std::optional<QString> failure;
    try {
        QCoro::Task<void> download = m_downloads.downloadAndInstall(formula);
        co_await std::move(download);
    } catch (const std::exception &error) {
        failure = DatabaseErrors::describe(error);
    }
    if (!self)
        co_return;
    if (!failure) {
        logDebug(QStringLiteral("✅ Successfully downloaded standalone bottle for ") + formula
                 + u'!');
        setStatus(name, QStringLiteral("✅ Standalone package installed! Starting ") + name
                            + QStringLiteral("..."));
        setInstalling(name, false);
        QCoro::Task<void> starting = startAfterInstall(kind);
        co_await std::move(starting);
        co_return;
    }
    if (afterPackageRun) {
        logDebug(QStringLiteral("❌ Fallback also failed: ") + *failure);
        setError(kind, QStringLiteral("Install failed: ") + failure->left(fallbackFailureDetailLength));
    } else {
        logDebug(QStringLiteral("❌ Standalone package download failed: ") + *failure);
        setError(kind, QStringLiteral("Download failed: ") + *failure);
    }
    setStatus(name, std::nullopt);
    setInstalling(name, false);
    QCoro::Task<void> discovery = discoverServices();
    co_await std::move(discovery);
}

// A server that fails to start does not undo the install: the failure becomes the kind's error
// text, and the package stays.
QCoro::Task<void> DatabaseManager::startAfterInstall(DatabaseKind kind)
{
    QPointer<DatabaseManager> self(this);
    const QString name = DatabaseKinds::displayName(kind);
    // What the package put on the machine is found afresh.
    forgetInstallation(kind);
    std::optional<QString> failure;
    try {
        QCoro::Task<void> launch = launchService(kind);
        co_await std::move(launch);
    } catch (const std::exception &error) {
        failure = DatabaseErrors::describe(error);
    }
    if (!self)
        co_return;
    if (failure)
        setError(kind, failure);
    // Removes the "Starting" text after a failed launch too; otherwise it would stay beside the
    // error.
    setStatus(name, std::nullopt);
    // Also needed after a failed launch, because forgetInstallation() has cleared the installed
    // mark and program path that discovery fills in again.
    QCoro::Task<void> discovery = discoverServices();
    co_await std::move(discovery);
}
