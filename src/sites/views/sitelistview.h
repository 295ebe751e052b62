// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "siterowview.h"

#include <QWidget>

class BinaryManager;
class ConfigStore;
class Desktop;
class QLabel;
class QListView;
class QPushButton;
class SearchField;
class SiteFilterProxyModel;
class SiteListContent;
class SiteListModel;
class SiteManager;

// The list of the "Sites" window: a header with the number of all sites, a filter and a
// Refresh button over the sites, without selection. It shows whatever the registry holds and
// starts no scan on its own.
class SiteListView final : public QWidget
{
    Q_OBJECT

public:
    SiteListView(SiteManager &sites, ConfigStore &config, BinaryManager &binaries, Desktop &desktop,
                 QWidget *parent = nullptr);

    QString filterText() const;
    void setFilterText(const QString &text);
    // Scans the sites folder again in a task of its own.
    void rescanSites();

    QListView *listView() const { return m_list; }
    SiteFilterProxyModel *filteredSites() const { return m_proxy; }
    SiteListModel *sitesModel() const { return m_model; }
    SiteRowView *rowView() const { return m_rows; }
    SiteListContent *content() const { return m_content; }

private:
    void updateCount();

    SiteManager &m_sites;
    SiteListModel *m_model = nullptr;
    SiteFilterProxyModel *m_proxy = nullptr;
    SiteRowView *m_rows = nullptr;
    SearchField *m_search = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_refresh = nullptr;
    QListView *m_list = nullptr;
    SiteListContent *m_content = nullptr;
};
