// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/nodedetection.h"

#include "core/processrunner.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentMap>

using namespace Qt::StringLiterals;

namespace NodeVersionSources {

// Finds Node.js runtimes by listing candidate paths, running them with "-v" and keeping those
// whose answer parses as a version. Outside runtimes keep the path they were found under, while
// their source and identity come from the path with links resolved. When lists are merged, the
// first entry for a program wins, so the candidate order decides which path is shown. The display
// names double as the stored form of a source, so a source missing from this list could be written
// to JSON but not read back.
QList<NodeVersionSource> all()
{
    return {NodeVersionSource::calvora, NodeVersionSource::dozu,  NodeVersionSource::nvm,
            NodeVersionSource::fnm,     NodeVersionSource::volta, NodeVersionSource::homebrew,
            NodeVersionSource::system,  NodeVersionSource::other};
}

QString displayName(NodeVersionSource source)
{
    switch (source) {
    case NodeVersionSource::calvora:
        return u"Calvora"_s;
    case NodeVersionSource::dozu:
        return u"Laravel Dozu"_s;
    case NodeVersionSource::nvm:
        return u"nvm"_s;
    case NodeVersionSource::fnm:
        return u"fnm"_s;
    case NodeVersionSource::volta:
        return u"Volta"_s;
    case NodeVersionSource::homebrew:
        return u"Homebrew"_s;
    case NodeVersionSource::system:
        return u"System"_s;
    case NodeVersionSource::other:
        return u"Other"_s;
    }
    return {};
}

// The match is exact and case-sensitive: "nvm" is found, "NVM" is not.
std::optional<NodeVersionSource> fromDisplayName(QStringView text)
{
    for (NodeVersionSource source : all()) {
        if (displayName(source) == text)
            return source;
    }
    return std::nullopt;
}

} // namespace NodeVersionSources

// The source is part of the id, so one path listed under two sources gives two ids.
QString NodeVersion::id() const
{
    return NodeVersionSources::displayName(source) + u':' + executablePath;
}

QJsonObject NodeVersion::toJson() const
{
    return {{u"version"_s, version},
            {u"isInstalled"_s, isInstalled},
            {u"isActive"_s, isActive},
            {u"executablePath"_s, executablePath},
            {u"source"_s, NodeVersionSources::displayName(source)}};
}

std::optional<NodeVersion> NodeVersion::fromJson(const QJsonObject &object)
{
    const QJsonValue version = object.value(u"version"_s);
    const QJsonValue installed = object.value(u"isInstalled"_s);
    const QJsonValue active = object.value(u"isActive"_s);
    const QJsonValue path = object.value(u"executablePath"_s);
    const QJsonValue sourceText = object.value(u"source"_s);
    // The types are checked first because toString() and toBool() would quietly turn a value of
    // the wrong type into an empty text or false.
    if (!version.isString() || !installed.isBool() || !active.isBool() || !path.isString()
        || !sourceText.isString())
        return std::nullopt;
    const std::optional<NodeVersionSource> source
        = NodeVersionSources::fromDisplayName(sourceText.toString());
    if (!source)
        return std::nullopt;
    return NodeVersion {version.toString(), installed.toBool(), active.toBool(), path.toString(),
                        *source};
}

NodeSearchPlaces NodeSearchPlaces::fromEnvironment()
{
    NodeSearchPlaces places;
    places.home = QDir::homePath();
    places.dataHome = qEnvironmentVariable("XDG_DATA_HOME");
    // An unset, empty or relative value falls back to the default under the home folder; a
    // relative one would otherwise depend on the current directory.
    if (places.dataHome.isEmpty() || !QDir::isAbsolutePath(places.dataHome))
        places.dataHome = places.home + u"/.local/share"_s;
    places.commandPath = ProcessRunner::which(u"node"_s).value_or(QString());
    return places;
}

