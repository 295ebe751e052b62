// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitelistview.h"

#include "sitefilterproxymodel.h"
#include "sitelistcontent.h"
#include "sitelistmodel.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/rowanchor.h"
#include "ui/searchfield.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// The label has no parent yet; the layout it is added to hands it to the widget that layout ends
// up on.
QLabel *secondaryLabel(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    SystemColors::setSecondaryText(label);
    return label;
}

} // namespace

// Builds the chain from registry to screen: the model holds the sites, the proxy narrows them by
// the search text, and the list shows the proxy's rows. The header and the content pages are
// assembled around that list, and the signals are connected last, once the widgets they use exist.
SiteListView::SiteListView(SiteManager &sites, ConfigStore &config, BinaryManager &binaries,
                           Desktop &desktop, QWidget *parent)
    : QWidget(parent)
    , m_sites(sites)
{
    setMinimumSize(380, 400);
    m_model = new SiteListModel(sites, config, this);
    m_proxy = new SiteFilterProxyModel(config, this);
    m_proxy->setSourceModel(m_model);
    m_rows = new SiteRowView(sites, config, binaries, desktop, this);

    auto *globe = new QLabel;
    // Sizes the icon to the line height of the title's font, so that the globe is as tall as the
    // text beside it.
    const int globeExtent = QFontMetrics(AppFont::semibold12()).height();
    globe->setPixmap(Icons::pixmap(QStringLiteral("globe"),
                                   SystemColors::color(SystemColor::blue, palette()), globeExtent,
                                   devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Sites"));
    title->setFont(AppFont::semibold12());
    m_count = secondaryLabel(QString(), AppFont::regular11());
    m_count->setObjectName(QStringLiteral("siteCount"));
    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(6);
    titleRow->addWidget(globe);
    titleRow->addWidget(title);
    titleRow->addWidget(m_count);

    m_search = new SearchField(QStringLiteral("Filter..."), 160);
    m_search->setObjectName(QStringLiteral("filterField"));
    m_refresh = new QPushButton(QStringLiteral("Refresh"));
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    Ui::useButtonFont(m_refresh);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(14, 8, 14, 8);
    header->setSpacing(12);
    header->addLayout(titleRow);
    // The stretch takes the spare width, which keeps the title at the left and the search field
    // and button at the right.
    header->addStretch();
    header->addWidget(m_search);
    header->addWidget(m_refresh);

    m_list = new QListView;
    m_list->setAccessibleName(QStringLiteral("Sites"));
    m_list->setObjectName(QStringLiteral("siteList"));
    new RowAnchor(m_list, m_proxy);
    m_list->setModel(m_proxy);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_rows->installOn(m_list);

    auto *scanning = new QWidget;
    scanning->setObjectName(QStringLiteral("scanningState"));
    auto *scanningLayout = new QVBoxLayout(scanning);
    scanningLayout->setSpacing(12);
    scanningLayout->addStretch();
    auto *spinner = new QProgressBar;
    // An equal minimum and maximum of 0 turns the bar into a busy indicator, as a scan reports no
    // progress here.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(120, 8);
    scanningLayout->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel *scanningLabel
        = secondaryLabel(QStringLiteral("Scanning local sites..."), AppFont::regular12());
    scanningLabel->setObjectName(QStringLiteral("scanningLabel"));
    scanningLayout->addWidget(scanningLabel, 0, Qt::AlignHCenter);
    scanningLayout->addStretch();

    auto *empty = new EmptyStateView(QStringLiteral("folder.badge.questionmark"),
                                     QStringLiteral("No sites found"),
                                     QStringLiteral("Add folders to your webroot"));
    empty->setObjectName(QStringLiteral("emptyState"));

    // The stack becomes the parent of the three pages, so they are deleted with it.
    m_content = new SiteListContent(sites, m_list, scanning, empty);
    m_content->setObjectName(QStringLiteral("content"));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(header);
    layout->addWidget(SiteListContent::makeDivider());
    // Only the content has a stretch factor, so extra height goes to it and not to the header or
    // divider.
    layout->addWidget(m_content, 1);

    connect(m_search, &SearchField::textChanged, m_proxy, &SiteFilterProxyModel::setFilterText);
    connect(m_refresh, &QPushButton::clicked, this, &SiteListView::rescanSites);
    connect(&m_sites, &SiteManager::sitesChanged, this, &SiteListView::updateCount);
    // Fills the label, created empty, for the sites already known before the first sitesChanged.
    updateCount();
}

QString SiteListView::filterText() const
{
    return m_search->text();
}

// Set on the field rather than on the proxy, so that the visible text and the filter agree; the
// proxy is reached through the field's textChanged.
void SiteListView::setFilterText(const QString &text)
{
    m_search->setText(text);
}

// Nothing is redrawn here: the model, the content pages and the count follow the manager's
// signals.
void SiteListView::rescanSites()
{
    m_sites.refreshSites();
}

// Counts the registry's sites and not the filtered rows: with 12 sites and a filter that leaves 3,
// the label still reads "(12)".
void SiteListView::updateCount()
{
    m_count->setText(u'(' + QString::number(m_sites.sites().size()) + u')');
}
