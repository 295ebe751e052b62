// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/phpinstallations.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLocale>

namespace PhpInstallations {

// Checks a typed PHP version, measures what lies on disk for a list of versions, and finds the
// php.ini of one. `compute` and `phpIniPath` build the same folder name from the version's text,
// such as php8.3 under `binaryDir`. No state is kept between calls, so each call reads the disk
// anew.
std::optional<PhpVersion> normalizedVersion(const QString &text)
{
    const std::optional<PhpVersion> version = PhpVersion::fromText(text.trimmed());
    if (!version || version->majorVersion() < 5 || version->majorVersion() > 99
        || version->minorVersion() > 99)
        return std::nullopt;
    return version;
}

QMap<PhpVersion, PhpInstallationMetadata>
compute(const QList<PhpVersion> &versions, const QString &binaryDir,
        const std::function<bool(PhpVersion)> &isInstalled)
{
    QMap<PhpVersion, PhpInstallationMetadata> result;
    for (const PhpVersion &version : versions) {
        PhpInstallationMetadata metadata;
        metadata.isInstalled = isInstalled(version);
        const QString folder = binaryDir + QStringLiteral("/php") + version.toString();
        if (QFileInfo(folder).isDir()) {
            // The folder entry's own size says nothing of an installation: the files are
            // counted up instead.
            qint64 entries = 0;
            qint64 bytes = 0;
            // Hidden and system entries are asked for so that dot files and broken links count
            // too. Links to folders are not followed, which keeps the walk inside the folder and
            // free of loops.
            QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System
                                        | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext()) {
                it.next();
                // Folders and links count as entries; the size below takes in regular files alone.
                ++entries;
                const QFileInfo info = it.fileInfo();
                // isFile() follows a link to its target, so without the second test a linked file
                // inside the folder would be added twice.
                if (info.isFile() && !info.isSymLink())
                    bytes += info.size();
            }
            metadata.detail = QStringLiteral("· ") + QString::number(entries)
                + QStringLiteral(" files, ") + QLocale().formattedDataSize(bytes);
        }
        // A version without a folder is entered too: it may be installed elsewhere, and then has
        // no detail.
        result.insert(version, metadata);
    }
    return result;
}

std::optional<QString> phpIniPath(PhpVersion version, const QString &binaryDir,
                                  const QString &systemRoot)
{
    const QString text = version.toString();
    QString root = systemRoot;
    // "/" becomes empty, so that the paths below begin with one slash and not two.
    if (root.endsWith(u'/'))
        root.chop(1);
    const QStringList candidates {
        binaryDir + QStringLiteral("/php") + text + QStringLiteral("/etc/php.ini"),
        root + QStringLiteral("/etc/php/") + text + QStringLiteral("/fpm/php.ini"),
        root + QStringLiteral("/home/linuxbrew/.linuxbrew/etc/php/") + text
            + QStringLiteral("/php.ini"),
    };
    // The order of the list is the order of preference, and the first file found wins.
    for (const QString &candidate : candidates) {
        if (QFileInfo(candidate).isFile())
            return candidate;
    }
    return std::nullopt;
}

} // namespace PhpInstallations
