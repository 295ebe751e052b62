// SPDX-License-Identifier: GPL-3.0-or-later
// The commands that show the sites, their logs and the stack's state without starting anything.
#include "cli/calvoracli.h"

#include "cli/clioutput.h"
#include "cli/companionlibrary.h"
#include "cli/filemanagercall.h"
#include "cli/prettyjson.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/defaultphpversion.h"
#include "core/filelogger.h"
#include "core/hostname.h"
#include "core/site.h"
#include "core/stackdaemons.h"
#include "sites/servingrecord.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QStandardPaths>
#include <QUrl>

#include <algorithm>

namespace {

constexpr int showItemsTimeoutMs = 10'000;

QString sitesFolder()
{
    const QString webroot = ConfigStore::shared().config().webroot;
    if (webroot == u"~")
        return QDir::homePath();
    if (webroot.startsWith(QStringLiteral("~/")))
        return QDir::homePath() + webroot.mid(1);
    return webroot;
}

QString sitePath(const QString &name)
{
    return QDir::cleanPath(sitesFolder()) + u'/' + name;
}

// A site is a folder of the sites folder, so its name is one entry's name: never a path that
// could lead above or below it.
bool isSiteName(const QString &name)
{
    return !name.isEmpty() && name != u"." && name != u".." && !name.contains(u'/')
        && !name.contains(QChar(u'\0'));
}

std::optional<QString> checkedSitePath(const std::optional<QString> &name, const QString &usage)
{
    if (!name) {
        CliOutput::error(usage);
        return std::nullopt;
    }
    if (!isSiteName(*name)) {
        CliOutput::error(QStringLiteral("'") + FileLogger::printable(*name)
                         + QStringLiteral("' is not a site name: a site is a folder directly in ")
                         + FileLogger::printable(QDir::cleanPath(sitesFolder())) + u'\n');
        return std::nullopt;
    }
    const QString path = sitePath(*name);
    if (!QFileInfo::exists(path)) {
        CliOutput::error(QStringLiteral("Site '") + FileLogger::printable(*name)
                         + QStringLiteral("' not found at ") + FileLogger::printable(path) + u'\n');
        return std::nullopt;
    }
    return path;
}

// Calvora's own daemon, found through the pid file it keeps; another program of the same name
// (a distribution's service, another user's, one that took the number since) does not count.
bool ownDaemonRunning(const OwnProcesses::PidFile &pidFile)
{
    return OwnProcesses::running(pidFile).has_value();
}

// A pool as its files name it: "<version>" or "<version>-xdebug" for the debugger pool.
struct PoolName
{
    PhpVersion version;
    bool debugger = false;

    static std::optional<PoolName> parse(QStringView name)
    {
        const QString debuggerSuffix = StackDaemons::poolSuffix(true);
        const bool debugger = name.endsWith(debuggerSuffix);
        if (debugger)
            name.chop(debuggerSuffix.size());
        const std::optional<PhpVersion> version = PhpVersion::fromText(name);
        if (!version)
            return std::nullopt;
        return PoolName {*version, debugger};
    }
};

// The pool a site's server block passes its PHP requests to, by the socket's file name; none
// when there is no block or it names no pool.
std::optional<PoolName> poolOfBlock(const QString &name)
{
    QFile block(ConfigStore::shared().nginxSitesDir() + u'/' + name + QStringLiteral(".conf"));
    if (!block.open(QIODevice::ReadOnly))
        return std::nullopt;
    static const QByteArray pass = "fastcgi_pass \"unix:";
    for (const QByteArray &line : block.read(1024 * 1024).split('\n')) {
        const qsizetype at = line.indexOf(pass);
        const qsizetype end = line.lastIndexOf(".sock\"");
        if (at < 0 || end < at)
            continue;
        const QByteArray socket = line.mid(at + pass.size(), end - at - pass.size());
        return PoolName::parse(QString::fromUtf8(socket.mid(socket.lastIndexOf('/') + 1)));
    }
    return std::nullopt;
}

bool poolRunning(PoolName pool)
{
    return ownDaemonRunning(StackDaemons::phpFpmPool(ConfigStore::shared(), BinaryManager::shared(),
                                                     pool.version, pool.debugger));
}

// What the registry last recorded, and what runs now: the record may be older than a crash, a
// reboot or a folder made since.
struct ServingState
{
    std::optional<ServingRecord::Verdicts> verdicts;
    bool nginxRuns = false;
    // Recorded names by their lower case, for the registry's rule of one site per name.
    QHash<QString, QString> recordedByLowerName;

