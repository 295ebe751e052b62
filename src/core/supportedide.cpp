// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/supportedide.h"

#include "core/appconfig.h"
#include "core/configstore.h"
#include "core/enumnames.h"
#include "core/site.h"
#include "platform/desktop.h"
#include "platform/userdefaults.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The reference as usable, or nothing for a blank or "unknown" one (what a
// dump reports when PHP could not tell where it came from).
std::optional<QString> usableReference(const QString &reference)
{
    // Trimmed first, so that a reference of blanks counts as empty and "unknown" matches with
    // spaces around it.
    const QString trimmed = reference.trimmed();
    if (trimmed.isEmpty() || trimmed == QStringLiteral("unknown"))
        return std::nullopt;
    return trimmed;
}

// Query values keep "/", ":" and the like readable but encode everything that
// would change how the query splits or decodes ("&", "+", "#", "%", spaces),
// so a file name can never add or alter a parameter of the link.
QByteArray encodeQueryValue(const QString &value)
{
    // With this list "/a&b c.php" becomes "/a%26b%20c.php".
    return QUrl::toPercentEncoding(value, QByteArrayLiteral("/:@!$'()*,;=?"));
}

std::optional<QUrl> queryLink(const QString &scheme, const QByteArray &key, const QString &value,
                              int line)
{
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("open"));
    const QByteArray query
        = key + '=' + encodeQueryValue(value) + "&line=" + QByteArray::number(line);
    // The value is percent-encoded by now, so the query is passed as encoded text; a malformed one
    // leaves the URL invalid for the check below.
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

