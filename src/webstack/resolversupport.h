// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

struct AppConfig;

// Whether this computer's resolver can send names under the local domain to dnsmasq: the root
// setup writes its drop-in for systemd-resolved or for NetworkManager's dnsmasq, and without
// either of them running the names resolve nowhere. Read from the files of the system below a
// system root (a folder in tests), never by running a program, so any thread may ask.
namespace ResolverSupport {

enum class Kind {
    // systemd-resolved runs and the system's lookups go through it.
    systemdResolved,
    // NetworkManager is set to run its own dnsmasq.
    networkManagerDnsmasq,
    // systemd-resolved runs, but the lookups go to other servers.
    resolvedBypassed,
    // systemd-resolved is installed but does not run.
    resolvedStopped,
    // Neither is there.
    missing,
};

struct Status
{
    Kind kind = Kind::missing;
    // The package manager's command that installs systemd-resolved; empty when none is known.
    QString installCommand;

    bool resolves() const
    {
        return kind == Kind::systemdResolved || kind == Kind::networkManagerDnsmasq;
    }
    friend bool operator==(const Status &, const Status &) = default;
};

// `systemRoot` ends with "/".
bool resolvedIsRunning(const QString &systemRoot);
// NetworkManager's configuration asks it to run its own dnsmasq (dns=dnsmasq).
bool networkManagerRunsDnsmasq(const QString &systemRoot);
Status detect(const QString &systemRoot);

// What is missing and how to mend it, for the user; empty when names resolve.
QString problemText(const Status &status, const AppConfig &config);

} // namespace ResolverSupport
