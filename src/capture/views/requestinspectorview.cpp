// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/requestinspectorview.h"

#include "capture/inspector/requestinspector.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/filterchips.h"
#include "capture/views/requestdetailpane.h"
#include "capture/views/requestpresentation.h"
#include "capture/views/requestrows.h"
#include "core/configstore.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/flowlayout.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/windowminimum.h"

#include <QActionGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace CaptureViewParts;

namespace {

// A filter menu: one checkable item per case; choosing one calls `choose`.
template<typename Filter>
void fillMenu(QMenu *menu, const QList<Filter> &cases, QString (*name)(Filter),
              const std::function<void(Filter)> &choose)
{
    // An action group is exclusive by default, so checking one item unchecks the one before it.
    auto *group = new QActionGroup(menu);
    for (Filter filter : cases) {
        QAction *action = menu->addAction(name(filter));
        action->setCheckable(true);
        // showChoice() finds the current item by this name, so the names within one menu must
        // differ.
        action->setData(name(filter));
        group->addAction(action);
        // The signal comes when the user picks an item and not from setChecked(), so showChoice()
        // can set the check marks without calling back into the inspector. Both captures are
        // copies because the connection outlives this call.
        QObject::connect(action, &QAction::triggered, menu, [choose, filter] { choose(filter); });
    }
}

// Checks the item of the current case (by its name) and names it on the button. The items stay:
// the one being chosen is still delivering its signal.
void showChoice(QToolButton *button, const QString &current)
{
    button->setText(current);
    // The button's width follows its text, so the flow layout has to measure it again.
    button->updateGeometry();
    for (QAction *action : button->menu()->actions())
        action->setChecked(action->data().toString() == current);
}

} // namespace