namespace NodeDetection {

namespace {

bool isExecutableFile(const QString &path)
{
    const QFileInfo info(path);
    // QFileInfo follows links, so a link to an executable passes, while a folder fails isFile()
    // even though its execute bit is set.
    return info.isFile() && info.isExecutable();
}

bool isNumeric(QStringView piece)
{
    if (piece.isEmpty())
        return false;
    for (QChar c : piece) {
        if (!c.isNumber())
            return false;
    }
    return true;
}

} // namespace

std::optional<QString> normalizedVersion(const QString &text)
{
    QString version = text.trimmed();
    if (version.startsWith(u'v'))
        version.remove(0, 1);
    // Empty pieces are kept by this split, so "22..0" gives three pieces and fails on the empty
    // one. "22.11.0-rc.1" gives four and fails on the count.
    const QStringList pieces = version.split(u'.');
    if (pieces.size() != 3)
        return std::nullopt;
    for (const QString &piece : pieces) {
        if (!isNumeric(piece))
            return std::nullopt;
    }
    return version;
}

QList<int> versionComponents(const QString &version)
{
    QList<int> numbers;
    // Empty pieces are dropped rather than counted as 0, so "22..1" gives 22 and 1.
    for (const QString &piece : version.split(u'.', Qt::SkipEmptyParts)) {
        bool ok = false;
        const int number = piece.toInt(&ok);
        numbers << (ok ? number : 0);
    }
    return numbers;
}

bool isNewerVersion(const QString &a, const QString &b)
{
    const QList<int> left = versionComponents(a);
    const QList<int> right = versionComponents(b);
    // Pieces are compared as numbers, so 22.11.0 is newer than 22.9.0 although it sorts lower as
    // text. "22" and "22.0.0" tie, and a tie returns false both ways, which sorting with this
    // function requires.
    for (qsizetype i = 0; i < std::max(left.size(), right.size()); ++i) {
        const int x = left.value(i, 0);
        const int y = right.value(i, 0);
        if (x != y)
            return x > y;
    }
    return false;
}

// Expects a path with its links resolved: a /usr/local/bin/node that links into ~/.nvm is then
// classed as nvm, not as system. The first matching test wins.
NodeVersionSource classifySource(const QString &resolvedPath, const NodeSearchPlaces &places)
{
    const QString lower = resolvedPath.toLower();
    const auto within = [&resolvedPath](const QString &folder) {
        // The added slash stops a folder from matching a sibling whose name merely starts the
        // same, such as "fnm" and "fnm-old".
        return !folder.isEmpty() && resolvedPath.startsWith(QDir::cleanPath(folder) + u'/');
    };
    if (within(places.dataHome + u"/Dozu"_s))
        return NodeVersionSource::dozu;
    // Dot-folder markers are looked for anywhere in the lower-cased path, so they also match
    // outside the home folder, whereas within() is case-sensitive and tied to one folder.
    if (lower.contains(u"/.nvm/"_s))
        return NodeVersionSource::nvm;
    if (lower.contains(u"/.fnm/"_s) || within(places.dataHome + u"/fnm"_s))
        return NodeVersionSource::fnm;
    if (lower.contains(u"/.volta/"_s))
        return NodeVersionSource::volta;
    if (lower.contains(u"/homebrew/"_s) || lower.contains(u"/.linuxbrew/"_s))
        return NodeVersionSource::homebrew;
    if (resolvedPath.startsWith(u"/usr/local/"_s) || resolvedPath.startsWith(u"/usr/bin/"_s))
        return NodeVersionSource::system;
    return NodeVersionSource::other;
}

QStringList versionFolderExecutables(const QString &folder, const QString &relative)
{
    QStringList paths;
    // A folder that does not exist yields no names, so an absent version manager adds nothing. The
    // paths built from the names are not checked here; the probe drops those without an
    // executable.
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
    for (const QString &name : names)
        paths << folder + u'/' + name + u'/' + relative;
    return paths;
}

QStringList candidatePaths(const NodeSearchPlaces &places)
{
    const QString &home = places.home;
    QStringList candidates;
    // The search path's own node goes first, so withoutDuplicates() keeps this path when a later
    // candidate leads to the same program.
    if (!places.commandPath.isEmpty())
        candidates << places.commandPath;
    candidates << u"/home/linuxbrew/.linuxbrew/bin/node"_s << u"/usr/local/bin/node"_s
               << u"/usr/bin/node"_s << home + u"/.volta/bin/node"_s
               << home + u"/.asdf/shims/node"_s << places.dataHome + u"/mise/shims/node"_s;
    candidates << versionFolderExecutables(home + u"/.nvm/versions/node"_s, u"bin/node"_s);
    candidates << versionFolderExecutables(places.dataHome + u"/Dozu/config/nvm/versions/node"_s,
                                           u"bin/node"_s);
    candidates << versionFolderExecutables(home + u"/.fnm/node-versions"_s,
                                           u"installation/bin/node"_s);
    candidates << versionFolderExecutables(places.dataHome + u"/fnm/node-versions"_s,
                                           u"installation/bin/node"_s);
    return candidates;
}

QString resolvedKey(const QString &path)
{
    // canonicalFilePath() is empty for a missing file. Falling back to the given path keeps
    // different missing files from sharing one empty key.
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return QDir::cleanPath(canonical.isEmpty() ? path : canonical);
}

std::optional<QString> probeVersion(const QString &executable, double timeoutSeconds)
{
    // Most candidates usually do not exist, and this check spares starting a process for them.
    if (!isExecutableFile(executable))
        return std::nullopt;
    try {
        const ProcessResult result
            = ProcessRunner::run(executable, {u"-v"_s}, {}, {}, timeoutSeconds);
        if (result.exitCode != 0)
            return std::nullopt;
        return normalizedVersion(result.stdOut);
    } catch (const ProcessLaunchError &) {
        // A launch failure counts as no answer, so one broken candidate does not end the whole
        // parallel run.
        return std::nullopt;
    }
}

namespace {

// Runs every probe at once on a pool of its own (probes mostly wait on their child) and keeps
// the answers in the order of the paths.
QList<std::optional<QString>> probeAll(const QStringList &paths, double timeoutSeconds)
{
    QThreadPool pool;
    // At most eight probes run together, so the time-outs can add up: 20 candidates that all hang
    // take about three rounds of the time-out.
    pool.setMaxThreadCount(8);
    // The result has one entry per path, failures included; the callers pair answers with paths by
    // index.
    return QtConcurrent::blockingMapped<QList<std::optional<QString>>>(
        &pool, paths,
        [timeoutSeconds](const QString &path) { return probeVersion(path, timeoutSeconds); });
}

} // namespace

QList<NodeVersion> detectManaged(const QString &managedRoot, const QString &storedVersion,
                                 double timeoutSeconds)
{
    // These two lists grow together, so an index means the same folder in both and in the probe
    // results.
    QStringList executables;
    QStringList versions;
    // Hidden entries are left out, which keeps the ".staging-" folders of a running install from
    // being listed.
    const QStringList names
        = QDir(managedRoot).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    for (const QString &name : names) {
        const std::optional<QString> version = normalizedVersion(name);
        if (!version)
            continue;
        // The path uses the folder name as it stands: a folder "v22.11.0" keeps its "v" here while
        // its version is "22.11.0".
        executables << managedRoot + u'/' + name + u"/bin/node"_s;
        versions << *version;
    }
    const QList<std::optional<QString>> reported = probeAll(executables, timeoutSeconds);
    QList<NodeVersion> found;
    for (qsizetype i = 0; i < executables.size(); ++i) {
        // A missing answer also compares unequal, so a folder whose node does not run is dropped
        // like one reporting another version.
        if (reported.at(i) != versions.at(i))
            continue;
        const bool active = !storedVersion.isEmpty() && storedVersion == versions.at(i);
        found << NodeVersion {versions.at(i), true, active, executables.at(i),
                              NodeVersionSource::calvora};
    }
    return found;
}

QList<NodeVersion> detectInstalled(const NodeSearchPlaces &places, double timeoutSeconds)
{
    const QStringList candidates = candidatePaths(places);
    const QList<std::optional<QString>> reported = probeAll(candidates, timeoutSeconds);
    QList<NodeVersion> found;
    for (qsizetype i = 0; i < candidates.size(); ++i) {
        if (!reported.at(i))
            continue;
        const QString &path = candidates.at(i);
        // The path is stored as found and resolved only for the classification. No outside entry
        // is marked active here.
        found << NodeVersion {*reported.at(i), true, false, path,
                              classifySource(resolvedKey(path), places)};
    }
    return found;
}

QList<NodeVersion> withoutDuplicates(const QList<NodeVersion> &versions)
{
    QSet<QString> seen;
    QList<NodeVersion> kept;
    for (const NodeVersion &entry : versions) {
        // If /usr/local/bin/node links to a version under ~/.nvm, both entries get the same key
        // and only the earlier one stays, with its own path.
        const QString key = resolvedKey(entry.executablePath);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        kept << entry;
    }
    return kept;
}

bool installedOrder(const NodeVersion &a, const NodeVersion &b)
{
    if (a.isActive != b.isActive)
        return a.isActive;
    const bool aOwn = a.source == NodeVersionSource::calvora;
    const bool bOwn = b.source == NodeVersionSource::calvora;
    if (aOwn != bOwn)
        return aOwn;
    // Entries alike in all three respects return false both ways, so the function is a valid sort
    // comparison.
    return isNewerVersion(a.version, b.version);
}

std::optional<qsizetype> indexOfExternalPath(const QString &storedPath,
                                             const QList<NodeVersion> &versions)
{
    // The stored path is resolved as well, so a runtime is still recognized when it is now listed
    // under another link to the same program.
    const QString key = resolvedKey(storedPath);
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const NodeVersion &entry = versions.at(i);
        // Managed entries are skipped even when they lead to that program, since the caller wants
        // an outside entry.
        if (entry.source != NodeVersionSource::calvora && resolvedKey(entry.executablePath) == key)
            return i;
    }
    return std::nullopt;
}

} // namespace NodeDetection
