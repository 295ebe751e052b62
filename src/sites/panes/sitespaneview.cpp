// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitespaneview.h"

#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "sitedetailpaneview.h"
#include "sites/sitemanager.h"
#include "sites/views/parkedsiteslist.h"
#include "sites/views/selectablesitelist.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/pickerfolder.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QShowEvent>
#include <QSplitter>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {

// Shows the site list beside a stack holding either a placeholder or one reused detail pane. The
// selected id is the state they share: a pick in the list, a requested path and a cleared
// selection all go through setSelectedSiteId, which brings the list into step and then has
// refreshDetail look the id up among the manager's sites. The manager's signals run the refreshes
// again when sites or parked folders change. The list column has to be built before the
// connections and the first refreshes, which use its widgets.
QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QPushButton *actionButton(const QString &symbol, const QString &text)
{
    auto *button = new QPushButton(text);
    button->setAutoDefault(false);
    Ui::useButtonFont(button);
    button->setIcon(Icons::icon(symbol, button->palette().color(QPalette::ButtonText)));
    return button;
}

// The path a request names a site by: absolute and cleaned, without a trailing slash.
QString standardisedPath(const QString &path)
{
    // For example, /srv/www/../app/ becomes /srv/app. Symbolic links are not resolved, so a link
    // and its target stay two different paths.
    return QDir::cleanPath(QDir(path).absolutePath());
}

} // namespace

SitesPaneView::SitesPaneView(SitePaneDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(divider());

    auto *split = new QSplitter(Qt::Horizontal);
    split->setObjectName(QStringLiteral("split"));
    // Dragging the handle cannot shrink the list or the detail away to nothing.
    split->setChildrenCollapsible(false);
    split->addWidget(buildListColumn());

    m_detailStack = new QStackedWidget;
    m_detailStack->setObjectName(QStringLiteral("detail"));
    m_placeholder = new EmptyStateView(QStringLiteral("sidebar.left"), placeholderTitle);
    m_placeholder->setObjectName(QStringLiteral("placeholder"));
    m_detailStack->addWidget(m_placeholder);
    split->addWidget(m_detailStack);
    // Extra width goes to the detail side alone; the list starts at 280, inside its column's
    // limits of 240 and 360.
    split->setStretchFactor(0, 0);
    split->setStretchFactor(1, 1);
    split->setSizes({280, 600});
    layout->addWidget(split, 1);

    // A pick in the list becomes the pane's selection. The flag drops the signals the list sends
    // while setSelectedSiteId is itself writing to it, which would otherwise call back into that
    // method halfway through.
    connect(m_list, &SelectableSiteList::selectedSiteIdChanged, this, [this](const QUuid &id) {
        if (!m_syncingList)
            setSelectedSiteId(id);
    });
    // The same selected id may now stand for a changed record or for none, so the detail is looked
    // up again.
    connect(&m_deps.sites, &SiteManager::sitesChanged, this, &SitesPaneView::refreshDetail);
    connect(&m_deps.sites, &SiteManager::parkedSitesChanged, this, &SitesPaneView::refreshParked);
    connect(&m_deps.navigation, &NavigationState::requestedSitePathChanged, this,
            &SitesPaneView::selectRequestedSite);

    // The signals report later changes only, so the starting state is read here.
    refreshParked();
    refreshDetail();
}

QWidget *SitesPaneView::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("header"));
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(20, 16, 20, 16);

    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    auto *title = new QLabel(QStringLiteral("Sites & Domains"));
    title->setFont(AppFont::bold16());
    titles->addWidget(title);
    auto *subtitle
        = new QLabel(QStringLiteral("Manage your local sites, secured domains, and PHP versions"));
    subtitle->setFont(AppFont::regular11());
    subtitle->setWordWrap(true);
    SystemColors::setSecondaryText(subtitle);
    titles->addWidget(subtitle);
    // The titles take the room the buttons leave; the subtitle wraps when that is too little.
    row->addLayout(titles, 1);

    // The hook is checked while the header is built: without it there is no button, and so the
    // click handler can call it unchecked.
    if (m_deps.importProjects) {
        QPushButton *import = actionButton(QStringLiteral("square.and.arrow.down"),
                                           QStringLiteral("Import Dozu / Valet\u2026"));
        import->setObjectName(QStringLiteral("importProjects"));
        connect(import, &QPushButton::clicked, this, [this]() { m_deps.importProjects(this); });
        row->addWidget(import);
    }
    QPushButton *scan
        = actionButton(QStringLiteral("arrow.clockwise"), QStringLiteral("Scan Webroot"));
    scan->setObjectName(QStringLiteral("scanWebroot"));
    connect(scan, &QPushButton::clicked, this, &SitesPaneView::scanWebroot);
    row->addWidget(scan);
    return header;
}

