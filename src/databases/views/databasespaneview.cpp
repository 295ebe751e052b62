// SPDX-License-Identifier: GPL-3.0-or-later
#include "databasespaneview.h"

#include "databases/databasemanager.h"
#include "dbpresentation.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "enginedetailview.h"
#include "ui/accessibleroles.h"
#include "ui/appfont.h"
#include "ui/spinner.h"
#include "ui/stablescrollarea.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"

#include <QButtonGroup>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace DbViewParts;

namespace {

// The usual bounds for a card's width. They give way to the content: a row that needs 330 gets 330
// as both minimum and maximum.
constexpr int rowMinimumWidth = 220;
constexpr int rowMaximumWidth = 300;
// Used for the grid's gaps and again in the column count of layoutRows(), which comes out wrong if
// the two differ.
constexpr int rowSpacing = 14;

// The question asked unless setResetConfirmation() replaces it. It blocks in the dialog's own
// event loop and returns true just for a click on the reset button.
bool askToReset(QWidget *parent, const QString &title, const QString &message)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(title);
    box.setText(title);
    box.setInformativeText(message);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    QPushButton *reset = box.addButton(QStringLiteral("Reset && Reinitialize Data Directory"),
                                       QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so neither Enter on the freshly opened box
    // nor Escape or closing it deletes data.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    // The clicked button is compared because exec() returns no standard button code for a button
    // added with a text of its own.
    return box.clickedButton() == reset;
}

} // namespace

// Engine row ----------------------------------------------------------------------------------

