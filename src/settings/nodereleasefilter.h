// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "provisioning/noderelease.h"

#include <QList>
#include <QString>

// Which official Node.js releases the Node tab offers for a search text.
namespace NodeReleaseFilter {

// The version as shown: three numbers without the "v", or the text as published when it has
// no such form.
QString displayVersion(const NodeRelease &release);

// With an empty (or blank) search the newest release of each major (`latestPerMajor`); else
// every catalogue release, in catalogue order, whose shown version or LTS name contains the
// search, trimmed and lower-cased.
QList<NodeRelease> filtered(const QString &searchText, const QList<NodeRelease> &catalogue,
                            const QList<NodeRelease> &latestPerMajor);

} // namespace NodeReleaseFilter
