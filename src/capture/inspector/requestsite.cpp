// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/requestsite.h"

#include <algorithm>

namespace RequestSite {

namespace {

// Matches a logged host against each registered site's domain, then against its aliases under the
// local domain, and hands back a copy of the site found. The host is trimmed and freed of one
// trailing dot first, and names compare without regard to case.
bool sameName(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString domainOf(const Site &site, const QString &tld)
{
    return site.name + u'.' + tld;
}

bool isAnotherSitesDomain(const Site &site, const QString &name, const QList<Site> &sites,
                          const QString &tld)
{
    return std::any_of(sites.cbegin(), sites.cend(), [&](const Site &other) {
        // A site that lists its own domain as an alias is not held to clash with itself.
        return !sameName(other.name, site.name) && sameName(domainOf(other, tld), name);
    });
}

} // namespace

bool answers(const Site &site, const QString &host, const QList<Site> &sites, const QString &tld)
{
    if (host.isEmpty())
        return false;
    if (sameName(domainOf(site, tld), host))
        return true;
    const QString suffix = u'.' + tld;
    return std::any_of(site.aliases.cbegin(), site.aliases.cend(), [&](const QString &alias) {
        // The size test refuses an alias that is only the suffix: with the tld "test", ".test" has
        // nothing before its dot.
        return alias.size() > suffix.size() && alias.endsWith(suffix, Qt::CaseInsensitive)
            && sameName(alias, host) && !isAnotherSitesDomain(site, alias, sites, tld);
    });
}

std::optional<Site> answering(const HttpRequest &request, const QList<Site> &sites,
                              const QString &tld)
{
    if (request.wasClosedUnanswered())
        return std::nullopt;
    // nginx logs the host it matched: lower-cased, without a trailing dot.
    QString host = request.host.trimmed();
    if (host.endsWith(u'.'))
        host.chop(1);
    if (host.isEmpty()) {
        // The untrimmed host decides here, so a logged host of blanks or a lone "." matches no
        // site, even when siteName is set.
        if (request.host.isEmpty() && !request.siteName.isEmpty()) {
            for (const Site &site : sites) {
                if (site.name == request.siteName)
                    return site;
            }
        }
        return std::nullopt;
    }
    // A domain belongs to its site alone: it is tried on every site before any alias.
    for (const Site &site : sites) {
        if (sameName(domainOf(site, tld), host))
            return site;
    }
    for (const Site &site : sites) {
        // When two sites share an alias, the earlier one in `sites` wins.
        if (answers(site, host, sites, tld))
            return site;
    }
    return std::nullopt;
}

} // namespace RequestSite
