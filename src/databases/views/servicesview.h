// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/databaseservicemodel.h"

#include <QHash>
#include <QWidget>

#include <functional>

class DatabaseCard;
class DatabaseManager;
class NavigationState;
class NodeManager;
class NodeTab;
class QAbstractButton;
class QStackedWidget;
class QTimer;

// The "services" window: a fixed 520 × 440 panel with the database services as cards (one
// action each) and the detected Node.js runtimes. It keeps only the selected tab.
class ServicesView final : public QWidget
{
    Q_OBJECT

public:
    enum class Tab { databases, node };
    struct Dependencies
    {
        DatabaseManager &databases;
        NodeManager &node;
        NavigationState &navigation;
        // Opens (or brings forward) the main window.
        std::function<void()> openMainWindow;
    };

    static constexpr int panelWidth = 520;
    static constexpr int panelHeight = 440;

    explicit ServicesView(Dependencies deps, Tab tab = Tab::databases, QWidget *parent = nullptr);

    static QString tabTitle(Tab tab);
    Tab selectedTab() const { return m_tab; }
    void setSelectedTab(Tab tab);
    QAbstractButton *tabButton(Tab tab) const;
    DatabaseCard *card(DatabaseKind kind) const { return m_cards.value(kind); }
    NodeTab *nodeTab() const { return m_nodeTab; }
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;

private:
    DatabaseManager &m_databases;
    Tab m_tab = Tab::databases;
    QHash<Tab, QAbstractButton *> m_tabButtons;
    QStackedWidget *m_pages = nullptr;
    QHash<DatabaseKind, DatabaseCard *> m_cards;
    NodeTab *m_nodeTab = nullptr;
    QTimer *m_refreshTimer = nullptr;
};