QWidget *SitesPaneView::buildListColumn()
{
    auto *column = new QWidget;
    column->setObjectName(QStringLiteral("listColumn"));
    column->setMinimumWidth(240);
    column->setMaximumWidth(360);
    auto *layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("actionBar"));
    // A plain child widget does not fill its background by itself; without this the tinted palette
    // set below would not show.
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window,
                        SystemColors::withOpacity(barPalette.color(QPalette::Button), 0.2));
    bar->setPalette(barPalette);
    // A narrow column or a large font puts the second button on a line of its own.
    auto *barRow = new FlowLayout(bar, 8, 8);
    barRow->setContentsMargins(8, 8, 8, 8);
    QPushButton *link = actionButton(QStringLiteral("plus"), QStringLiteral("Link Folder"));
    link->setObjectName(QStringLiteral("linkFolder"));
    link->setToolTip(QStringLiteral("Add one project folder without changing the primary webroot"));
    connect(link, &QPushButton::clicked, this, &SitesPaneView::chooseFolderToLink);
    QPushButton *create = actionButton(QStringLiteral("sparkles"), QStringLiteral("Create Site"));
    create->setObjectName(QStringLiteral("createSite"));
    connect(create, &QPushButton::clicked, this, &SitesPaneView::createSite);
    barRow->addWidget(link);
    barRow->addWidget(create);
    layout->addWidget(bar);
    layout->addWidget(divider());

    m_list = new SelectableSiteList(m_deps.sites, m_deps.config, m_deps.binaries, m_deps.desktop);
    m_list->setObjectName(QStringLiteral("siteList"));
    layout->addWidget(m_list, 1);
    // Entered from another section (a new site selected here, say), the reader starts on the
    // list's selected row.
    setFocusProxy(m_list->listView());

    m_parkedDivider = divider();
    layout->addWidget(m_parkedDivider);
    // Kept so that refreshParked can add the parked list at the column's end, under the divider,
    // once there is one.
    m_listColumn = layout;
    return column;
}

// Takes a selection from any source; a null id clears it. The signal goes out only for a different
// id, before the list and the detail have followed. The same id given again still refreshes the
// detail and corrects a list that shows another row.
void SitesPaneView::setSelectedSiteId(const QUuid &id)
{
    if (id != m_selected) {
        m_selected = id;
        Q_EMIT selectedSiteIdChanged(m_selected);
    }
    if (m_list->selectedSiteId() != m_selected) {
        m_syncingList = true;
        m_list->setSelectedSiteId(m_selected);
        m_syncingList = false;
    }
    refreshDetail();
}

// The pane stays alive behind the placeholder, so having one is not enough: it is returned only
// while it is on top, and null otherwise.
SiteDetailPaneView *SitesPaneView::detailPane() const
{
    return m_detailStack->currentWidget() == m_detail ? m_detail.data() : nullptr;
}

bool SitesPaneView::showsPlaceholder() const
{
    return m_detailStack->currentWidget() == m_placeholder;
}

bool SitesPaneView::showsParkedList() const
{
    // Asks for the list's own hidden flag, so the answer holds even while the whole pane is off
    // screen.
    return m_parked && !m_parked->isHidden();
}