EngineRow::EngineRow(DatabaseManager &databases, DatabaseKind kind, QWidget *parent)
    : DbBox(parent)
    , m_databases(databases)
    , m_kind(kind)
{
    setObjectName(QStringLiteral("engineRow:") + DatabaseKinds::displayName(kind));
    setCursor(Qt::PointingHandCursor);
    QVBoxLayout *layout = column(this, 6, QMargins(10, 10, 10, 10));
    auto *top = new QWidget;
    QHBoxLayout *topRow = row(top, 8);
    m_icon = new SymbolCircle(26, 11);
    topRow->addWidget(m_icon);
    auto *names = new QWidget;
    // Kept so that fitWidth() can measure the name and the port together.
    m_names = names;
    QVBoxLayout *nameColumn = column(names, 1);
    nameColumn->addWidget(text(DatabaseKinds::displayName(kind), AppFont::semibold12()));
    m_port = text(QString(), AppFont::regular10(), SystemColors::secondary(palette()));
    nameColumn->addWidget(m_port);
    topRow->addWidget(names);
    topRow->addStretch(1);

    auto *spinner = new Spinner(14);
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    m_chooseProject = button(QStringLiteral("Choose Project"), ButtonStyle::prominent, blue,
                             ControlSize::mini, {}, QStringLiteral("chooseProjectButton"));
    m_needsRoute = button(QStringLiteral("Needs Brew"), ButtonStyle::bordered, {},
                          ControlSize::mini, {}, QStringLiteral("needsRouteButton"));
    m_install = button(QStringLiteral("Install"), ButtonStyle::prominent, blue, ControlSize::mini,
                       {}, QStringLiteral("rowInstallButton"));
    m_switch = new DbSwitch;
    m_switch->setObjectName(QStringLiteral("rowSwitch"));
    m_switch->setAccessibleName(DatabaseKinds::displayName(kind));
    // In the order of Control.
    m_trailing = {spinner,
                  progressRow(QStringLiteral("Installing..."), blue, AppFont::regular10()),
                  text(QStringLiteral("EXTERNAL"), AppFont::bold9(),
                       SystemColors::color(SystemColor::orange, palette())),
                  m_chooseProject,
                  m_needsRoute,
                  m_install,
                  m_switch};
    // All the controls sit side by side in the row, and refresh() leaves one visible. The fixed
    // policy keeps that one at its size hint.
    for (QWidget *control : std::as_const(m_trailing)) {
        control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        topRow->addWidget(control, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(top);

    m_status = text(QString(), AppFont::regular10());
    m_status->setObjectName(QStringLiteral("rowStatus"));
    layout->addWidget(m_status);

    // A click on a button is consumed by the button and does not reach mousePressEvent(), so those
    // that should select the row emit the signal themselves. The install button is connected by
    // the pane, which starts the install.
    const auto select = [this] { Q_EMIT selectRequested(m_kind); };
    connect(m_chooseProject, &QPushButton::clicked, this,
            [this] { Q_EMIT selectRequested(DatabaseKind::reverb); });
    connect(m_needsRoute, &QPushButton::clicked, this, select);
    // The click asks the manager for a change; the position that stands for the state is set by
    // refresh() from isRunning.
    connect(m_switch, &DbSwitch::changeRequested, this, [this] { m_databases.toggle(m_kind); });
    // The pane reads the needed width when it first lays out the grid, before any refresh, so it
    // must be known by the end of the constructor.
    fitWidth();
}

// As wide as the name and the widest trailing control need, whichever of them shows: the grid
// keeps its columns when a row changes state, and a larger font widens the rows.
void EngineRow::fitWidth()
{
    // Hidden controls count too, since a size hint does not depend on visibility.
    int trailing = 0;
    for (QWidget *control : std::as_const(m_trailing))
        trailing = std::max(trailing, control->sizeHint().width());
    const QMargins margins = layout()->contentsMargins();
    // The icon, the names, the stretch and the control, with the row's spacing between them.
    const int needed = margins.left() + margins.right() + m_icon->width()
        + m_names->minimumSizeHint().width() + trailing + 3 * 8;
    // With margins of 10 and 10, an icon of 26, names of 60, a control of 100 and gaps of 24 the
    // sum is 230, so the row may be 230 to 300 wide. With a control of 200 it is 330, and the row
    // is held at exactly that.
    m_neededWidth = std::max(rowMinimumWidth, needed);
    setSharedWidth(m_neededWidth, std::max(rowMaximumWidth, m_neededWidth));
}

// Also called by the pane with the widest need among the rows, which replaces the row's own bounds
// set by fitWidth().
void EngineRow::setSharedWidth(int least, int most)
{
    setMinimumWidth(least);
    setMaximumWidth(most);
}

QString EngineRow::statusText() const
{
    return m_status->text();
}

// Takes the selection from the caller, as the row does not know it; everything else comes from the
// manager.
void EngineRow::refresh(bool selected)
{
    const DbServicePresentation state = DbServicePresentation::of(m_databases, m_kind);
    const QColor color = state.statusColor(palette());
    m_icon->set(DatabaseKinds::symbol(m_kind), color);
    m_port->setText(QStringLiteral("Port ") + QString::number(state.service.port));
    m_status->setText(state.rowStatusText());
    SystemColors::setTextColor(m_status, color);

    // The first match wins. During discovery all rows show the spinner, whatever else is known
    // about them. An external server comes before the install cases, so one that is not installed
    // here reads EXTERNAL and offers no install.
    if (m_databases.isDiscovering())
        m_control = Control::spinner;
    else if (state.isInstalling)
        m_control = Control::installing;
    else if (state.isExternal)
        m_control = Control::external;
    else if (m_kind == DatabaseKind::reverb && !state.isInstalled)
        m_control = Control::chooseProject;
    else if (!state.isInstalled && !state.routeAvailable && state.needsPackageRoute())
        m_control = Control::needsRoute;
    else if (!state.isInstalled)
        m_control = Control::install;
    else
        m_control = Control::toggle;
    // The enum value is the index into m_trailing, so both must keep the same order.
    for (qsizetype i = 0; i < m_trailing.size(); ++i)
        m_trailing.at(i)->setVisible(i == qsizetype(m_control));
    setButtonTitle(m_install, state.installsThroughRoute
                                  ? QStringLiteral("Install via ") + state.routeName
                                  : QStringLiteral("Install"));
    // Has to follow the new port text and install title, which can change the width. It sets this
    // row's own bounds again, so the pane must call layoutRows() after refreshing its rows to make
    // them equal.
    fitWidth();
    m_switch->setOn(state.isRunning);

    // Selection outranks an error: a selected row with an error has the blue border, 2 wide, and
    // shows the error by its icon and status colour.
    PaletteColor border = selected ? named(SystemColor::blue)
        : state.hasError()         ? named(SystemColor::red, 0.3)
                                   : role(QPalette::Mid);
    setLook(role(QPalette::Base, 0.3), std::move(border), 8, selected ? 2 : 1);
}

void EngineRow::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton)
        Q_EMIT selectRequested(m_kind);
    DbBox::mousePressEvent(event);
}

