// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/stackdaemons.h"

#include "platform/socketplace.h"

#include "core/binarymanager.h"
#include "core/configstore.h"

#include <pwd.h>
#include <unistd.h>

namespace StackDaemons {

QString nginxConfigPath(const ConfigStore &store)
{
    return store.nginxConfigDir() + QStringLiteral("/dozu.conf");
}

OwnProcesses::PidFile nginx(const ConfigStore &store, const BinaryManager &binaries)
{
    return {store.appSupportDir() + QStringLiteral("/nginx.pid"),
            {binaries.nginxPath(), nginxConfigPath(store), store.appSupportDir()}};
}

QString poolSuffix(bool debugger)
{
    return debugger ? QStringLiteral("-xdebug") : QString();
}

QString poolConfigPath(const ConfigStore &store, PhpVersion version, bool debugger)
{
    return store.fpmDir() + QStringLiteral("/php") + version.toString() + poolSuffix(debugger)
        + QStringLiteral(".conf");
}

QString poolSocketPath(const ConfigStore &store, PhpVersion version, bool debugger)
{
    const QString wanted = store.fpmDir() + u'/' + version.toString() + poolSuffix(debugger)
        + QStringLiteral(".sock");
    // A data folder too deep for a socket's path: a short folder of the user's own. Where none
    // fits, php-fpm refuses the path and says so as the pool starts.
    return SocketPlace::forPath(wanted).value_or(wanted);
}

OwnProcesses::PidFile phpFpmPool(const ConfigStore &store, const BinaryManager &binaries,
                                 PhpVersion version, bool debugger)
{
    return {store.fpmDir() + QStringLiteral("/php-") + version.toString() + poolSuffix(debugger)
                + QStringLiteral(".pid"),
            {binaries.phpFpmPath(version), poolConfigPath(store, version, debugger),
             store.appSupportDir()}};
}

QString dnsmasqConfigPath(const ConfigStore &store)
{
    return store.configDir() + QStringLiteral("/dnsmasq.conf");
}

std::optional<QString> dnsmasqUser()
{
    if (::geteuid() != 0)
        return std::nullopt;
    return QStringLiteral("nobody");
}

OwnProcesses::PidFile dnsmasq(const ConfigStore &store, const BinaryManager &binaries)
{
    OwnProcesses::PidFile file {
        store.appSupportDir() + QStringLiteral("/dnsmasq.pid"),
        {binaries.dnsmasqPath(), dnsmasqConfigPath(store), store.appSupportDir()}};
    if (const std::optional<QString> user = dnsmasqUser()) {
        const passwd *entry = ::getpwnam(user->toLocal8Bit().constData());
        // Without such a user dnsmasq does not start: nothing can be found to be ours either.
        file.identity.user = entry ? entry->pw_uid : uid_t(-1);
    }
    return file;
}

} // namespace StackDaemons