// An id that matches no site shows the placeholder but stays selected, so a site that returns
// under the same id is shown again at the next refresh.
void SitesPaneView::refreshDetail()
{
    const Site *shown = nullptr;
    if (!m_selected.isNull()) {
        for (const Site &site : m_deps.sites.sites()) {
            if (site.id == m_selected) {
                shown = &site;
                break;
            }
        }
    }
    if (!shown) {
        m_detailStack->setCurrentWidget(m_placeholder);
        return;
    }
    // Built at the first selection and then handed each new site, so that its cards are added once
    // and not for every site picked.
    if (!m_detail) {
        m_detail = new SiteDetailPaneView(m_deps, *shown);
        m_detail->setObjectName(QStringLiteral("detailPane"));
        // The pane reports this after unlinking or parking its site; the null id brings the
        // placeholder back.
        connect(m_detail, &SiteDetailPaneView::selectionCleared, this,
                [this] { setSelectedSiteId(QUuid()); });
        m_detailStack->addWidget(m_detail);
    } else {
        m_detail->setSite(*shown);
    }
    m_detailStack->setCurrentWidget(m_detail);
}

void SitesPaneView::refreshParked()
{
    const bool any = !m_deps.sites.parkedSites().isEmpty();
    // Built when the first parked folder appears: most webroots have none, and the list would
    // only add to the work before the window's first frame.
    if (any && !m_parked) {
        m_parked = new ParkedSitesList(m_deps.sites);
        m_parked->setObjectName(QStringLiteral("parkedList"));
        m_listColumn->addWidget(m_parked);
    }
    m_parkedDivider->setVisible(any);
    // Once built, the list is kept and merely hidden when the last parked folder goes.
    if (m_parked)
        m_parked->setVisible(any);
}

void SitesPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, as when a minimised window is restored;
    // only a show made by the application goes on.
    if (event->spontaneous())
        return;
    m_deps.sites.refreshSitesIfEmpty();
    // A request that matched no site is still pending, so each such show tries it again.
    selectRequestedSite();
}

void SitesPaneView::scanWebroot()
{
    // A scan that finds nothing new leaves the list as it was: its end is said all the same.
    connect(
        &m_deps.sites, &SiteManager::scanPublished, this,
        [this] {
            // Counts the whole list, not just what the scan added: 1 gives "1 site found." and 0
            // gives "0 sites found."
            const qsizetype count = m_deps.sites.sites().size();
            m_deps.presenter.showSuccess(QStringLiteral("Webroot Scanned"),
                                         count == 1 ? QStringLiteral("1 site found.")
                                                    : QStringLiteral("%1 sites found.").arg(count));
        },
        Qt::SingleShotConnection);
    // Started after the connection is made, so that a scan published before this call returns is
    // announced too.
    m_deps.sites.refreshSites();
}

QString SitesPaneView::askForFolder()
{
    // A chooser that is set replaces the dialog altogether; its empty answer means cancelled, as
    // the dialog's does.
    if (m_deps.chooseFolder)
        return m_deps.chooseFolder();
    QFileDialog dialog(this, linkFolderTitle, pickerStartFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, linkFolderPrompt);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().constFirst();
}

void SitesPaneView::chooseFolderToLink()
{
    const QString folder = askForFolder();
    // A cancelled choice ends here and never reaches the manager.
    if (folder.isEmpty())
        return;
    m_deps.sites.linkSite(folder);
}

void SitesPaneView::createSite()
{
    // The form comes in the Sites section's place: Sites stays highlighted, and the form's back
    // bar returns here.
    m_deps.navigation.openTool(AppSection::templates, AppSection::sites);
}

void SitesPaneView::selectRequestedSite()
{
    const std::optional<QString> requested = m_deps.navigation.requestedSitePath();
    if (!requested)
        return;
    for (const Site &site : m_deps.sites.sites()) {
        // Only the site's path is cleaned, so the request must already have that form: a site at
        // /srv/app/ matches a request for /srv/app, but a request for /srv/app/ matches nothing.
        if (standardisedPath(site.path) == *requested) {
            // Copied because selecting emits signals, and a handler that changes the site list
            // could leave the loop's reference stale.
            const QUuid id = site.id;
            setSelectedSiteId(id);
            // The request is used up once its site is selected, or the next show would select it
            // again over the user's own pick. Should the change call this method again, the empty
            // request ends it at once.
            m_deps.navigation.setRequestedSitePath(std::nullopt);
            return;
        }
    }
}
