// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/firefoxprofiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSet>

namespace FirefoxProfiles {

namespace {

// The ini files Firefox writes: "[Section]" lines and "Key=Value" lines. QSettings would read a
// comma in a path as a list, and these are plain enough to read by hand.
using Sections = QList<std::pair<QString, QHash<QString, QString>>>;

Sections readIni(const QString &path)
{
    Sections sections;
    QFile file(path);
    // A profile list is a few hundred bytes; anything far larger is not one.
    constexpr qint64 maxBytes = 1024 * 1024;
    if (!file.open(QIODevice::ReadOnly) || file.size() > maxBytes)
        return sections;
    const QString text = QString::fromUtf8(file.readAll());
    for (QStringView line : QStringView(text).split(u'\n')) {
        line = line.trimmed();
        if (line.startsWith(u'[') && line.endsWith(u']')) {
            sections.append({line.sliced(1, line.size() - 2).toString(), {}});
        } else if (const qsizetype equals = line.indexOf(u'=');
                   equals > 0 && !sections.isEmpty() && !line.startsWith(u';')
                   && !line.startsWith(u'#')) {
            sections.last().second.insert(line.first(equals).trimmed().toString(),
                                          line.sliced(equals + 1).trimmed().toString());
        }
    }
    return sections;
}

QString profileFolder(const QString &root, const QString &path, bool relative)
{
    if (path.isEmpty())
        return QString();
    return QDir::cleanPath(relative && !QDir::isAbsolutePath(path) ? root + u'/' + path : path);
}

// The folders the two ini files of a root name.
QStringList namedProfiles(const QString &root)
{
    QStringList folders;
    for (const auto &[name, keys] : readIni(root + QStringLiteral("/profiles.ini"))) {
        if (!name.startsWith(QLatin1String("Profile")))
            continue;
        const bool relative = keys.value(QStringLiteral("IsRelative"), QStringLiteral("1"))
            != QLatin1String("0");
        folders << profileFolder(root, keys.value(QStringLiteral("Path")), relative);
    }
    // One section per installation, naming the profile that installation opens by default.
    for (const auto &[name, keys] : readIni(root + QStringLiteral("/installs.ini")))
        folders << profileFolder(root, keys.value(QStringLiteral("Default")), true);
    return folders;
}

} // namespace

QStringList roots(const QString &home, const QString &configHome)
{
    const QString flatpak = home + QStringLiteral("/.var/app/org.mozilla.firefox");
    QStringList folders;
    // A session's XDG_CONFIG_HOME need not be the one Firefox was started with.
    const QString defaultConfig = home + QStringLiteral("/.config");
    if (!configHome.isEmpty() && QDir::cleanPath(configHome) != QDir::cleanPath(defaultConfig))
        folders << configHome + QStringLiteral("/mozilla/firefox");
    return folders + QStringList {
        defaultConfig + QStringLiteral("/mozilla/firefox"),
        home + QStringLiteral("/.mozilla/firefox"),
        home + QStringLiteral("/snap/firefox/common/.mozilla/firefox"),
        flatpak + QStringLiteral("/config/mozilla/firefox"),
        flatpak + QStringLiteral("/.mozilla/firefox"),
    };
}

QStringList databases(const QString &home, const QString &configHome)
{
    QStringList found;
    QSet<QString> seen;
    const auto add = [&](const QString &folder) {
        if (folder.isEmpty() || !QFileInfo::exists(folder + QStringLiteral("/cert9.db")))
            return;
        // The same profile reached through a link or twice in the lists is one database.
        const QString canonical = QFileInfo(folder).canonicalFilePath();
        if (seen.contains(canonical))
            return;
        seen.insert(canonical);
        found << folder;
    };
    for (const QString &root : roots(home, configHome)) {
        if (!QFileInfo(root).isDir())
            continue;
        for (const QString &folder : namedProfiles(root))
            add(folder);
        const QDir dir(root);
        for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
            add(dir.filePath(entry));
    }
    return found;
}

} // namespace FirefoxProfiles
