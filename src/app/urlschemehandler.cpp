// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/urlschemehandler.h"

#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/navigation.h"
#include "sites/sitemanager.h"
#include "sites/servingrecord.h"

#include <QObject>
#include <QTimer>

namespace {

// Only percent escapes are decoded: "a%20b" becomes "a b", while "a+b" keeps its plus sign.
QString decoded(QStringView text)
{
    return QUrl::fromPercentEncoding(text.toUtf8());
}

// "a=1&b&c=" gives (a, 1), (b, none), (c, "").
void appendQueryItems(const QString &query, QList<UrlSchemeHandler::Item> &items)
{
    if (query.isEmpty())
        return;
    // Split before decoding, so an escaped separator inside a value does not cut it in two.
    for (QStringView part : QStringView(query).split(u'&')) {
        // Doubled, leading or trailing separators leave empty parts: "a=1&&b" gives two items, not
        // three.
        if (part.isEmpty())
            continue;
        // The first equals sign alone divides name from value: "site=a=b" gives (site, "a=b").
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
    // The order of the items decides, not that of the names: "domain=a&site=b" gives "a" for
    // {site, domain}. The search ends at the first matching name even if it has no value, so
    // "site&site=b" gives none.
    for (const UrlSchemeHandler::Item &item : items) {
        for (QStringView name : names) {
            if (item.name == name)
                return item.value;
        }
    }
    return std::nullopt;
}

} // namespace

// The services are kept as references and must outlive the handler. The lambdas capture `this`,
// which holds because m_context is their receiver: declared last, it is destroyed first, before
// the list they use.
UrlSchemeHandler::UrlSchemeHandler(SiteManager &sites, ConfigStore &config,
                                   NavigationState &navigation, FileLogger &logger,
                                   ErrorPresenter &presenter, OpenUrl openUrl)
    : m_sites(sites)
    , m_config(config)
    , m_navigation(navigation)
    , m_logger(logger)
    , m_presenter(presenter)
    , m_openUrl(std::move(openUrl))
    , m_context(std::make_unique<QObject>())
{
    QObject::connect(&m_sites, &SiteManager::scanPublished, m_context.get(), [this] {
        // Set before the recheck, as mayAnswer() reads it. It is never reset, so later links find
        // the sites listed.
        m_listed = true;
        recheckPending();
    });
    QObject::connect(&m_sites, &SiteManager::sitesChanged, m_context.get(),
                     [this] { recheckPending(); });
}

// Defined here, where QObject is a complete type, which the unique_ptr needs to delete it.
UrlSchemeHandler::~UrlSchemeHandler() = default;

void UrlSchemeHandler::handleWhenListed(const QUrl &url, std::function<bool()> stackSettled,
                                        std::chrono::milliseconds patience)
{
    // Ids only rise, so a timer that fires after its link was answered finds no entry in answer()
    // and does nothing.
    const quint64 id = ++m_nextPendingId;
    m_pending.append({id, url, std::move(stackSettled)});
    QTimer::singleShot(patience, m_context.get(), [this, id] { answer(id); });
    // The link is already in the list, so it may be answered before this call returns.
    recheckPending();
}

void UrlSchemeHandler::recheckPending()
{
    // Answering may open a browser or show a toast, neither of which comes back here; the ids
    // are taken first all the same, as the list changes with each answer.
    QList<quint64> ready;
    for (const Pending &pending : std::as_const(m_pending)) {
        if (mayAnswer(pending))
            ready << pending.id;
    }
    for (const quint64 id : std::as_const(ready))
        answer(id);
}

// True means that waiting has no more use, not that a site will open: a foreign scheme or a
// missing name also gives true and is left to handleIncomingURL().
bool UrlSchemeHandler::mayAnswer(const Pending &pending) const
{
    if (pending.url.scheme().compare(u"calvora", Qt::CaseInsensitive) != 0
        || pending.url.host(QUrl::FullyDecoded).toLower() != u"open")
        return true;
    const std::optional<QString> wanted = firstValue(items(pending.url), {u"site", u"domain"});
    if (!wanted)
        return true;
    // Looked up anew at each check, since the registry may have changed since the link came.
    const std::optional<Site> site = siteNamed(*wanted);
    if (site && site->isServed())
        return true;
    // Until the registry has listed the sites, a name it does not know may still come.
    if (!m_listed && !site)
        return false;
    // The sites are listed and none has the name: the answer is the warning that it was not found.
    if (!site)
        return true;
    // Listed, and served once the stack that is starting runs.
    const bool waitsForStack = ServingRecord::waitsForStack(*site)
        || site->unservedReason == ServingRecord::notLoadedReason({})
        || site->unservedReason == ServingRecord::notLookedAtReason();
    // A site that is not served for another reason is answered at once with that reason. A missing
    // stackSettled counts as settled.
    return !waitsForStack || !pending.stackSettled || pending.stackSettled();
}

void UrlSchemeHandler::answer(quint64 id)
{
    const auto found = std::find_if(m_pending.cbegin(), m_pending.cend(),
                                    [id](const Pending &pending) { return pending.id == id; });
    if (found == m_pending.cend())
        return;
    // Copied first, as erase() destroys the entry and invalidates the iterator. The entry leaves
    // the list before the link is handled, so it can't be answered twice.
    const QUrl url = found->url;
    m_pending.erase(found);
    handleIncomingURL(url);
}

// The match is exact, including case, against the domain or the name. Both are tried on each site
// in list order, so an earlier site matched by name wins over a later one matched by domain.
std::optional<Site> UrlSchemeHandler::siteNamed(const QString &wanted) const
{
    const AppConfig config = m_config.config();
    for (const Site &site : m_sites.sites()) {
        if (wanted == site.domain(config) || wanted == site.name)
            return site;
    }
    return std::nullopt;
}

QList<UrlSchemeHandler::Item> UrlSchemeHandler::items(const QUrl &url)
{
    QList<Item> result;
    if (!url.isValid())
        return result;
    // The query is taken still encoded, so "site=a%26b" stays one item with the value "a&b". In
    // the fragment, decoded beforehand, the same escape separates two items.
    appendQueryItems(url.query(QUrl::FullyEncoded), result);
    // The fragment, once decoded, is read as a query string in its own right.
    appendQueryItems(url.fragment(QUrl::FullyDecoded), result);
    return result;
}

void UrlSchemeHandler::handleIncomingURL(const QUrl &url) const
{
    const QString scheme = url.scheme();
    // Only the scheme and the host are logged here, and before the scheme is checked, so ignored
    // links leave a trace too.
    m_logger.log(QStringLiteral("🔗 Incoming URL scheme: ")
                 + (scheme.isEmpty() ? QStringLiteral("unknown") : scheme) + QStringLiteral("://")
                 + url.host(QUrl::FullyDecoded));
    if (scheme.isEmpty() || scheme.toLower() != u"calvora")
        return;

    // Compared in lower case, so "OPEN" works like "open"; the item names stay case-sensitive.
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
    const std::optional<Site> site = siteNamed(*wanted);
    if (!site) {
        // A link from a page or a script names what it likes: said as it came, escapes visible.
        const QString message = QStringLiteral("No site is named ")
            + FileLogger::printable(*wanted) + QStringLiteral(".");
        m_logger.log(QStringLiteral("Not opening: ") + message);
        m_presenter.showWarning(QStringLiteral("Site Not Found"), message);
        return;
    }
    const AppConfig config = m_config.config();
    if (!site->isServed()) {
        const QString message = site->domain(config) + QStringLiteral(": ") + site->unservedMessage();
        m_logger.log(QStringLiteral("Not opening ") + message);
        m_presenter.showWarning(QStringLiteral("Site Not Served"), message);
        return;
    }
    // StrictMode refuses a malformed address instead of mending it, and only a valid one reaches
    // m_openUrl.
    const QUrl address(site->url(config), QUrl::StrictMode);
    if (address.isValid())
        m_openUrl(address);
}

void UrlSchemeHandler::selectSection(const QList<Item> &list) const
{
    if (list.isEmpty())
        return;
    const std::optional<QString> title = firstValue(list, {u"name"});
    if (!title)
        return;
    // A title that matches no section leaves the current selection as it is.
    if (const std::optional<AppSection> section = AppSections::fromTitle(*title))
        m_navigation.setSelectedSection(*section);
}