// Pane ----------------------------------------------------------------------------------------

DatabasesPaneView::DatabasesPaneView(Dependencies deps, BrowserFactory browser, QWidget *parent)
    : QWidget(parent)
    , m_databases(deps.databases)
    , m_navigation(deps.navigation)
    , m_browserFactory(std::move(browser))
    , m_confirmReset(askToReset)
    , m_selectedKind(deps.navigation.selectedDatabaseKind())
    , m_presenter(deps.presenter)
{
    setObjectName(QStringLiteral("databasesPane"));
    QVBoxLayout *layout = column(this, 0);

    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("databasesHeader"));
    QHBoxLayout *headerRow = DbViewParts::row(header, 8, QMargins(20, 16, 20, 16));
    auto *titles = new QWidget;
    QVBoxLayout *titleColumn = column(titles, 2);
    titleColumn->addWidget(text(QStringLiteral("Databases"), AppFont::bold16()));
    // The subtitle wraps where the tabs beside it need the room (a larger font, a narrow pane).
    titleColumn->addWidget(text(QStringLiteral("Manage your database engines and browse tables"),
                                AppFont::regular11(), SystemColors::secondary(palette()), true));
    headerRow->addWidget(titles, 1);
    m_picker = new QWidget;
    // 260 wide, or as wide as its titles need at the font in use.
    m_picker->setMinimumWidth(260);
    m_picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    QHBoxLayout *pickerRow = DbViewParts::row(m_picker, 0);
    m_tabs = new QButtonGroup(this);
    m_tabs->setExclusive(true);
    // The tab's enum value becomes the button's id, which the toggle handler below casts back.
    for (InnerTab tab : {InnerTab::services, InnerTab::browser}) {
        auto *segment = new QPushButton(tabTitle(tab));
        segment->setObjectName(tab == InnerTab::services ? QStringLiteral("servicesTab")
                                                         : QStringLiteral("browserTab"));
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        AccessibleRoles::exposeAsTab(segment);
        segment->setFont(AppFont::regular11());
        m_tabs->addButton(segment, int(tab));
        pickerRow->addWidget(segment, 1);
    }
    // Checked before the group's signal is connected: the handler leads to setInnerTab(), which
    // needs m_pages, and that does not exist yet.
    m_tabs->button(int(InnerTab::services))->setChecked(true);
    // The browser tab is offered once the browser exists.
    m_picker->setVisible(offersBrowser());
    headerRow->addWidget(m_picker);
    layout->addWidget(header);
    layout->addWidget(divider());

    m_pages = new QStackedWidget;
    auto *scroll = new StableScrollArea;
    scroll->setObjectName(QStringLiteral("servicesScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *services = new QWidget;
    QVBoxLayout *servicesColumn = column(services, 20, QMargins(20, 14, 20, 20));
    servicesColumn->addWidget(text(QStringLiteral("Database engines status"),
                                   AppFont::semibold13()));
    auto *grid = new QWidget;
    m_grid = new QGridLayout(grid);
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(rowSpacing);
    // One row per kind, made once and reused for the pane's lifetime. Here they just get the grid
    // as parent; layoutRows() gives them their cells.
    for (DatabaseKind kind : DatabaseKinds::all()) {
        auto *engine = new EngineRow(m_databases, kind, grid);
        m_rows.insert(kind, engine);
        connect(engine, &EngineRow::selectRequested, this, &DatabasesPaneView::selectKind);
        connect(engine->installButton(), &QPushButton::clicked, this,
                [this, kind] { installDefault(kind); });
    }
    servicesColumn->addWidget(grid);

    m_detailBox = new DbBox;
    m_detailBox->setObjectName(QStringLiteral("detailSection"));
    m_detailBox->setLook(DbBox::role(QPalette::Base), DbBox::role(QPalette::Mid), 10);
    m_detail = new EngineDetailView(
        {m_databases, *this, deps.config, deps.desktop, deps.presenter}, m_detailBox);
    column(m_detailBox, 14, QMargins(16, 16, 16, 16))->addWidget(m_detail);
    servicesColumn->addWidget(m_detailBox);
    servicesColumn->addStretch(1);
    scroll->setWidget(services);
    // The first page added, so it has index 0, by which setInnerTab() finds it.
    m_pages->addWidget(scroll);
    layout->addWidget(m_pages, 1);

    // On the state, not on a click: an assistive tool's toggle sends no click.
    connect(m_tabs, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // The group is exclusive, so a switch reports two toggles, one off and one on; the one
        // going off is ignored.
        if (on)
            setInnerTab(InnerTab(id));
    });
    // A single shot with no delay fires on the next turn of the event loop, so a burst of state
    // changes ends in one refresh.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &DatabasesPaneView::refresh);
    connect(&m_databases, &DatabaseManager::stateChanged, this,
            &DatabasesPaneView::scheduleRefresh);
    connect(&m_navigation, &NavigationState::selectedDatabaseKindChanged, this,
            [this](DatabaseKind kind) {
                // selectKind() updates m_selectedKind before it tells the navigation, so the echo
                // of its own change stops here.
                if (kind == m_selectedKind)
                    return;
                m_selectedKind = kind;
                scheduleRefresh();
            });
    // Places the rows before the first refresh, which calls this again with the final texts.
    layoutRows();
    refresh();
}

