// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firstlaunch.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/filelogger.h"

#include <QFileInfo>
#include <QVersionNumber>

#include <algorithm>

namespace FirstLaunch {

bool adoptInstalledPhpVersion(ConfigStore &store, const BinaryManager &binaries)
{
    if (QFileInfo::exists(store.configPath()))
        return false;
    const QStringList installed = binaries.installedPhpVersions();
    AppConfig config = store.config();
    if (installed.isEmpty() || installed.contains(config.defaultPhpVersion))
        return false;

    const QString newest = *std::max_element(
        installed.cbegin(), installed.cend(), [](const QString &a, const QString &b) {
            return QVersionNumber::fromString(a) < QVersionNumber::fromString(b);
        });
    logDebug(QStringLiteral("PHP ") + config.defaultPhpVersion
             + QStringLiteral(" is not installed; PHP ") + newest
             + QStringLiteral(" becomes the default version."));
    config.defaultPhpVersion = newest;
    store.setConfig(config);
    store.save();
    return true;
}

} // namespace FirstLaunch
