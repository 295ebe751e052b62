// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QMap>
#include <QString>

#include <functional>
#include <optional>

// What is installed of one PHP version, as the PHP tab lists it.
struct PhpInstallationMetadata
{
    bool isInstalled = false;
    // "· N files, SIZE" of the version's folder in the binary folder; none when it has none.
    std::optional<QString> detail;

    friend bool operator==(const PhpInstallationMetadata &, const PhpInstallationMetadata &)
        = default;
};

namespace PhpInstallations {

// The rule of the version field: blanks around, then exactly "major.minor" of digits with the
// major 5-99 and the minor 0-99 (leading zeros dropped).
std::optional<PhpVersion> normalizedVersion(const QString &text);

// Walks each version's folder (binaryDir/phpV) off the main thread: the number of entries at
// every depth and the total size of its files. `isInstalled` says whether a version's PHP
// program exists wherever the locator looks.
QMap<PhpVersion, PhpInstallationMetadata>
compute(const QList<PhpVersion> &versions, const QString &binaryDir,
        const std::function<bool(PhpVersion)> &isInstalled);

// The php.ini the user means for a version: the application's own install's etc/php.ini, else
// the one PHP-FPM reads from the distribution or from Homebrew; none when there is none.
std::optional<QString> phpIniPath(PhpVersion version, const QString &binaryDir,
                                  const QString &systemRoot = QStringLiteral("/"));

} // namespace PhpInstallations