    static ServingState now()
    {
        ConfigStore &store = ConfigStore::shared();
        ServingState state;
        state.verdicts = ServingRecord::read(ServingRecord::path(store));
        state.nginxRuns = ownDaemonRunning(StackDaemons::nginx(store, BinaryManager::shared()));
        if (state.verdicts) {
            for (auto it = state.verdicts->cbegin(); it != state.verdicts->cend(); ++it)
                state.recordedByLowerName.insert(it.key().toLower(), it.key());
        }
        return state;
    }
};

// The site of a folder of the sites folder as the registry last judged it (its project files and
// nginx decide too, which only the registry reads), as far as what runs now agrees: a site is
// served only by an nginx that runs, and a PHP site only while the pool its block names runs as
// well. A folder no registry has judged is not called served.
Site siteNamed(const QString &name, const QString &tld, const ServingState &state)
{
    Site site;
    site.name = name;
    site.path = sitePath(name);
    if (state.verdicts && state.verdicts->contains(name)) {
        site.unservedReason = state.verdicts->value(name);
        if (site.isServed() && !state.nginxRuns) {
            site.unservedReason = ServingRecord::nginxDownReason();
        } else if (site.isServed()) {
            const std::optional<PoolName> pool = poolOfBlock(name);
            if (pool && !poolRunning(*pool) && !ServingRecord::answersWithoutPhp(site))
                site.unservedReason = ServingRecord::poolDownReason(pool->version, pool->debugger);
        }
    } else if (!HostName::isValid(name + u'.' + tld)) {
        site.unservedReason = Site::invalidHostNameReason;
    } else if (const QString kept = state.recordedByLowerName.value(name.toLower());
               !kept.isEmpty()) {
        site.unservedReason = ServingRecord::caseTwinReason(kept);
    } else if (state.verdicts && !state.nginxRuns) {
        site.unservedReason = ServingRecord::nginxDownReason();
    } else {
        site.unservedReason = ServingRecord::notLookedAtReason();
    }
    return site;
}

// A reason may quote a project file's path or nginx's message: printed raw, control characters in
// it would reach the terminal.
QString servingColumn(const Site &site)
{
    if (site.isServed())
        return QStringLiteral("served");
    const QString advice = site.unservedAdvice();
    return FileLogger::printable(advice.isEmpty()
                                     ? site.unservedReason
                                     : site.unservedReason + QStringLiteral("; ") + advice);
}

// The desktop's opener; found on the search path so that the user's choice of
// opener (and a test's stand-in) is the one that runs.
QString opener()
{
    const QString found = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    return found.isEmpty() ? QStringLiteral("/usr/bin/xdg-open") : found;
}

// Asks the session's file manager to show the item; false when there is no
// session bus or no file manager answered. Without the library that speaks to
// the bus the command goes on as it does without a bus.
bool showInFileManager(const QString &path)
{
    std::string error;
    const auto showItems = CompanionLibrary::find<FileManagerCall::Function>(
        FileManagerCall::libraryName, FileManagerCall::functionName, error);
    if (!showItems)
        return false;
    const QByteArray item = QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded).toUtf8();
    return showItems(item.constData(), showItemsTimeoutMs);
}

// Whether a regular pool runs: a debugger pool alone serves only the sites being debugged.
bool anyPhpFpmRunning(const QString &fpmDir)
{
    const QStringList pidFiles = QDir(fpmDir).entryList({QStringLiteral("php-*.pid")}, QDir::Files);
    return std::any_of(pidFiles.cbegin(), pidFiles.cend(), [](const QString &file) {
        const std::optional<PoolName> pool
            = PoolName::parse(QStringView(file).sliced(4).chopped(4));
        return pool && !pool->debugger && poolRunning(*pool);
    });
}

} // namespace

