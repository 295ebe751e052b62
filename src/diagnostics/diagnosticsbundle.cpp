// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/diagnosticsbundle.h"

#include "core/appconfig.h"
#include "core/archive/ziparchive.h"
#include "core/processrunner.h"
#include "diagnostics/logexcerpts.h"
#include "diagnostics/redaction.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSaveFile>
#include <QSysInfo>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace DiagnosticsBundle {

namespace {

// Builds a support archive from a snapshot of settings, services, sites and requests. makeContext
// copies live data into a context, shortening home paths and redacting request paths on the way;
// write then turns that context into a folder of files, zips it and deletes the folder. While
// writing it also reads the system's release file, the output of uname and the log files the
// context names. Failures from the helpers become exceptions whose text is meant for display, and
// write removes its working folder before letting them out.
[[noreturn]] void fail(const QString &message)
{
    // toStdString encodes as UTF-8, so whoever shows what() has to decode it as UTF-8 to keep
    // non-ASCII paths intact.
    throw std::runtime_error(message.toStdString());
}

QString isoText(const QDateTime &time)
{
    // The Z is literal text in the pattern, so the time has to be converted to UTC first: 14:05:09
    // at UTC+2 becomes 12:05:09Z. Milliseconds are dropped.
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ssZ"));
}

QString withHome(QString path, const QString &homePath)
{
    // Replacing an empty string would insert "~" between all the characters, so an unknown home
    // folder leaves the path as it is.
    if (!homePath.isEmpty())
        path.replace(homePath, QStringLiteral("~"));
    return path;
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failed write
    // leaves no half-written file under the final name.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) < 0 || !file.commit())
        fail(QStringLiteral("Could not write %1: %2").arg(path, file.errorString()));
}

// The folder with its missing parents. A failure names the folder and says why: the first
// part of the path that is not a folder, or the system's reason.
void makeFolder(const QString &path)
{
    // The usual case ends here. The walk below runs only after a failure, to find out which part
    // of the path caused it.
    if (QDir().mkpath(path))
        return;
    QString reason;
    QString prefix;
    // Rebuilds the path one part at a time. For "/a/b" the split gives an empty part, "a" and "b",
    // so the prefix goes "/", "/a", "/a/b"; the empty first part is what marks an absolute path.
    for (const QString &part : QDir::cleanPath(path).split(u'/')) {
        prefix += part.isEmpty() && prefix.isEmpty() ? QStringLiteral("/") : part;
        const QByteArray name = QFile::encodeName(prefix);
        struct stat status
        {
        };
        // Only something that exists and is not a folder counts here; a missing part goes on to
        // mkdir. If the culprit is the last part the message speaks of a file in the way,
        // otherwise it names the parent that is a file.
        if (::stat(name.constData(), &status) == 0 && !S_ISDIR(status.st_mode)) {
            reason = prefix == QDir::cleanPath(path)
                ? QStringLiteral("a file of that name is in the way")
                : QStringLiteral("%1 is a file, not a folder").arg(prefix);
            break;
        }
        // EEXIST is expected for the parents that are already there. Any other error is the
        // system's reason, and errno has to be read before another call can change it.
        if (::mkdir(name.constData(), 0777) != 0 && errno != EEXIST) {
            reason = QString::fromLocal8Bit(std::strerror(errno));
            break;
        }
        if (!prefix.endsWith(u'/'))
            prefix += u'/';
    }
    // Reached without a reason when each step of the walk passed although mkpath had failed; the
    // function still throws.
    if (reason.isEmpty())
        reason = QStringLiteral("the system refused it");
    fail(QStringLiteral("Could not create the folder %1: %2.").arg(path, reason));
}

// Returns what the program printed, or an empty string if it could not be launched. The exit
// status is not looked at, so callers judge by the text alone; other exceptions pass through.
QString commandOutput(const QString &program, const QStringList &arguments)
{
    try {
        return ProcessRunner::run(program, arguments, {}, {}, 10.0).stdOut;
    } catch (const ProcessLaunchError &) {
        return {};
    }
}

QString osRelease()
{
    // Systems without this file get an empty section in the bundle instead of a failed export.
    QFile file(QStringLiteral("/etc/os-release"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void writeReadme(const QString &folder)
{
    const QString text = QStringLiteral(
        "Calvora support diagnostics bundle\n"
        "\n"
        "This archive contains sanitized application metadata, service/site summaries,\n"
        "recent request timing summaries, and redacted log excerpts. It does not include\n"
        "project source code, database contents, mailbox contents, environment files, or\n"
        "private keys. Review the archive before sharing it with support.");
    writeFile(folder + QStringLiteral("/README.txt"), text.toUtf8());
}

// The kernel's name, release and machine: "-a" would add the host name.
void writeSystemInfo(const QString &folder, const Redaction &redaction)
{
    const QString text = QStringLiteral("os-release\n") + osRelease() + u'\n'
        + QStringLiteral("uname -srm\n")
        + commandOutput(QStringLiteral("/usr/bin/uname"), {QStringLiteral("-srm")});
    writeFile(folder + QStringLiteral("/system-info.txt"), redaction.apply(text).toUtf8());
}

// Takes the account name of the effective user and falls back to the USER variable when there is
// no password entry. The name is copied at once because getpwuid returns a pointer to storage that
// later calls may overwrite.
QString userName()
{
    if (const passwd *entry = ::getpwuid(::geteuid()))
        return QString::fromLocal8Bit(entry->pw_name);
    return qEnvironmentVariable("USER");
}

void removeQuietly(const QString &path)
{
    const QFileInfo info(path);
    // isDir follows links, so a link to a folder must be told apart: it is removed as a link, and
    // the folder it points to keeps its contents. Results are ignored, which also makes a path
    // that does not exist harmless.
    if (info.isDir() && !info.isSymLink())
        QDir(path).removeRecursively();
    else
        QFile::remove(path);
}

} // namespace

// Cuts at the first question mark, redacts the part before it and replaces the rest with a fixed
// marker. "/login?token=abc" yields the redacted form of "/login" followed by "?[REDACTED_QUERY]";
// the marker also appears when the query is empty.
QString redactedRequestPath(const QString &path)
{
    const qsizetype question = path.indexOf(u'?');
    if (question < 0)
        return Redaction::redactedUrlPath(path);
    return Redaction::redactedUrlPath(QStringView(path).left(question))
        + QStringLiteral("?[REDACTED_QUERY]");
}

// Copies all it needs by value, so the result can be handed to another thread while the live lists
// go on changing. The order of each list is kept.
DiagnosticsBundleContext makeContext(const AppConfig &config, const QString &configDir,
                                     const QString &logDir, const QString &appSupportDir,
                                     const QList<ServiceInfo> &services, const QList<Site> &sites,
                                     const QList<HttpRequest> &requests, const QString &homePath)
{
    DiagnosticsBundleContext context;
    const QString version = QCoreApplication::applicationVersion();
    context.appVersion = version.isEmpty() ? QStringLiteral("unknown") : version;
#ifdef CALVORA_BUILD_NUMBER
    context.buildNumber = QStringLiteral(CALVORA_BUILD_NUMBER);
#else
    context.buildNumber = QStringLiteral("unknown");
#endif
    context.macOSVersion = QSysInfo::prettyProductName();
    // uname ends its output with a newline, hence the trim. If it could not be run, Qt's name for
    // the processor is used instead.
    context.architecture = commandOutput(QStringLiteral("/usr/bin/uname"), {QStringLiteral("-m")}).trimmed();
    if (context.architecture.isEmpty())
        context.architecture = QSysInfo::currentCpuArchitecture();
    context.generatedAt = QDateTime::currentDateTime();
    context.webroot = withHome(config.webroot, homePath);
    context.tld = config.tld;
    context.nginxPort = config.nginxPort;
    context.nginxSSLPort = config.nginxSslPort;
    context.mailSMTPPort = config.mailSmtpPort;
    context.defaultPHPVersion = config.defaultPhpVersion.toString();
    context.configuredPHPVersions = PhpVersion::toStringList(config.phpVersions);
    for (const ServiceInfo &row : services)
        context.services.append({row.name, ServiceStates::rawValue(row.state), row.port, row.message});
    for (const Site &site : sites) {
        context.sites.append({site.name, site.name + u'.' + config.tld, withHome(site.path, homePath),
                              site.phpVersion.toString(), site.isSecured, site.aliases});
    }
    // Caps the list at its first 100 entries: 250 requests give indexes 0 to 99, and 40 give all
    // 40. Which ones those are depends on the order the caller passes.
    const qsizetype count = std::min(requests.size(), maxRequests);
    for (qsizetype i = 0; i < count; ++i) {
        const HttpRequest &request = requests.at(i);
        // The path is redacted here, so the raw query never enters the context.
        context.requests.append({request.timestamp, request.method,
                                 redactedRequestPath(request.path), request.statusCode,
                                 request.responseSize, request.durationMs, request.siteName});
    }
    context.logDirectory = logDir;
    context.knownLogFiles =
        LogExcerpts::knownLogFiles(configDir, logDir, config.defaultPhpVersion.toString());
    context.ownFolders = {configDir, logDir};
    context.outputDirectory = appSupportDir + QStringLiteral("/diagnostics");
    // The home folder, user name and host name stay in plain form because write needs the real
    // values to find and replace them. They are not part of the summary.
    context.homePath = homePath;
    context.userName = userName();
    context.hostName = QSysInfo::machineHostName();
    return context;
}

// Converts the context to JSON without redacting it again; write applies the redaction to the
// finished object.
QJsonObject summary(const DiagnosticsBundleContext &context)
{
    QJsonArray services;
    for (const DiagnosticsServiceState &service : context.services) {
        QJsonObject object{{QStringLiteral("name"), service.name},
                           {QStringLiteral("state"), service.state}};
        // An absent port or message leaves its key out, so readers must expect missing keys and
        // not null values.
        if (service.port)
            object.insert(QStringLiteral("port"), *service.port);
        if (service.message)
            object.insert(QStringLiteral("message"), *service.message);
        services.append(object);
    }
    QJsonArray sites;
    for (const DiagnosticsSiteSummary &site : context.sites) {
        sites.append(QJsonObject{{QStringLiteral("name"), site.name},
                                 {QStringLiteral("domain"), site.domain},
                                 {QStringLiteral("path"), site.path},
                                 {QStringLiteral("phpVersion"), site.phpVersion},
                                 {QStringLiteral("secured"), site.secured},
                                 {QStringLiteral("aliases"), QJsonArray::fromStringList(site.aliases)}});
    }
    QJsonArray requests;
    for (const DiagnosticsRequestSummary &request : context.requests) {
        requests.append(QJsonObject{{QStringLiteral("timestamp"), isoText(request.timestamp)},
                                    {QStringLiteral("method"), request.method},
                                    {QStringLiteral("path"), request.path},
                                    {QStringLiteral("statusCode"), request.statusCode},
                                    {QStringLiteral("responseSize"), request.responseSize},
                                    {QStringLiteral("durationMs"), request.durationMs},
                                    {QStringLiteral("siteName"), request.siteName}});
    }
    const QJsonObject configuration{
        {QStringLiteral("webroot"), context.webroot},
        {QStringLiteral("tld"), context.tld},
        {QStringLiteral("nginxPort"), context.nginxPort},
        {QStringLiteral("nginxSSLPort"), context.nginxSSLPort},
        {QStringLiteral("mailSMTPPort"), context.mailSMTPPort},
        {QStringLiteral("defaultPHPVersion"), context.defaultPHPVersion},
        {QStringLiteral("configuredPHPVersions"),
         QJsonArray::fromStringList(context.configuredPHPVersions)}};
    return {{QStringLiteral("generatedAt"), isoText(context.generatedAt)},
            {QStringLiteral("appVersion"), context.appVersion},
            {QStringLiteral("buildNumber"), context.buildNumber},
            {QStringLiteral("macOSVersion"), context.macOSVersion},
            {QStringLiteral("architecture"), context.architecture},
            {QStringLiteral("configuration"), configuration},
            {QStringLiteral("services"), services},
            {QStringLiteral("sites"), sites},
            {QStringLiteral("recentRequests"), requests}};
}

// Uses local time, unlike the UTC stamps in the summary, and has a resolution of one second. Two
// exports within the same second therefore share a name, and the later one replaces the earlier.
QString bundleName(const QDateTime &generatedAt)
{
    return QStringLiteral("Calvora-Diagnostics-")
        + generatedAt.toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
}

// Fills a working folder beside the final archive, zips it and returns the archive's path. The
// folder is deleted on success and on failure alike.
QString write(const DiagnosticsBundleContext &context)
{
    makeFolder(context.outputDirectory);
    const QString name = bundleName(context.generatedAt);
    const QString folder = context.outputDirectory + u'/' + name;
    const QString archive = folder + QStringLiteral(".zip");
    // Leftovers of the same name go first, so the archive cannot pick up files from an earlier
    // run.
    removeQuietly(folder);
    removeQuietly(archive);
    makeFolder(folder);
    // Access is narrowed to the owner before the first file is written, so the contents are not
    // exposed to other accounts while the bundle is being put together.
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // Every text taken from the machine goes through this one redaction on its way in.
    const Redaction redaction(context.homePath, context.userName, context.hostName);
    try {
        // The redaction runs on the JSON object, before it is encoded as text.
        writeFile(folder + QStringLiteral("/diagnostics-summary.json"),
                  QJsonDocument(redaction.apply(summary(context))).toJson(QJsonDocument::Indented));
        writeReadme(folder);
        writeSystemInfo(folder, redaction);
        LogExcerpts::write(context.knownLogFiles, context.logDirectory, context.ownFolders, folder,
                           redaction);
        // A link is stored as a link: nothing outside the bundle is ever read into it.
        ZipArchive::writeFolder(context.outputDirectory, name, archive);
    } catch (const ZipArchive::ArchiveError &error) {
        removeQuietly(folder);
        // Archive errors are turned into the runtime_error that callers expect. A throw from
        // inside this handler does not enter the catch-all below.
        fail(error.message());
    } catch (...) {
        removeQuietly(folder);
        removeQuietly(archive);
        // Rethrows the original exception unchanged, so its message survives the clean-up.
        throw;
    }
    removeQuietly(folder);
    return archive;
}

} // namespace DiagnosticsBundle
