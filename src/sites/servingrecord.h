// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

class ConfigStore;
struct Site;

// The registry's last verdict on every site it lists: served, or why not. The registry knows
// what decides it (the project files, nginx's refusals); the command line, which links none of
// that, reads the verdict here. Kept apart from the registry so that a reader links only this.
namespace ServingRecord {

// By site name: why no server block answers for it ("not served: ..."), empty while it is served.
using Verdicts = QHash<QString, QString>;

// Whether a folder of the sites folder by this name is listed as a site: hidden ones (a restore's
// staging folder, a tool's own) are not. The one rule of the registry and the command line.
bool isListedFolderName(const QString &name);

// The reasons found from what nginx and PHP-FPM can serve, beside the folder's name.
QString badAliasReason(const QString &alias);
QString phpNotInstalledReason(PhpVersion version);
QString nginxDownReason();
// A folder no registry has judged yet (it came after the last scan, or none ran).
QString notLookedAtReason();
// The registry serves one folder of each name whatever its case: `kept` is the one it serves.
QString caseTwinReason(const QString &kept);
// nginx does not run because it refused its configuration: `refusal` is its complaint.
QString nginxRefusedReason(const QString &refusal);
// Whether nginx runs was not looked at yet: a site is served only by what was seen running.
QString nginxUnknownReason();
// The site's address names `port`, which reaches nginx's `listenPort` only through the system's
// redirect, and that is not set up.
QString routeMissingReason(qint64 port, qint64 listenPort);
// nginx runs but has not taken up the site's block: `refusal` is nginx's complaint about the
// configuration it refused, empty while a reload is only due; `ownBlock` when the complaint
// names the site's block file.
QString notLoadedReason(const QString &refusal, bool ownBlock = false);
// nginx answers the site's name with another server block: `warning` is nginx's own.
QString nameTakenReason(const QString &warning);
QString poolDownReason(PhpVersion version, bool debugger = false);
// Whether the pool runs was not looked at yet.
QString poolUnknownReason(PhpVersion version, bool debugger = false);
// A site whose front page is a static file (index.html or index.htm, no index.php) answers
// without its pool. Looks at the site's folder.
bool answersWithoutPhp(const Site &site);
// Not served only because nginx or the site's pool is down, or not seen running yet: starting
// the stack serves it.
bool waitsForStack(const Site &site);

QString path(const ConfigStore &store);

Verdicts verdictsOf(const QList<Site> &sites);

// Writes atomically; a file that already holds the same verdicts is left as it is. False when the
// file could not be written.
bool write(const QString &path, const Verdicts &verdicts);

// Nothing when there is no record or it is no record this code wrote.
std::optional<Verdicts> read(const QString &path);

} // namespace ServingRecord