namespace CalvoraCLI {

int listCommand()
{
    const QString root = QDir::cleanPath(sitesFolder());
    const QFileInfo rootInfo(root);
    if (!rootInfo.isDir() || !rootInfo.isReadable()) {
        CliOutput::print(QStringLiteral("No webroot found at ") + FileLogger::printable(root));
        return 1;
    }
    // Folders and links to folders; the entry's type comes with the listing, so
    // only links cost a look at what they point to.
    QStringList names;
    QDirIterator it(root, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        if (ServingRecord::isListedFolderName(it.fileName()))
            names << it.fileName();
    }
    std::stable_sort(names.begin(), names.end());
    const QString tld = ConfigStore::shared().config().tld;
    const ServingState state = ServingState::now();
    QString out;
    // A folder name may hold terminal escapes or line breaks: printed raw they would retitle or
    // recolour the terminal, or forge lines for a script reading the list.
    for (const QString &name : std::as_const(names)) {
        out += FileLogger::printable(name + u'.' + tld) + u'\t'
            + FileLogger::printable(root + u'/' + name) + u'\t'
            + servingColumn(siteNamed(name, tld, state)) + u'\n';
    }
    if (!out.isEmpty()) {
        out.chop(1);
        CliOutput::print(out);
    }
    return 0;
}

int openCommand(const std::optional<QString> &site)
{
    if (!checkedSitePath(site, QStringLiteral("Usage: calvora open <site>\n")))
        return 1;
    const Site named = siteNamed(*site, ConfigStore::shared().config().tld, ServingState::now());
    if (!named.isServed()) {
        CliOutput::error(QStringLiteral("Site '") + FileLogger::printable(*site)
                         + QStringLiteral("' is ")
                         + servingColumn(named) + u'\n');
        return 1;
    }
    // Always plain HTTP on the default port: the local domain's redirection and
    // the site's own redirect to HTTPS take it from there.
    const QString address
        = QStringLiteral("http://") + *site + u'.' + ConfigStore::shared().config().tld;
    if (!QUrl(address, QUrl::StrictMode).isValid())
        return 1;
    return runInteractive(opener(), {address});
}

int revealCommand(const std::optional<QString> &site)
{
    const std::optional<QString> path
        = checkedSitePath(site, QStringLiteral("Usage: calvora reveal <site>\n"));
    if (!path)
        return 1;
    if (showInFileManager(*path))
        return 0;
    // No file manager on the session bus: the opener shows the folder itself.
    return runInteractive(opener(), {*path});
}

LogSelection selectLog(const QStringList &arguments, const QString &logDir,
                       PhpVersion defaultPhpVersion)
{
    LogSelection selection;
    QString name = QStringLiteral("nginx");
    for (const QString &argument : arguments) {
        if (argument == u"-f")
            selection.follow = true;
        else
            name = argument;
    }
    QString file;
    if (name == u"nginx")
        file = QStringLiteral("nginx-access.log");
    else if (name == u"php")
        file = QStringLiteral("php") + defaultPhpVersion.toString()
            + QStringLiteral("-fpm-error.log");
    else if (name == u"dump")
        file = QStringLiteral("dump-server.log");
    else
        file = name + QStringLiteral(".log");
    selection.path = logDir + u'/' + file;
    return selection;
}

int logsCommand(const QStringList &arguments)
{
    ConfigStore &store = ConfigStore::shared();
    const LogSelection log = selectLog(arguments, store.logDir(), store.config().defaultPhpVersion);
    if (!QFileInfo::exists(log.path)) {
        CliOutput::error(QStringLiteral("No log file at ") + FileLogger::printable(log.path)
                         + u'\n');
        return 1;
    }
    const QStringList tailArguments = log.follow
        ? QStringList {QStringLiteral("-f"), log.path}
        : QStringList {QStringLiteral("-n"), QStringLiteral("50"), log.path};
    return runInteractive(QStringLiteral("/usr/bin/tail"), tailArguments);
}

int statusCommand()
{
    ConfigStore &store = ConfigStore::shared();
    // The desktop's rule: a default that is not installed gives way to one that is.
    DefaultPhpVersion::adoptInstalled(store, BinaryManager::shared());
    const AppConfig &config = store.config();
    QJsonObject services;
    services.insert(QStringLiteral("nginx"),
                    ownDaemonRunning(StackDaemons::nginx(store, BinaryManager::shared())));
    services.insert(QStringLiteral("phpFpm"), anyPhpFpmRunning(store.fpmDir()));
    services.insert(QStringLiteral("dnsmasq"),
                    ownDaemonRunning(StackDaemons::dnsmasq(store, BinaryManager::shared())));
    QJsonObject status;
    status.insert(QStringLiteral("webroot"), config.webroot);
    status.insert(QStringLiteral("tld"), config.tld.text());
    status.insert(QStringLiteral("nginxPort"), config.nginxPort);
    status.insert(QStringLiteral("php"),
                  QJsonArray::fromStringList(PhpVersion::toStringList(config.phpVersions)));
    status.insert(QStringLiteral("defaultPhp"), config.defaultPhpVersion.toString());
    status.insert(QStringLiteral("services"), services);
    CliOutput::print(QString::fromUtf8(PrettyJson::write(status)));
    return 0;
}

} // namespace CalvoraCLI
