// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/urlschemehandler.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/navigation.h"
#include "sites/sitemanager.h"

namespace {

QString decoded(QStringView text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// "a=1&b&c=" gives (a, 1), (b, none), (c, "").
void appendQueryItems(const QString &query, QList<UrlSchemeHandler::Item> &items)
{
    if (query.isEmpty())
        return;
    for (QStringView part : QStringView(query).split(u'&')) {
        if (part.isEmpty())
            continue;
        const qsizetype equals = part.indexOf(u'=');
        if (equals < 0)
            items.append({decoded(part), std::nullopt});
        else
            items.append({decoded(part.left(equals)), decoded(part.mid(equals + 1))});
    }
}

// The first item carrying one of the names, tried in order on each item.
std::optional<QString> firstValue(const QList<UrlSchemeHandler::Item> &items,
                                  std::initializer_list<QStringView> names)
{
    for (const UrlSchemeHandler::Item &item : items) {
        for (QStringView name : names) {
            if (item.name == name)
                return item.value;
        }
    }
    return std::nullopt;
}

} // namespace

UrlSchemeHandler::UrlSchemeHandler(SiteManager &sites, ConfigStore &config,
                                   NavigationState &navigation, FileLogger &logger,
                                   ErrorPresenter &presenter, OpenUrl openUrl)
    : m_sites(sites)
    , m_config(config)
    , m_navigation(navigation)
    , m_logger(logger)
    , m_presenter(presenter)
    , m_openUrl(std::move(openUrl))
{ }

QList<UrlSchemeHandler::Item> UrlSchemeHandler::items(const QUrl &url)
{
    QList<Item> result;
    if (!url.isValid())
        return result;
    appendQueryItems(url.query(QUrl::FullyEncoded), result);
    // The fragment, once decoded, is read as a query string in its own right.
    appendQueryItems(url.fragment(QUrl::FullyDecoded), result);
    return result;
}

void UrlSchemeHandler::handleIncomingURL(const QUrl &url) const
{
    const QString scheme = url.scheme();
    m_logger.log(QStringLiteral("🔗 Incoming URL scheme: ")
                 + (scheme.isEmpty() ? QStringLiteral("unknown") : scheme) + QStringLiteral("://")
                 + url.host(QUrl::FullyDecoded));
    if (scheme.isEmpty() || scheme.toLower() != u"calvora")
        return;

    const QString host = url.host(QUrl::FullyDecoded).toLower();
    const QList<Item> list = items(url);
    if (host == u"open")
        openSite(list);
    else if (host == u"section")
        selectSection(list);
}

void UrlSchemeHandler::openSite(const QList<Item> &list) const
{
    if (list.isEmpty())
        return;
    const std::optional<QString> wanted = firstValue(list, {u"site", u"domain"});
    if (!wanted)
        return;
    for (const Site &site : m_sites.sites()) {
        const AppConfig config = m_config.config();
        if (*wanted == site.domain(config) || *wanted == site.name) {
            if (!site.isServed()) {
                const QString message
                    = site.domain(config) + QStringLiteral(": ") + site.unservedMessage();
                m_logger.log(QStringLiteral("Not opening ") + message);
                m_presenter.showWarning(QStringLiteral("Site Not Served"), message);
                return;
            }
            const QUrl address(site.url(config), QUrl::StrictMode);
            if (address.isValid())
                m_openUrl(address);
            return;
        }
    }
}

void UrlSchemeHandler::selectSection(const QList<Item> &list) const
{
    if (list.isEmpty())
        return;
    const std::optional<QString> title = firstValue(list, {u"name"});
    if (!title)
        return;
    if (const std::optional<AppSection> section = AppSections::fromTitle(*title))
        m_navigation.setSelectedSection(*section);
}