// Makes the widgets, then the connections, then fills everything through the refresh functions.
// User input mostly goes to the inspector alone, and its change signals bring the new state back
// to the widgets, so a filter set elsewhere shows up in the same way as one chosen here.
RequestInspectorView::RequestInspectorView(RequestInspector &inspector, SiteManager &sites,
                                           ConfigStore &config, QWidget *parent)
    : QWidget(parent)
    , m_inspector(inspector)
    , m_sites(sites)
    , m_config(config)
{
    setObjectName(QStringLiteral("requestInspectorView"));
    Ui::setWindowMinimumSize(this, QSize(850, 500));
    const QPalette pal = palette();

    auto *controls = new QWidget(this);
    auto *controlRows = new QVBoxLayout(controls);
    controlRows->setContentsMargins(12, 8, 12, 8);
    controlRows->setSpacing(8);

    // The title, the search and the actions share a line while the window is wide enough and
    // break into more lines when it is not.
    auto *toolbar = new FlowLayout(nullptr, 10, 6);
    auto *dot = new ColorDot(6);
    dot->setColor(SystemColors::color(SystemColor::green, pal));
    dot->setObjectName(QStringLiteral("monitoringDot"));
    m_monitoringDot = dot;
    toolbar->addWidget(group({symbolLabel(QStringLiteral("antenna.radiowaves.left.and.right"),
                                          SystemColors::color(SystemColor::blue, pal), 14),
                              Ui::groupTitle(QStringLiteral("Request Inspector")), dot},
                             6, controls));
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("searchField"));
    m_search->setAccessibleName(QStringLiteral("Search requests"));
    m_search->setPlaceholderText(QStringLiteral("Search path, IP, agent\u2026"));
    m_search->setFont(AppFont::regular11());
    m_search->setClearButtonEnabled(true);
    {
        // The prompt in full: the field's hint is the width of seventeen "x" beside its frame,
        // margins and clear button.
        const QFontMetrics metrics(m_search->font());
        const int chrome = m_search->sizeHint().width() - 17 * metrics.horizontalAdvance(u'x');
        // With a hint of 200 and an "x" 7 wide, the surroundings take 200 - 119 = 81; a prompt 150
        // wide then gives 231. The field never gets narrower than 180.
        m_search->setFixedWidth(
            qMax(180, textWidth(m_search->placeholderText(), m_search->font()) + chrome));
    }
    m_sitePicker = new QComboBox;
    m_sitePicker->setObjectName(QStringLiteral("sitePicker"));
    m_sitePicker->setFixedWidth(130);
    m_sitePicker->setFont(AppFont::regular11());
    toolbar->addWidget(
        group({m_search, textLabel(QStringLiteral("Site"), AppFont::regular11()), m_sitePicker}, 10,
              controls));
    m_count = textLabel(QString(), AppFont::monoRegular10(), SystemColors::secondary(pal));
    m_count->setObjectName(QStringLiteral("countLabel"));
    m_monitor = smallButton(QString(), QStringLiteral("monitorButton"));
    m_monitor->setDefault(true);
    QPushButton *clear = smallButton(QStringLiteral("Clear"), QStringLiteral("clearButton"));
    toolbar->addWidget(group({m_count, m_monitor, clear}, 10, controls), Qt::AlignRight);
    controlRows->addLayout(toolbar);

    // The type chips, and the method and status menus after them or, when narrow, below them.
    auto *filters = new FlowLayout(nullptr, 6, 6);
    QList<QWidget *> chips;
    for (RequestResourceType type : allRequestResourceTypes()) {
        auto *chip = new ChoiceChip(requestResourceTypeName(type), controls);
        chip->setObjectName(QStringLiteral("chip:") + requestResourceTypeName(type));
        // The click only tells the inspector; which chip looks chosen is set in refreshFilters(),
        // from the inspector's state.
        connect(chip, &QAbstractButton::clicked, this,
                [this, type] { m_inspector.setSelectedResourceType(type); });
        m_chips.insert(type, chip);
        chips << chip;
    }
    filters->addWidget(group(chips, 2, controls));
    m_methodMenu = new CapsuleMenuButton(QStringLiteral("arrow.left.arrow.right"), controls);
    m_methodMenu->setObjectName(QStringLiteral("methodMenu"));
    // setMenu() does not take ownership, so the button is also given as the menu's parent. The
    // menu must be set before fillMenu() and showChoice() use it.
    m_methodMenu->setMenu(new QMenu(m_methodMenu));
    fillMenu<RequestMethodFilter>(
        m_methodMenu->menu(), allRequestMethodFilters(), &requestMethodFilterName,
        [this](RequestMethodFilter filter) { m_inspector.setSelectedMethodFilter(filter); });
    m_statusMenu
        = new CapsuleMenuButton(QStringLiteral("line.3.horizontal.decrease.circle"), controls);
    m_statusMenu->setObjectName(QStringLiteral("statusMenu"));
    m_statusMenu->setMenu(new QMenu(m_statusMenu));
    fillMenu<RequestStatusFilter>(
        m_statusMenu->menu(), allRequestStatusFilters(), &requestStatusFilterName,
        [this](RequestStatusFilter filter) { m_inspector.setSelectedStatusFilter(filter); });
    filters->addWidget(
        group({verticalDivider(nullptr, 16), m_methodMenu, m_statusMenu}, 6, controls));
    controlRows->addLayout(filters);

    const int listWidth = RequestRows::listWidth(*style());
    // The empty list's title is not fixed here, because refreshToolbar() sets it from whether
    // anything was captured and whether monitoring is on.
    m_split = new CaptureSplit(listWidth,
                               {QStringLiteral("requestList"), QStringLiteral("requestsEmptyState"),
                                QStringLiteral("antenna.radiowaves.left.and.right"), QString(),
                                std::nullopt, QStringLiteral("arrow.left.square"),
                                QStringLiteral("Select a request for details")},
                               this);
    m_split->setListWidensWithoutDetail(true);
    m_list = m_split->list();
    m_list->setAccessibleName(QStringLiteral("Requests"));
    m_model = RequestRows::makeModel(this);
    m_list->setModel(m_model);
    m_list->setItemDelegate(RequestRows::makeDelegate(m_list));
    m_detail = new RequestDetailPane(m_inspector);
    m_split->setDetail(m_detail, true);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(controls);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_split, 1);

    // textEdited comes from the user's edits and not from setText(), so refreshFilters() can write
    // the field without sending the text back to the inspector.
    connect(m_search, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_inspector.setSearchText(text); });
    // activated comes when the user picks an item, not when code changes the index.
    // refreshSitePicker() can therefore clear and refill the box without losing the inspector's
    // site filter. The "All Sites" item has null data, which becomes an empty optional.
    connect(m_sitePicker, &QComboBox::activated, this, [this](int index) {
        const QVariant name = m_sitePicker->itemData(index);
        m_inspector.setSelectedSite(name.isNull() ? std::nullopt
                                                  : std::optional<QString>(name.toString()));
    });
    connect(m_monitor, &QPushButton::clicked, this, &RequestInspectorView::toggleMonitoring);
    connect(clear, &QPushButton::clicked, this, &RequestInspectorView::clearRequests);
    connect(m_list, &CaptureRowList::rowClicked, this, [this](int row) {
        // record() does no range check of its own, so the row is checked against the model's
        // current size first.
        if (row >= 0 && row < m_model->rowCount())
            setSelectedRequest(m_model->record(row));
    });
    connect(m_detail, &RequestDetailPane::replayRequested, this,
            &RequestInspectorView::replayRequest);

    // Both signals are needed, because the count shows the visible and the total number: a new
    // request that the filters hide changes the total alone.
    connect(&m_inspector, &RequestInspector::visibleRequestsChanged, this,
            &RequestInspectorView::refreshList);
    connect(&m_inspector, &RequestInspector::requestsChanged, this,
            &RequestInspectorView::refreshList);
    connect(&m_inspector, &RequestInspector::isMonitoringChanged, this,
            &RequestInspectorView::refreshToolbar);
    for (auto signal :
         {&RequestInspector::selectedResourceTypeChanged,
          &RequestInspector::selectedMethodFilterChanged,
          &RequestInspector::selectedStatusFilterChanged, &RequestInspector::searchTextChanged,
          &RequestInspector::selectedSiteChanged})
        connect(&m_inspector, signal, this, &RequestInspectorView::refreshFilters);
    // Slots run in the order they were connected. The site picker's refresh hands the new sites to
    // the inspector, and the detail's refresh then asks the inspector which site answered, so
    // swapping these two lines would match against the old list.
    connect(&m_sites, &SiteManager::sitesChanged, this, &RequestInspectorView::refreshSitePicker);
    connect(&m_sites, &SiteManager::sitesChanged, this, &RequestInspectorView::refreshDetail);
    // The picker's items show domains worked out from the configuration, so a change there has to
    // refill it.
    connect(&m_config, &ConfigStore::configChanged, this, &RequestInspectorView::refreshSitePicker);

    // Runs last, since the refresh functions use the model, the split and the detail pane without
    // null checks. The site picker goes first, so that the inspector has its sites before the list
    // and the detail are filled.
    refreshSitePicker();
    refreshFilters();
    refreshList();
    refreshDetail();
}

