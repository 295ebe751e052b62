// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firstlaunch.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"

#include <QFileInfo>

#include <algorithm>

namespace FirstLaunch {

// Replaces a default PHP version that is not installed with the newest installed one, but only
// while no configuration file exists. The change is made on a copy of the configuration, which is
// then set and saved.
bool adoptInstalledPhpVersion(ConfigStore &store, const BinaryManager &binaries)
{
    if (QFileInfo::exists(store.configPath()))
        return false;
    const QList<PhpVersion> installed = binaries.installedPhpVersions();
    AppConfig config = store.config();
    if (installed.isEmpty() || installed.contains(config.defaultPhpVersion))
        return false;

    // The list is not empty here, so the result can be dereferenced. With 8.1 and 8.2 installed
    // and 8.3 as default, 8.2 is chosen.
    const PhpVersion newest = *std::max_element(installed.cbegin(), installed.cend());
    logDebug(QStringLiteral("PHP ") + config.defaultPhpVersion.toString()
             + QStringLiteral(" is not installed; PHP ") + newest.toString()
             + QStringLiteral(" becomes the default version."));
    config.defaultPhpVersion = newest;
    store.setConfig(config);
    store.save();
    return true;
}

} // namespace FirstLaunch
