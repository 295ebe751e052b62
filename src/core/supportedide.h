// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

class Desktop;
class UserDefaults;
struct AppConfig;
struct Site;

// The code editors a reported source location (a dump's origin, a stack
// frame) can be opened in. The raw value is also the display name and the
// stored form of the user's choice ("preferredIDE").
enum class SupportedIDE {
    phpstorm,
    vscode,
    cursor,
    sublime,
};

namespace SupportedIDEs {

QString rawValue(SupportedIDE ide);
inline QString displayName(SupportedIDE ide)
{
    return rawValue(ide);
}
// Exact, case-sensitive match of a raw value.
std::optional<SupportedIDE> fromRawValue(const QString &raw);
// In declaration order.
const QList<SupportedIDE> &allCases();

// The user's choice under "preferredIDE": VS Code when absent or unknown.
SupportedIDE preferred(UserDefaults &defaults);
void setPreferred(SupportedIDE ide, UserDefaults &defaults);

// Desktop entry ids under which the editor is installed, in the order tried.
QStringList desktopIds(SupportedIDE ide);
// The editor's command-line launcher.
QString commandName(SupportedIDE ide);

// True when a desktop entry of the editor exists or its command is on the path.
bool isInstalled(SupportedIDE ide, const Desktop &desktop);

// The editor's own link that opens `file` at `line` (raised to 1). None for a
// blank or "unknown" reference, and for a link that cannot be formed (the
// file-host links need an absolute path).
std::optional<QUrl> deepLink(SupportedIDE ide, const QString &file, int line);

// Opens the file at the line in this editor: through its command-line
// launcher when that is on the path (absolute paths only), else through its
// link. False when the editor is not installed or neither way applies; the
// file is never handed to whatever application the desktop associates with it,
// because the reference comes from a payload any local process can send.
bool open(SupportedIDE ide, const QString &file, int line, Desktop &desktop);

// The local file a running site reported (often relative to its project),
// given the host name of the request. Sites answering for that host are tried
// first, then the others, each group in list order; a relative path never
// reaches outside a site's folder. Needs no editor.
std::optional<QString> resolveSourceFile(const QString &reportedPath, const QString &host,
                                         const QList<Site> &sites, const AppConfig &config);
// The same with the current settings (main thread).
std::optional<QString> resolveSourceFile(const QString &reportedPath, const QString &host,
                                         const QList<Site> &sites);

} // namespace SupportedIDEs