void RequestInspectorView::refreshList()
{
    m_model->setRecords(m_inspector.visibleRequests());
    // A request that the filters now hide stays selected: no row is highlighted, but the detail
    // goes on showing it. A null id tells the model that nothing is selected.
    m_model->setSelectedId(m_selectedRequest ? m_selectedRequest->id : QUuid());
    refreshToolbar();
}

// Runs for a change of the monitoring state and at the end of each list refresh, since the count,
// the empty state's title and the choice between list and empty state depend on the same lists.
void RequestInspectorView::refreshToolbar()
{
    const QPalette pal = palette();
    const bool monitoring = m_inspector.isMonitoring();
    m_monitoringDot->setVisible(monitoring);
    m_count->setText(RequestPresentation::countText(m_inspector.visibleRequests().size(),
                                                    m_inspector.requests().size()));
    m_monitor->setText(monitoring ? QStringLiteral("Pause") : QStringLiteral("Monitor"));
    setButtonTint(m_monitor, QString(),
                  SystemColors::color(monitoring ? SystemColor::orange : SystemColor::blue, pal));
    const bool empty = m_inspector.visibleRequests().isEmpty();
    // The title takes the total, not the visible number: with 40 requests captured and none
    // passing the filters, the first argument is true and the list is still replaced by the empty
    // state.
    m_split->emptyList()->setTitle(
        RequestPresentation::emptyListTitle(!m_inspector.requests().isEmpty(), monitoring));
    m_split->showList(!empty);
}