DatabasesPaneView::~DatabasesPaneView() = default;

QString DatabasesPaneView::tabTitle(InnerTab tab)
{
    return tab == InnerTab::services ? QStringLiteral("DB Services")
                                     : QStringLiteral("Database Browser");
}

// A request for the browser is dropped while none is offered, and the current tab stays.
void DatabasesPaneView::setInnerTab(InnerTab tab)
{
    if (tab == InnerTab::browser && !offersBrowser())
        return;
    m_tab = tab;
    // If the button was not checked yet, this emits the toggle and enters this method a second
    // time. The inner call finds the button checked, so it goes no deeper; it creates the browser
    // if needed, and the outer call then finds it present.
    m_tabs->button(int(tab))->setChecked(true);
    // The browser is built on the first visit, not with the pane, and kept from then on. The
    // stacked widget becomes its parent.
    if (tab == InnerTab::browser && !m_browser) {
        m_browser = m_browserFactory();
        m_pages->addWidget(m_browser);
    }
    m_pages->setCurrentWidget(tab == InnerTab::browser ? m_browser : m_pages->widget(0));
}

// Stores the kind first, so that the navigation's signal finds nothing new, then refreshes at once
// instead of waiting for the timer.
void DatabasesPaneView::selectKind(DatabaseKind kind)
{
    m_selectedKind = kind;
    m_navigation.setSelectedDatabaseKind(kind);
    refresh();
}

// Three sources in turn: the formula picked for this kind, else the first one the manager offers,
// else the kind's name in lower case. The result is therefore usable before the options are known.
QString DatabasesPaneView::selectedFormula(DatabaseKind kind) const
{
    if (const auto it = m_selectedFormulas.constFind(kind); it != m_selectedFormulas.constEnd())
        return *it;
    const QList<QPair<QString, QString>> choices = m_databases.formulaOptions().value(kind);
    if (!choices.isEmpty())
        return choices.constFirst().first;
    return DatabaseKinds::lowercaseName(kind);
}

void DatabasesPaneView::setSelectedFormula(DatabaseKind kind, const QString &formula)
{
    // Kept per kind, so a pick survives switching to another engine and back.
    m_selectedFormulas.insert(kind, formula);
    scheduleRefresh();
}

QString DatabasesPaneView::resetTitle(std::optional<DatabaseKind> kind)
{
    // Without a kind the title reads "Reset Database Data Directory?"; resetMessage() falls back
    // to a general phrase in the same way.
    return QStringLiteral("Reset ")
        + (kind ? DatabaseKinds::displayName(*kind) : QStringLiteral("Database"))
        + QStringLiteral(" Data Directory?");
}

QString DatabasesPaneView::resetMessage(std::optional<DatabaseKind> kind)
{
    return QStringLiteral("This will remove existing local databases in ")
        + (kind ? DatabaseKinds::displayName(*kind) : QStringLiteral("this database engine"))
        + QStringLiteral(" and create a fresh data directory. Use this if your database files "
                         "or logs are corrupted.");
}

void DatabasesPaneView::setResetConfirmation(ResetConfirmation confirmation)
{
    // Called without a test for empty, so it must be something callable. It gets the parent, the
    // title and the message, and returns whether to go ahead.
    m_confirmReset = std::move(confirmation);
}

