// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/site.h"

#include <QList>
#include <QString>

#include <optional>

// Which registered site answered a logged request. nginx hands a request to the block whose
// server name equals its host, and every other host, an empty one included, to its catch-all:
// a request answered there (closed unanswered, or refused with 400 or 414 before a block was
// chosen) is no site's, whatever its first label.
namespace RequestSite {

// Whether `host` is one of the names the site's block answers: its domain under `tld`, or an
// alias under `tld` that is no other site's domain (such an alias is left out of the block).
// Compared without regard to case, as nginx does.
bool answers(const Site &site, const QString &host, const QList<Site> &sites, const QString &tld);

// The site that answered: the one whose domain is the whole host, else the first one with the
// host among its served aliases. A record that carries no host at all (one not read from the
// log) is matched by its site name. None for a request nginx closed unanswered, and none when
// no site names the host.
std::optional<Site> answering(const HttpRequest &request, const QList<Site> &sites,
                              const QString &tld);

} // namespace RequestSite