void RequestInspectorView::refreshFilters()
{
    // setText() moves the cursor to the end. While the user types, the inspector's text already
    // equals the field's, so this check keeps the cursor where it is in the middle of a word.
    if (m_search->text() != m_inspector.searchText())
        m_search->setText(m_inspector.searchText());
    // The cast relies on the constructor, which puts a ChoiceChip into the map for each type.
    for (auto it = m_chips.cbegin(); it != m_chips.cend(); ++it)
        static_cast<ChoiceChip *>(it.value())
            ->setChosen(it.key() == m_inspector.selectedResourceType());
    showChoice(m_methodMenu, requestMethodFilterName(m_inspector.selectedMethodFilter()));
    showChoice(m_statusMenu, requestStatusFilterName(m_inspector.selectedStatusFilter()));
    // A site that left the registry keeps filtering; no item stands for it.
    const std::optional<QString> &site = m_inspector.selectedSite();
    // findData() gives -1 for a site that has no item, and index -1 leaves the box with nothing
    // selected. Index 0 is "All Sites", which must therefore stay the first item.
    m_sitePicker->setCurrentIndex(site ? m_sitePicker->findData(*site) : 0);
}

void RequestInspectorView::refreshSitePicker()
{
    // The filter and the detail read which site answered each request from the same list.
    m_inspector.setSites(m_sites.sites());
    // The selection is lost here and is restored below from the inspector, which holds the filter;
    // the box itself is no source for it.
    m_sitePicker->clear();
    m_sitePicker->addItem(QStringLiteral("All Sites"), QVariant());
    const AppConfig config = m_config.config();
    // The item's data is the site's name, not the domain shown, so the chosen filter is found
    // again after a configuration change gives the site another domain.
    for (const Site &site : m_sites.sites()) {
        // Its earlier requests can be filtered all the same; the mark says it answers no more.
        m_sitePicker->addItem(site.isServed()
                                  ? site.domain(config)
                                  : site.domain(config) + QStringLiteral(" \u2014 not served"),
                              site.name);
        m_sitePicker->setItemData(m_sitePicker->count() - 1, site.unservedMessage(),
                                  Qt::ToolTipRole);
    }
    const std::optional<QString> &selected = m_inspector.selectedSite();
    m_sitePicker->setCurrentIndex(selected ? m_sitePicker->findData(*selected) : 0);
}

// Keeps a copy of the request, so the detail survives when new lists replace the model's records.
// An empty optional clears both the highlight and the detail.
void RequestInspectorView::setSelectedRequest(const std::optional<HttpRequest> &request)
{
    m_selectedRequest = request;
    m_model->setSelectedId(request ? request->id : QUuid());
    refreshDetail();
}

void RequestInspectorView::refreshDetail()
{
    // Looks the site up anew each time, which is why a change of the sites calls this function
    // too. With nothing selected the pane is not updated and keeps its last content; the split is
    // just told not to show it.
    if (m_selectedRequest)
        m_detail->setRequest(*m_selectedRequest, matchingSite(*m_selectedRequest));
    m_split->showDetail(m_selectedRequest.has_value());
}

