// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/nodereleasefilter.h"

#include "provisioning/nodemanager.h"

namespace NodeReleaseFilter {

// Finds Node.js releases by plain substring. `filtered` compares the query with the text
// `displayVersion` gives, so a release is found by what the user sees.
QString displayVersion(const NodeRelease &release)
{
    return NodeManager::normalizedVersion(release.version).value_or(release.version);
}

QList<NodeRelease> filtered(const QString &searchText, const QList<NodeRelease> &catalogue,
                            const QList<NodeRelease> &latestPerMajor)
{
    const QString query = searchText.trimmed().toLower();
    if (query.isEmpty())
        return latestPerMajor;
    QList<NodeRelease> kept;
    for (const NodeRelease &release : catalogue) {
        // "20" keeps 20.11.0 and also 18.20.4. A release without an LTS name is matched by its
        // version alone.
        if (displayVersion(release).toLower().contains(query)
            || (release.lts && release.lts->toLower().contains(query)))
            kept.append(release);
    }
    return kept;
}

} // namespace NodeReleaseFilter
