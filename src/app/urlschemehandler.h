// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class ConfigStore;
class ErrorPresenter;
class FileLogger;
class NavigationState;
class QObject;
class SiteManager;

// Answers links of the application's own scheme: calvora://open?site=NAME opens a site in the
// browser, calvora://section?name=TITLE switches the main window's section. Everything else is
// logged and ignored. What is shown is why a site does not open: no site has the name, or it is
// listed but not served and its address would lead nowhere.
class UrlSchemeHandler final
{
public:
    struct Item
    {
        QString name;
        std::optional<QString> value;
        friend bool operator==(const Item &, const Item &) = default;
    };

    using OpenUrl = std::function<void(const QUrl &)>;

    UrlSchemeHandler(SiteManager &sites, ConfigStore &config, NavigationState &navigation,
                     FileLogger &logger, ErrorPresenter &presenter, OpenUrl openUrl);
    ~UrlSchemeHandler();

    void handleIncomingURL(const QUrl &url) const;
    // A link given before the registry has listed the sites: the one a launch was started with.
    // A link that opens a site waits until that site is served, or until nothing more is coming:
    // the registry has published a scan and, for a site that waits only for the stack to start,
    // `stackSettled` answers true (asked again at recheckPending()); at the latest after
    // `patience`. It is then answered as handleIncomingURL() answers. Any other link is answered
    // at once.
    void handleWhenListed(const QUrl &url, std::function<bool()> stackSettled,
                          std::chrono::milliseconds patience);
    // Answers the waiting links that may now be answered.
    void recheckPending();
    qsizetype pendingCount() const { return m_pending.size(); }

    // The query's items, then the fragment's read as a query string, in order.
    static QList<Item> items(const QUrl &url);

private:
    struct Pending
    {
        quint64 id = 0;
        QUrl url;
        std::function<bool()> stackSettled;
    };

    void openSite(const QList<Item> &items) const;
    void selectSection(const QList<Item> &items) const;
    std::optional<Site> siteNamed(const QString &wanted) const;
    bool mayAnswer(const Pending &pending) const;
    void answer(quint64 id);

    SiteManager &m_sites;
    ConfigStore &m_config;
    NavigationState &m_navigation;
    FileLogger &m_logger;
    ErrorPresenter &m_presenter;
    OpenUrl m_openUrl;
    QList<Pending> m_pending;
    quint64 m_nextPendingId = 0;
    // A scan has been published since the first link began to wait.
    bool m_listed = false;
    // Holds the connections and timers of the waiting links.
    std::unique_ptr<QObject> m_context;
};