// The detail and the replay both get their site here, so the address shown and the one replayed
// rest on the same match.
std::optional<Site> RequestInspectorView::matchingSite(const HttpRequest &request) const
{
    return m_inspector.answeringSite(request);
}

// Does not touch the button: its text and tint follow from isMonitoringChanged through
// refreshToolbar().
void RequestInspectorView::toggleMonitoring()
{
    if (m_inspector.isMonitoring())
        m_inspector.stopMonitoring();
    else
        m_inspector.startMonitoring();
}

void RequestInspectorView::clearRequests()
{
    m_inspector.clear();
    // The selection is a copy of its own and would outlive the cleared list, leaving a detail
    // without a row.
    setSelectedRequest(std::nullopt);
}

void RequestInspectorView::replayRequest(const HttpRequest &request)
{
    // Asks first when the body is missing and the method normally carries one or changes
    // something. A POST without a captured body opens the question; a POST with its body, or a GET
    // without one, goes straight on. Upper case makes "get" count as GET.
    const QString method = request.method.toUpper();
    if (!request.requestBody && method != u"GET" && method != u"HEAD" && method != u"OPTIONS") {
        // open() returns before the user answers, and the reference points into the detail pane,
        // whose request may be replaced meanwhile, so the question holds a copy.
        m_pendingRiskyReplay = request;
        // The dialog is made and connected once and then used again, so a second question does not
        // connect the handlers twice. Its texts are set afresh below for each request.
        if (!m_confirmation) {
            QPushButton *replay = nullptr;
            m_confirmation = confirmation(
                this, QStringLiteral("replayIncompleteAlert"), QMessageBox::Warning,
                QStringLiteral("Replay Without Original Body"), QMessageBox::DestructiveRole,
                QStringLiteral("replayWithoutBodyButton"), &replay);
            connect(m_confirmation, &QMessageBox::buttonClicked, this,
                    [this, replay](QAbstractButton *button) {
                        if (button == replay && m_pendingRiskyReplay)
                            startReplay(*m_pendingRiskyReplay, true);
                        m_pendingRiskyReplay.reset();
                    });
            // The dialog can also be closed without a click on a button, and the held request must
            // not remain after that.
            connect(m_confirmation, &QDialog::finished, this,
                    [this] { m_pendingRiskyReplay.reset(); });
        }
        const QString title = RequestPresentation::confirmationTitle(request.method);
        m_confirmation->setWindowTitle(title);
        m_confirmation->setText(title);
        m_confirmation->setInformativeText(request.captureNotes().join(u' '));
        m_confirmation->open();
        return;
    }
    startReplay(request, false);
}

void RequestInspectorView::startReplay(const HttpRequest &request, bool confirmed)
{
    // A call while a replay runs is ignored, and the outcome shown stays that replay's.
    if (m_inspector.isReplaying())
        return;
    // The id must not change before the check above has passed, or the running replay's outcome
    // would be shown under this request. It is set before the replay starts, so the rebuilds
    // caused by the inspector's signals already compare with the right id.
    m_detail->setReplayedRequest(request.id);
    // The site is matched now and not when the question was opened, so a change of the sites in
    // between is taken into account.
    m_inspector.replay(request, matchingSite(request), confirmed);
}

// Answers the open question with yes from code, without a click in the dialog. Does nothing when
// no request is held and no dialog is visible.
void RequestInspectorView::confirmRiskyReplay()
{
    if (m_pendingRiskyReplay)
        startReplay(*m_pendingRiskyReplay, true);
    // Comes after the call, because startReplay() receives a reference into this optional.
    m_pendingRiskyReplay.reset();
    if (m_confirmation && m_confirmation->isVisible())
        m_confirmation->close();
}

// Answers the question with no: the held request is dropped before the dialog closes, so nothing
// is left to send. The dialog may never have been made, hence the null check.
void RequestInspectorView::dismissRiskyReplay()
{
    m_pendingRiskyReplay.reset();
    if (m_confirmation && m_confirmation->isVisible())
        m_confirmation->close();
}