std::optional<QUrl> fileHostLink(const QString &scheme, const QString &path, int line)
{
    // The path follows the host "file" directly, so it has to begin with a slash.
    if (!path.startsWith(QLatin1Char('/')))
        return std::nullopt;
    QUrl url;
    url.setScheme(scheme);
    url.setHost(QStringLiteral("file"));
    url.setPath(path + QLatin1Char(':') + QString::number(line), QUrl::DecodedMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

// PhpStorm gets the line as an option of its own before the file; the others read it from the end
// of "file:line".
QStringList launcherArguments(SupportedIDE ide, const QString &file, int line)
{
    const QString fileAtLine = file + QLatin1Char(':') + QString::number(line);
    switch (ide) {
    case SupportedIDE::phpstorm:
        return {QStringLiteral("--line"), QString::number(line), file};
    case SupportedIDE::vscode:
    case SupportedIDE::cursor:
        return {QStringLiteral("--goto"), fileAtLine};
    case SupportedIDE::sublime:
        return {fileAtLine};
    }
    return {};
}

bool answersForHost(const Site &site, const QString &host, const QString &label,
                    const AppConfig &config)
{
    // The label ends at the host's first dot, so a site named "my.shop" is not found by the label
    // "my" of "my.shop.test"; comparing the whole domain finds it.
    return site.name.compare(label, Qt::CaseInsensitive) == 0
        || site.domain(config).compare(host, Qt::CaseInsensitive) == 0;
}

// These names are also what setPreferred() stores: after a change of spelling, a preference saved
// earlier no longer matches and preferred() falls back to VS Code.
constexpr auto ideNames = std::to_array<EnumName<SupportedIDE>>({
    {SupportedIDE::phpstorm, u"PhpStorm"},
    {SupportedIDE::vscode, u"VS Code"},
    {SupportedIDE::cursor, u"Cursor"},
    {SupportedIDE::sublime, u"Sublime Text"},
});

} // namespace

namespace SupportedIDEs {

QString rawValue(SupportedIDE ide)
{
    return enumName(ideNames, ide);
}

std::optional<SupportedIDE> fromRawValue(const QString &raw)
{
    return enumFromName(ideNames, raw);
}

SupportedIDE preferred(UserDefaults &defaults)
{
    return fromRawValue(defaults.string(QStringLiteral("preferredIDE")))
        .value_or(SupportedIDE::vscode);
}

void setPreferred(SupportedIDE ide, UserDefaults &defaults)
{
    defaults.setValue(QStringLiteral("preferredIDE"), rawValue(ide));
}

const QList<SupportedIDE> &allCases()
{
    // Built once, at the first call, so the returned reference stays valid for later callers.
    static const QList<SupportedIDE> cases = enumValues(ideNames);
    return cases;
}

QStringList desktopIds(SupportedIDE ide)
{
    switch (ide) {
    case SupportedIDE::phpstorm:
        return {QStringLiteral("jetbrains-phpstorm.desktop"), QStringLiteral("phpstorm.desktop")};
    case SupportedIDE::vscode:
        return {QStringLiteral("code.desktop"), QStringLiteral("code-insiders.desktop")};
    case SupportedIDE::cursor:
        return {QStringLiteral("cursor.desktop")};
    case SupportedIDE::sublime:
        return {QStringLiteral("sublime_text.desktop")};
    }
    return {};
}

QString commandName(SupportedIDE ide)
{
    switch (ide) {
    case SupportedIDE::phpstorm:
        return QStringLiteral("phpstorm");
    case SupportedIDE::vscode:
        return QStringLiteral("code");
    case SupportedIDE::cursor:
        return QStringLiteral("cursor");
    case SupportedIDE::sublime:
        return QStringLiteral("subl");
    }
    return {};
}

bool isInstalled(SupportedIDE ide, const Desktop &desktop)
{
    // A desktop entry or a command is enough. An IDE may therefore count as installed without a
    // command to launch, and open() then relies on the link.
    const QStringList ids = desktopIds(ide);
    for (const QString &id : ids) {
        if (desktop.findApplication(id))
            return true;
    }
    return desktop.findExecutable(commandName(ide)).has_value();
}

std::optional<QUrl> deepLink(SupportedIDE ide, const QString &file, int line)
{
    const std::optional<QString> path = usableReference(file);
    if (!path)
        return std::nullopt;
    // Lines count from 1, so 0 or a negative number opens the file at its top.
    const int atLine = qMax(line, 1);

    switch (ide) {
    case SupportedIDE::phpstorm:
        return queryLink(QStringLiteral("phpstorm"), QByteArrayLiteral("file"), *path, atLine);
    case SupportedIDE::vscode:
        return fileHostLink(QStringLiteral("vscode"), *path, atLine);
    case SupportedIDE::cursor:
        return fileHostLink(QStringLiteral("cursor"), *path, atLine);
    case SupportedIDE::sublime: {
        // Like any file URL made from a path, a relative one is taken against
        // the current folder.
        const QString absolute = QDir::current().absoluteFilePath(*path);
        const QString fileUrl = QString::fromLatin1(QUrl::fromLocalFile(absolute).toEncoded());
        return queryLink(QStringLiteral("subl"), QByteArrayLiteral("url"), fileUrl, atLine);
    }
    }
    return std::nullopt;
}

bool open(SupportedIDE ide, const QString &file, int line, Desktop &desktop)
{
    if (!isInstalled(ide, desktop))
        return false;

    // The launcher gets only absolute paths: anything else would be taken
    // against our own working folder, or read as an option of the editor.
    const std::optional<QString> path = usableReference(file);
    if (path && path->startsWith(QLatin1Char('/'))) {
        if (const auto launcher = desktop.findExecutable(commandName(ide))) {
            // A launch that fails does not end the attempt; control goes on to the link below.
            if (desktop.launchDetached(*launcher, launcherArguments(ide, *path, qMax(line, 1))))
                return true;
        }
    }

    // Relative paths come straight here. VS Code and Cursor have no link for them, so the result
    // is false; the other two still get one.
    if (const std::optional<QUrl> link = deepLink(ide, file, line))
        return desktop.openUrl(*link);
    return false;
}

std::optional<QString> resolveSourceFile(const QString &reportedPath, const QString &host,
                                         const QList<Site> &sites, const AppConfig &config)
{
    const std::optional<QString> path = usableReference(reportedPath);
    if (!path)
        return std::nullopt;

    if (path->startsWith(QLatin1Char('/'))) {
        // An absolute path is only tidied and checked, never looked for inside the sites' folders.
        const QString standardized = QDir::cleanPath(*path);
        if (QFileInfo::exists(standardized))
            return standardized;
        return std::nullopt;
    }

    // "shop.test" gives the label "shop"; a host without a dot is its own label.
    const qsizetype dot = host.indexOf(QLatin1Char('.'));
    const QString label = dot < 0 ? host : host.left(dot);
    QList<const Site *> ordered;
    QList<const Site *> others;
    for (const Site &site : sites) {
        if (answersForHost(site, host, label, config))
            ordered.append(&site);
        else
            others.append(&site);
    }
    // Sites that answer for the host are searched first, but the rest still follow, each group in
    // its given order. The pointers refer into `sites`, which must not change meanwhile.
    ordered.append(others);

    for (const Site *site : std::as_const(ordered)) {
        const QString folder = QDir::cleanPath(site->path);
        // A relative or empty folder would be looked up against our own working folder.
        if (!folder.startsWith(QLatin1Char('/')))
            continue;
        // The closing slash keeps "/srv/shop2/a.php" from counting as inside "/srv/shop". The root
        // folder has its slash already, and a second one would match nothing.
        const QString prefix
            = folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        const QString candidate = QDir::cleanPath(folder + QLatin1Char('/') + *path);
        // cleanPath() has resolved the ".." parts by now: "../x.php" under "/srv/shop" becomes
        // "/srv/x.php", which lies outside the folder, so the next site is tried.
        if (candidate != folder && !candidate.startsWith(prefix))
            continue;
        if (QFileInfo::exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

std::optional<QString> resolveSourceFile(const QString &reportedPath, const QString &host,
                                         const QList<Site> &sites)
{
    return resolveSourceFile(reportedPath, host, sites, ConfigStore::shared().config());
}

} // namespace SupportedIDEs
