// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sitepanedependencies.h"

#include <QPointer>
#include <QUuid>
#include <QWidget>

class EmptyStateView;
class ParkedSitesList;
class QSplitter;
class QStackedWidget;
class QVBoxLayout;
class SelectableSiteList;
class SiteDetailPaneView;

// The Sites section of the main window: a header with the rescan action, and a split view of
// the site list (with the actions that add sites and, while there are any, the parked folders)
// beside the selected site's detail pane. The selection is a site id that belongs to the
// window; the pane shows whatever site of the registry currently carries it.
class SitesPaneView final : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QUuid selectedSiteId READ selectedSiteId WRITE setSelectedSiteId NOTIFY
                   selectedSiteIdChanged)

public:
    static inline const QString placeholderTitle
        = QStringLiteral("Select a site from the list to view its details");
    // A window title names the action: the sentence that explains it is the button's tooltip.
    static inline const QString linkFolderTitle = QStringLiteral("Link Folder");
    static inline const QString linkFolderPrompt = QStringLiteral("Link Project");

    explicit SitesPaneView(SitePaneDependencies deps, QWidget *parent = nullptr);

    // Null when no site is selected.
    QUuid selectedSiteId() const { return m_selected; }
    // Emits selectedSiteIdChanged only on change.
    void setSelectedSiteId(const QUuid &id);

    // The header's and the action bar's actions, as the buttons run them.
    void scanWebroot();
    void chooseFolderToLink();
    void createSite();
    // Selects the site whose folder is the requested path and clears the request; a request
    // that matches no site stays pending.
    void selectRequestedSite();

    SelectableSiteList *siteList() const { return m_list; }
    // The detail pane while a listed site is selected, else null.
    SiteDetailPaneView *detailPane() const;
    bool showsPlaceholder() const;
    bool showsParkedList() const;

Q_SIGNALS:
    void selectedSiteIdChanged(const QUuid &id);

protected:
    void showEvent(QShowEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildListColumn();
    void refreshDetail();
    void refreshParked();
    QString askForFolder();

    SitePaneDependencies m_deps;
    QUuid m_selected;
    SelectableSiteList *m_list = nullptr;
    QVBoxLayout *m_listColumn = nullptr;
    QWidget *m_parkedDivider = nullptr;
    ParkedSitesList *m_parked = nullptr;
    QStackedWidget *m_detailStack = nullptr;
    EmptyStateView *m_placeholder = nullptr;
    QPointer<SiteDetailPaneView> m_detail;
    bool m_syncingList = false;
};
