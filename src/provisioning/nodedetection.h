// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// Where a detected Node.js runtime comes from, in the order runtimes are listed.
enum class NodeVersionSource { calvora, dozu, nvm, fnm, volta, homebrew, system, other };

namespace NodeVersionSources {
QList<NodeVersionSource> all();
// The raw value, also shown to the user: "Calvora", "Laravel Dozu", "nvm", "fnm", "Volta",
// "Homebrew", "System", "Other".
QString displayName(NodeVersionSource source);
// None for a text that is no raw value.
std::optional<NodeVersionSource> fromDisplayName(QStringView text);
} // namespace NodeVersionSources

// One detected runtime.
struct NodeVersion
{
    // Three dot-separated numbers, without a leading "v".
    QString version;
    bool isInstalled = true;
    bool isActive = false;
    // As found: symbolic links are not resolved.
    QString executablePath;
    NodeVersionSource source = NodeVersionSource::other;

    // The source's display name, ":" and the executable path.
    QString id() const;
    // {"version", "isInstalled", "isActive", "executablePath", "source"}; decoding needs all five.
    QJsonObject toJson() const;
    static std::optional<NodeVersion> fromJson(const QJsonObject &object);
    friend bool operator==(const NodeVersion &, const NodeVersion &) = default;
};

// The folders a detection looks in, taken from the environment when the detection starts.
struct NodeSearchPlaces
{
    QString home;
    // $XDG_DATA_HOME, else ~/.local/share.
    QString dataHome;
    // What `which node` found on the application's own search path; empty when nothing.
    QString commandPath;

    static NodeSearchPlaces fromEnvironment();
};

// Finding Node.js runtimes and proving each by running it. Blocking; any thread.
namespace NodeDetection {

// "22.11.0" from " v22.11.0\n"; none unless three non-empty numeric pieces remain after trimming
// and dropping one lower-case "v". The text is returned as it stands, not rebuilt.
std::optional<QString> normalizedVersion(const QString &text);
// The numbers of a version, an unreadable piece counting as 0.
QList<int> versionComponents(const QString &version);
// Numerically newer, a missing component counting as 0.
bool isNewerVersion(const QString &a, const QString &b);
// Where a resolved executable path comes from.
NodeVersionSource classifySource(const QString &resolvedPath, const NodeSearchPlaces &places);
// The entries of a folder (hidden ones skipped) with `relative` appended.
QStringList versionFolderExecutables(const QString &folder, const QString &relative);
// The candidate paths of outside runtimes, in detection order.
QStringList candidatePaths(const NodeSearchPlaces &places);
// The symbolic links resolved and the path cleaned: what tells two paths to one program apart.
QString resolvedKey(const QString &path);

// Runs `node -v`; the normalized version, none on any failure or time-out.
std::optional<QString> probeVersion(const QString &executable, double timeoutSeconds);

// Version folders of the managed root whose bin/node reports the folder's version; active when
// the version equals `storedVersion`.
QList<NodeVersion> detectManaged(const QString &managedRoot, const QString &storedVersion,
                                 double timeoutSeconds);
// The outside runtimes that answer, in candidate order. The probes run in parallel; the result
// is the one a walk one after another gives.
QList<NodeVersion> detectInstalled(const NodeSearchPlaces &places, double timeoutSeconds);
// Managed first, then outside, each entry once per resolved program (the first found wins).
QList<NodeVersion> withoutDuplicates(const QList<NodeVersion> &versions);

// Active first, then Calvora's, then newest first.
bool installedOrder(const NodeVersion &a, const NodeVersion &b);
// The first outside entry leading to the same program as `storedPath`.
std::optional<qsizetype> indexOfExternalPath(const QString &storedPath,
                                             const QList<NodeVersion> &versions);

} // namespace NodeDetection