void DatabasesPaneView::requestDataReset(DatabaseKind kind)
{
    // Set before the question is asked, and left set when the answer is no.
    m_resetTarget = kind;
    if (!m_confirmReset(this, resetTitle(m_resetTarget), resetMessage(m_resetTarget)))
        return;
    // The lambda captures nothing on purpose of lifetime: the lambda object is gone at the end of
    // this statement, and captures would go with it, while parameters are copied into the
    // coroutine and last until it ends. The presenter is a plain pointer and must still exist
    // then.
    [](QPointer<DatabaseManager> databases, ErrorPresenter *presenter,
       DatabaseKind kind) -> QCoro::Task<void> {
        QCoro::Task<bool> reset = databases->resetDataDirectory(kind);
        const bool done = co_await std::move(reset);
        // A folder that could not be reset says why on the card; no success is claimed.
        if (done)
            presenter->showSuccess(QStringLiteral("Data Directory Reset"),
                                   DatabaseKinds::displayName(kind)
                                       + QStringLiteral(" data directory has been reset."));
    }(QPointer<DatabaseManager>(&m_databases), &m_presenter, kind);
}

void DatabasesPaneView::installDefault(DatabaseKind kind)
{
    // Parameters instead of captures here too, as the coroutine outlives the lambda object. The
    // manager is handed the kind alone, not the formula held in m_selectedFormulas.
    [](QPointer<DatabaseManager> databases, DatabaseKind kind) -> QCoro::Task<void> {
        if (!databases)
            co_return;
        QCoro::Task<void> install = databases->install(kind);
        co_await std::move(install);
    }(QPointer<DatabaseManager>(&m_databases), kind);
}

void DatabasesPaneView::scheduleRefresh()
{
    // Starting a timer that is already running restarts it, so ten calls in a row still cause one
    // refresh.
    m_refreshTimer->start();
}

void DatabasesPaneView::refresh()
{
    // A refresh still pending would repeat this work, so it is called off.
    m_refreshTimer->stop();
    for (EngineRow *engine : std::as_const(m_rows))
        engine->refresh(engine->kind() == m_selectedKind);
    m_detail->refresh(m_selectedKind);
    // Comes after the rows, because each row's refresh has put back its own width.
    layoutRows();
}

void DatabasesPaneView::layoutRows()
{
    int least = rowMinimumWidth;
    for (const EngineRow *engine : std::as_const(m_rows))
        least = std::max(least, engine->neededWidth());
    // The cards share one width: a card whose name or control needs more widens them all.
    for (EngineRow *engine : std::as_const(m_rows))
        engine->setSharedWidth(least, std::max(rowMaximumWidth, least));
    // The 40 are the left and right margins of 20 around the services column. The lower bound
    // keeps at least one column's worth in a pane narrower than a card.
    const int available = std::max(least, width() - 40);
    // A row of n cards has n - 1 gaps; adding one gap to the width makes the division exact. For a
    // pane 760 wide and cards of 220 it is (720 + 14) / 234, so 3 columns: they take 688, and a
    // fourth would need 922.
    const int columns = std::max(1, (available + rowSpacing) / (least + rowSpacing));
    // The widths above are applied in any case; the cards are moved only when the column count
    // changes, which spares the grid most steps of a resize.
    if (columns == m_columns)
        return;
    m_columns = columns;
    int index = 0;
    for (DatabaseKind kind : DatabaseKinds::all()) {
        EngineRow *engine = m_rows.value(kind);
        // Takes the row out of its old cell without deleting it. With 3 columns the fifth kind,
        // index 4, goes to row 1, column 1.
        m_grid->removeWidget(engine);
        m_grid->addWidget(engine, index / columns, index % columns);
        ++index;
    }
}

void DatabasesPaneView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The navigation's kind wins if it differs from the pane's when the pane appears.
    if (m_navigation.selectedDatabaseKind() != m_selectedKind) {
        m_selectedKind = m_navigation.selectedDatabaseKind();
        refresh();
    }
    // Leaving the pane while this runs leaves the published results as they were.
    m_databases.discoverServices(QPointer<QObject>(this));
}

void DatabasesPaneView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // A new size changes at most the arrangement, so the states are not read again.
    layoutRows();
}
