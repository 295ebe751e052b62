// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/resolversupport.h"

#include "core/appconfig.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ResolverSupport {

namespace {

// Works out, from files below a system root alone, which resolver can carry the local names, and
// turns the answer into advice for the user. detect asks the predicates in a fixed order and the
// first that holds decides the Kind; problemText then maps that Kind to a message. Nothing is kept
// between calls, so each call sees the files as they are at that moment. Paths are joined by plain
// concatenation, which is why the root has to end with a slash.
QString readText(const QString &path)
{
    // A file that cannot be opened gives an empty string, which none of the patterns here match,
    // so it counts as a setting that is absent. At most 1 MiB is read.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.read(1024 * 1024)) : QString();
}

// With the multiline option ^ and $ match at each line, so a setting is found wherever it stands
// in the file.
bool hasMatch(const QString &text, const QString &pattern)
{
    return QRegularExpression(pattern, QRegularExpression::MultilineOption).match(text).hasMatch();
}

// Lookups reach resolved through its stub listener named in resolv.conf, or through its own
// NSS module.
bool lookupsUseResolved(const QString &root)
{
    return hasMatch(readText(root + QStringLiteral("etc/resolv.conf")),
                    QStringLiteral("^\\s*nameserver\\s+127\\.0\\.0\\.5[34]\\s*$"))
        || hasMatch(readText(root + QStringLiteral("etc/nsswitch.conf")),
                    QStringLiteral("^\\s*hosts:.*\\sresolve(\\s|$)"));
}

bool resolvedIsInstalled(const QString &root)
{
    // Both places are asked because /lib is not a link to /usr/lib on every system.
    return QFileInfo::exists(root + QStringLiteral("usr/lib/systemd/systemd-resolved"))
        || QFileInfo::exists(root + QStringLiteral("lib/systemd/systemd-resolved"));
}

QString installCommand(const QString &root)
{
    // apt-get wins when both programs exist. An empty result makes problemText fall back to
    // general advice.
    if (QFileInfo::exists(root + QStringLiteral("usr/bin/apt-get")))
        return QStringLiteral("sudo apt install systemd-resolved");
    if (QFileInfo::exists(root + QStringLiteral("usr/bin/dnf")))
        return QStringLiteral("sudo dnf install systemd-resolved");
    return {};
}

} // namespace

bool resolvedIsRunning(const QString &systemRoot)
{
    // resolved makes this folder when it starts; the root helper decides by it as well.
    return QFileInfo(systemRoot + QStringLiteral("run/systemd/resolve")).isDir();
}

bool networkManagerRunsDnsmasq(const QString &systemRoot)
{
    // Only white space may come before the key, so "dns = dnsmasq" matches and "#dns=dnsmasq" does
    // not.
    const QString setting = QStringLiteral("^\\s*dns\\s*=\\s*dnsmasq");
    QStringList files {systemRoot + QStringLiteral("etc/NetworkManager/NetworkManager.conf")};
    const QDir confD(systemRoot + QStringLiteral("etc/NetworkManager/conf.d"));
    // A missing conf.d folder lists nothing, which leaves the main file as the only one asked.
    for (const QString &name : confD.entryList({QStringLiteral("*.conf")}, QDir::Files, QDir::Name))
        files << confD.filePath(name);
    return std::any_of(files.cbegin(), files.cend(), [&setting](const QString &path) {
        return hasMatch(readText(path), setting);
    });
}

Status detect(const QString &systemRoot)
{
    // The same order as the root helper's choice of the drop-in it writes.
    if (resolvedIsRunning(systemRoot))
        return {lookupsUseResolved(systemRoot) ? Kind::systemdResolved : Kind::resolvedBypassed,
                {}};
    if (networkManagerRunsDnsmasq(systemRoot))
        return {Kind::networkManagerDnsmasq, {}};
    // Asked only after NetworkManager's dnsmasq is ruled out, since that one resolves the names
    // without resolved.
    if (resolvedIsInstalled(systemRoot))
        return {Kind::resolvedStopped, {}};
    return {Kind::missing, installCommand(systemRoot)};
}

QString problemText(const Status &status, const AppConfig &config)
{
    // Shared by the three problem texts; for the TLD "test" it begins ", so *.test names never
    // reach".
    const QString outcome = QStringLiteral(", so *.") + config.tld
        + QStringLiteral(" names never reach Calvora's DNS service and sites do not open in the "
                         "browser. ");
    switch (status.kind) {
    case Kind::systemdResolved:
    case Kind::networkManagerDnsmasq:
        return {};
    case Kind::resolvedBypassed:
        return QStringLiteral("systemd-resolved runs, but this computer's lookups do not go "
                              "through it (/etc/resolv.conf names other servers)")
            + outcome
            + QStringLiteral("Point /etc/resolv.conf at it: sudo ln -sf "
                             "/run/systemd/resolve/stub-resolv.conf /etc/resolv.conf");
    case Kind::resolvedStopped:
        return QStringLiteral("systemd-resolved is installed but not running") + outcome
            + QStringLiteral("Start it: sudo systemctl enable --now systemd-resolved");
    case Kind::missing:
        break;
    }
    const QString install = status.installCommand.isEmpty()
        ? QStringLiteral("Install systemd-resolved with the system's package manager")
        : QStringLiteral("Install systemd-resolved (") + status.installCommand + u')';
    return QStringLiteral("Neither systemd-resolved nor NetworkManager's dnsmasq runs on this "
                          "computer")
        + outcome + install
        + QStringLiteral(", or set dns=dnsmasq in NetworkManager's configuration and repair the "
                         "network routing.");
}

} // namespace ResolverSupport
