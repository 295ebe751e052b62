// SPDX-License-Identifier: GPL-3.0-or-later
#include "selectablesitelist.h"

#include "core/configstore.h"
#include "sitefilterproxymodel.h"
#include "sitelistcontent.h"
#include "sitelistmodel.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/rowanchor.h"
#include "ui/searchfield.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QShowEvent>
#include <QVBoxLayout>

// Shows the sites through a chain of site model, filter proxy and list view, and keeps the
// selected site as an id apart from the view's own selection. A user's choice goes from the view
// through selectFromView() into m_selected and out as a signal; a choice from outside enters by
// setSelectedSiteId() and reaches the view through applySelectionToView(). Two flags tell these
// directions apart: m_modelChanging while the proxy's rows change and m_applying while the code
// itself moves the highlight. The order of the connections in the constructor matters, since Qt
// calls directly connected slots in the order they were connected.
SelectableSiteList::SelectableSiteList(SiteManager &sites, ConfigStore &config,
                                       BinaryManager &binaries, Desktop &desktop, QWidget *parent)
    : QWidget(parent)
    , m_sites(sites)
{
    m_model = new SiteListModel(sites, config, this);
    m_proxy = new SiteFilterProxyModel(config, this);
    m_proxy->setSourceModel(m_model);
    m_rows = new SiteRowView(sites, config, binaries, desktop, this);

    m_search = new SearchField(QStringLiteral("Filter sites..."), 180);
    m_search->setObjectName(QStringLiteral("filterField"));
    auto *filterRow = new QHBoxLayout;
    filterRow->setContentsMargins(10, 6, 10, 6);
    filterRow->setSpacing(8);
    filterRow->addWidget(m_search);
    filterRow->addStretch();

    // Rows come and go with publications and the filter; whatever the view does with its
    // selection meanwhile is not the user's choice, and the selection outlives the rows. These
    // connections come before the view's own so that the guard is up when the view reacts.
    const auto changing = [this] {
        m_modelChanging = true;
    };
    // The guard is lowered first; applySelectionToView() raises its own while it restores the
    // highlight.
    const auto changed = [this] {
        m_modelChanging = false;
        applySelectionToView();
    };
    connect(m_proxy, &QAbstractItemModel::modelAboutToBeReset, this, changing);
    connect(m_proxy, &QAbstractItemModel::layoutAboutToBeChanged, this, changing);
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeRemoved, this, changing);
    connect(m_proxy, &QAbstractItemModel::rowsAboutToBeInserted, this, changing);

    m_list = new QListView;
    m_list->setAccessibleName(QStringLiteral("Sites"));
    m_list->setObjectName(QStringLiteral("siteList"));
    new RowAnchor(m_list, m_proxy);
    m_list->setModel(m_proxy);
    // Connected after setModel(), so the view has already dealt with the change when the highlight
    // is put back. Any earlier, the view could still undo it.
    connect(m_proxy, &QAbstractItemModel::modelReset, this, changed);
    connect(m_proxy, &QAbstractItemModel::layoutChanged, this, changed);
    connect(m_proxy, &QAbstractItemModel::rowsRemoved, this, changed);
    connect(m_proxy, &QAbstractItemModel::rowsInserted, this, changed);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->installOn(m_list);

    auto *scanning = new QWidget;
    scanning->setObjectName(QStringLiteral("scanningState"));
    auto *scanningLayout = new QVBoxLayout(scanning);
    scanningLayout->setSpacing(8);
    scanningLayout->addStretch();
    auto *spinner = new QProgressBar;
    // An empty range turns the progress bar into a busy indicator with no percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(80, 6);
    scanningLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    auto *scanningLabel = new QLabel(QStringLiteral("Scanning sites..."));
    scanningLabel->setObjectName(QStringLiteral("scanningLabel"));
    scanningLabel->setFont(AppFont::regular11());
    QPalette secondary = scanningLabel->palette();
    secondary.setColor(QPalette::WindowText, SystemColors::secondary(secondary));
    scanningLabel->setPalette(secondary);
    scanningLayout->addWidget(scanningLabel, 0, Qt::AlignHCenter);
    scanningLayout->addStretch();

    m_empty
        = new EmptyStateView(QStringLiteral("globe.americas"), QStringLiteral("No sites detected"));
    m_empty->setObjectName(QStringLiteral("emptyState"));
    // The hint reads the webroot and the domain ending anew at each call, so one lambda serves the
    // first text, each published scan and each change of configuration.
    const auto hint = [this, &config] {
        m_empty->setSubtitle(emptyHint(m_sites.webroot(), config.config().tld));
    };
    hint();
    connect(&sites, &SiteManager::scanPublished, m_empty, hint);
    connect(&config, &ConfigStore::configChanged, m_empty, hint);

    m_content = new SiteListContent(sites, m_list, scanning, m_empty);
    m_content->setObjectName(QStringLiteral("content"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(filterRow);
    layout->addWidget(SiteListContent::makeDivider());
    layout->addWidget(m_content, 1);

    connect(m_search, &SearchField::textChanged, m_proxy, &SiteFilterProxyModel::setFilterText);
    // setModel() creates the selection model, so this connection has to follow it; another
    // setModel() would leave it attached to the old one.
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &SelectableSiteList::selectFromView);
    // A click on the row that is already highlighted changes no selection and would otherwise go
    // unnoticed. Where both signals arrive, the second finds the id equal and emits nothing.
    connect(m_list, &QAbstractItemView::clicked, this, &SelectableSiteList::selectFromView);
}

