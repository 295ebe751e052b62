// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/mainview/mainunifiedview.h"
#include "app/windowregistry.h"
#include "core/navigation.h"

#include <QHash>
#include <QList>

#include <functional>

class SiteDetailPaneView;

// What the subsystems add to the windowed application: windows by id, the panes of the main
// window's sections, and cards in the site detail pane. Each subsystem fills it from its own
// function in app/extensions/, so the shell itself names no tool.
class ShellExtensions final
{
public:
    using PaneFactory = MainUnifiedView::PaneFactory;
    // Called once for every site detail pane that is built; it inserts its cards and follows
    // the pane's site.
    using SiteCardsFactory = std::function<void(SiteDetailPaneView &pane)>;

    explicit ShellExtensions(WindowRegistry &windows) : m_windows(windows) { }

    void addWindow(WindowRegistry::WindowSpec spec) { m_windows.registerWindow(std::move(spec)); }
    // A window that no menu lists: its own views open it.
    void addMenulessWindow(WindowRegistry::WindowSpec spec)
    {
        const QString id = spec.id;
        m_windows.registerWindow(std::move(spec));
        m_windows.keepOutOfMenus(id);
    }
    // For views that bring another window forward (the main window, mostly).
    void openWindow(const QString &id) { m_windows.open(id); }
    void addPane(AppSection section, PaneFactory factory) { m_panes.insert(section, factory); }
    void addSiteCards(SiteCardsFactory factory) { m_siteCards.append(std::move(factory)); }

    const QHash<AppSection, PaneFactory> &panes() const { return m_panes; }
    void addCardsTo(SiteDetailPaneView &pane) const
    {
        for (const SiteCardsFactory &factory : m_siteCards)
            factory(pane);
    }

private:
    WindowRegistry &m_windows;
    QHash<AppSection, PaneFactory> m_panes;
    QList<SiteCardsFactory> m_siteCards;
};
