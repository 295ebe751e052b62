// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/defaultphpversion.h"

#include "core/binarymanager.h"
#include "core/configstore.h"

#include <QFileInfo>

#include <algorithm>

namespace DefaultPhpVersion {

// Makes sure the configured default PHP version has a binary on disk, and otherwise switches the
// settings to the highest installed version. BinaryManager answers both questions, and the store
// is written only when the default changes.
std::optional<QString> adoptInstalled(ConfigStore &store, const BinaryManager &binaries)
{
    AppConfig config = store.config();
    if (QFileInfo::exists(binaries.phpBinaryPath(config.defaultPhpVersion)))
        return std::nullopt;
    const QList<PhpVersion> installed = binaries.installedPhpVersions();
    if (installed.isEmpty())
        return std::nullopt;
    // The list is not empty here, so the iterator can be dereferenced.
    const PhpVersion newest = *std::max_element(installed.cbegin(), installed.cend());
    // Built before the assignment below, because the sentence still names the old version.
    const QString message = QStringLiteral("PHP ") + config.defaultPhpVersion.toString()
        + QStringLiteral(" is not installed; PHP ") + newest.toString()
        + QStringLiteral(" becomes the default version.");
    config.defaultPhpVersion = newest;
    store.setConfig(config);
    store.save();
    return message;
}

} // namespace DefaultPhpVersion