// With "/srv/www" and "test" the text reads "Create a folder in /srv/www to serve it at
// its-name.test, or use Link Folder ...". Without a webroot there is no place to name, so it
// points to Settings instead.
QString SelectableSiteList::emptyHint(const QString &webroot, const QString &tld)
{
    const QString link = QStringLiteral("use Link Folder to serve a project from elsewhere.");
    if (webroot.isEmpty())
        return QStringLiteral("Choose a sites folder in Settings → General, or ") + link;
    return QStringLiteral("Create a folder in ") + webroot + QStringLiteral(" to serve it at ")
        + QStringLiteral("its-name.") + tld + QStringLiteral(", or ") + link;
}

void SelectableSiteList::setSelectedSiteId(const QUuid &id)
{
    if (id != m_selected) {
        m_selected = id;
        Q_EMIT selectedSiteIdChanged(m_selected);
    }
    // Runs for an unchanged id too, so that the highlight is brought in line with it. It reads
    // m_selected and not `id`: if a slot of the signal has selected yet another site, the newer
    // one is shown.
    applySelectionToView();
}

QString SelectableSiteList::filterText() const
{
    return m_search->text();
}

void SelectableSiteList::setFilterText(const QString &text)
{
    // The field's textChanged signal carries the text on to the proxy, so field and filter are not
    // set separately.
    m_search->setText(text);
}

void SelectableSiteList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_sites.refreshSitesIfEmpty();
}

void SelectableSiteList::selectFromView()
{
    // Both flags mark selection changes that the user did not make; letting them through would
    // overwrite m_selected.
    if (m_applying || m_modelChanging)
        return;
    const QModelIndexList rows = m_list->selectionModel()->selectedIndexes();
    // Losing the row to the filter or a rescan is no choice of the user's.
    if (rows.isEmpty())
        return;
    const QUuid id = rows.first().data(SiteListModel::IdRole).toUuid();
    if (id == m_selected)
        return;
    m_selected = id;
    Q_EMIT selectedSiteIdChanged(m_selected);
}

void SelectableSiteList::applySelectionToView()
{
    // The selected site may have no row in the model, or one that the filter hides. Both end in an
    // invalid `shown`: the highlight is cleared, m_selected stays, and the row is highlighted
    // again when it returns.
    const QModelIndex source = m_model->index(m_model->rowOf(m_selected), 0);
    const QModelIndex shown = source.isValid() ? m_proxy->mapFromSource(source) : QModelIndex();
    // The selection model emits selectionChanged during these calls, and selectFromView() must
    // ignore it.
    m_applying = true;
    // Setting the current index, and not just the selection, lets the arrow keys continue from
    // this row.
    if (shown.isValid())
        m_list->selectionModel()->setCurrentIndex(shown, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_applying = false;
}
