// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QList>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class ConfigStore;
class ErrorPresenter;
class FileLogger;
class NavigationState;
class SiteManager;

// Answers links of the application's own scheme: calvora://open?site=NAME opens a site in the
// browser, calvora://section?name=TITLE switches the main window's section. Everything else is
// logged and ignored. The one thing shown is why a site that is listed but not served does not
// open: its address would lead nowhere.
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

    void handleIncomingURL(const QUrl &url) const;

    // The query's items, then the fragment's read as a query string, in order.
    static QList<Item> items(const QUrl &url);

private:
    void openSite(const QList<Item> &items) const;
    void selectSection(const QList<Item> &items) const;

    SiteManager &m_sites;
    ConfigStore &m_config;
    NavigationState &m_navigation;
    FileLogger &m_logger;
    ErrorPresenter &m_presenter;
    OpenUrl m_openUrl;
};
