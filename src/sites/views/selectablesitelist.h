// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "siterowview.h"

#include <QUuid>
#include <QWidget>

class BinaryManager;
class ConfigStore;
class Desktop;
class EmptyStateView;
class QListView;
class SearchField;
class SiteFilterProxyModel;
class SiteListContent;
class SiteListModel;
class SiteManager;

// The site list of the main window's Sites section: a filter field over the sites, and a
// selection that belongs to the window. The list writes the selection on a click or on the
// list's own keyboard navigation; the window writes it back through setSelectedSiteId. A site
// hidden by the filter stays selected.
class SelectableSiteList final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QUuid selectedSiteId READ selectedSiteId WRITE setSelectedSiteId NOTIFY
                   selectedSiteIdChanged)

public:
    SelectableSiteList(SiteManager &sites, ConfigStore &config, BinaryManager &binaries,
                       Desktop &desktop, QWidget *parent = nullptr);

    // Null when no site is selected.
    QUuid selectedSiteId() const { return m_selected; }
    void setSelectedSiteId(const QUuid &id);

    QString filterText() const;
    void setFilterText(const QString &text);

    QListView *listView() const { return m_list; }
    SiteFilterProxyModel *filteredSites() const { return m_proxy; }
    SiteListModel *sitesModel() const { return m_model; }
    SiteRowView *rowView() const { return m_rows; }
    SiteListContent *content() const { return m_content; }
    SearchField *searchField() const { return m_search; }
    // What the empty list suggests: where a new folder is served from, and the other way in.
    static QString emptyHint(const QString &webroot, const QString &tld);

Q_SIGNALS:
    void selectedSiteIdChanged(const QUuid &id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void selectFromView();
    void applySelectionToView();

    SiteManager &m_sites;
    SiteListModel *m_model = nullptr;
    SiteFilterProxyModel *m_proxy = nullptr;
    SiteRowView *m_rows = nullptr;
    SearchField *m_search = nullptr;
    QListView *m_list = nullptr;
    SiteListContent *m_content = nullptr;
    EmptyStateView *m_empty = nullptr;
    QUuid m_selected;
    bool m_applying = false;
    bool m_modelChanging = false;
};
