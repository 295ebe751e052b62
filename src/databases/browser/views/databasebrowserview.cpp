// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/databasebrowserview.h"

#include "databases/browser/databasebrowser.h"
#include "databases/browser/readonlycheck.h"
#include "databases/browser/views/browsepane.h"
#include "databases/browser/views/browserwidgets.h"
#include "databases/browser/views/erdiagramview.h"
#include "databases/browser/views/sqlpane.h"
#include "databases/browser/views/startscreen.h"
#include "databases/browser/views/stoppedservicebar.h"
#include "databases/browser/views/tablelistmodel.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/statusdot.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <QCoroTask>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Lays out the database browser and keeps its widgets in step with a DatabaseBrowser that other
// views may share. Changes travel one way: an action calls the browser, the browser's signals run
// the handlers connected in the constructor, and the refresh methods read its state again.
// Queries, table loads and server starts are coroutines that check, once resumed, whether the view
// still exists. A query's outcome is tied to a connection key, so that it is dropped when the
// connection changes. Column loading for the diagram runs under a stop source and a key, and only
// while the diagram exists.
bool confirmWithMessageBox(QWidget *parent, const QString &message)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(u"Confirm Database Change"_s);
    box.setText(u"Confirm Database Change"_s);
    box.setInformativeText(message);
    QPushButton *execute = box.addButton(u"Execute Query"_s, QMessageBox::DestructiveRole);
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    // Enter and Escape both lead to Cancel, so the query runs only on a deliberate click. Closing
    // the box counts as its escape button, hence as a refusal.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == execute;
}

} // namespace

// The editor's first text is set in the initializer list because makeRightPane() hands m_sqlQuery
// to the SQL pane. The signals are connected after the widgets are made, since their handlers use
// them without null checks. The refreshes at the end are needed because the browser may already be
// connected through another view, in which case no signal would announce it.
DatabaseBrowserView::DatabaseBrowserView(DatabaseBrowser &browser, SiteManager &sites,
                                         ErrorPresenter &presenter, QWidget *parent)
    : QWidget(parent)
    , m_browser(browser)
    , m_sites(sites)
    , m_presenter(presenter)
    , m_confirmation(confirmWithMessageBox)
    , m_sqlQuery(defaultQuery(browser.selectedEngine()))
{
    setObjectName(u"databaseBrowserView"_s);
    setMinimumSize(leastSize);

    // The toolbar first: Tab follows the order in which controls are made.
    QWidget *toolbar = makeToolbar();
    auto *body = new QWidget(this);
    auto *row = new QHBoxLayout(body);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(makeSidebar());
    row->addWidget(verticalDivider(body));
    row->addWidget(makeRightPane(), 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(horizontalDivider(this));
    column->addWidget(body, 1);

    const auto refreshAll = [this] {
        refreshToolbar();
        refreshSidebar();
        refreshBrowse();
        m_sqlPane->setConnected(m_browser.isConnected());
    };
    // A connection or another engine, also one that another view of the browser chose, ends
    // what the toolbar said about a stopped server.
    const auto forgetStoppedService = [this] {
        m_stoppedService->setService(std::nullopt);
        m_stoppedServiceSite.reset();
        m_startFailure.reset();
    };
    connect(&m_browser, &DatabaseBrowser::selectedEngineChanged, this,
            [this, refreshAll, forgetStoppedService] {
                // Runs before anything else here, while the editor may still hold the previous
                // engine's first text.
                followEngineInEditor();
                Q_EMIT toolTitleChanged(toolTitle());
                forgetStoppedService();
                dropStaleSqlResult();
                refreshAll();
                restartSchemaTask();
            });
    connect(&m_browser, &DatabaseBrowser::isConnectedChanged, this,
            [this, refreshAll, forgetStoppedService] {
                // Only a new connection ends the notice. A disconnect also arrives here, and must
                // not wipe what the toolbar says about a stopped server.
                if (m_browser.isConnected())
                    forgetStoppedService();
                dropStaleSqlResult();
                refreshAll();
                restartSchemaTask();
            });
    connect(&m_browser, &DatabaseBrowser::connectionErrorChanged, this,
            [this] { refreshToolbar(); });
    connect(&m_browser, &DatabaseBrowser::sqliteDatabasePathChanged, this, [this] {
        // The path is part of connectionKey(), so another file under the same engine also ends the
        // old result.
        dropStaleSqlResult();
        refreshToolbar();
    });
    connect(&m_browser, &DatabaseBrowser::databaseNameChanged, this,
            [this] { dropStaleSqlResult(); });
    connect(&m_browser, &DatabaseBrowser::tablesChanged, this, [this] {
        refreshSidebar();
        refreshBrowse();
        refreshDiagram();
        restartSchemaTask();
    });
    // The braced list compiles only while these signals share one signature, as they must for a
    // common pointer type.
    for (const auto signal :
         {&DatabaseBrowser::isProvisioningAdminerChanged, &DatabaseBrowser::adminerStatusChanged,
          &DatabaseBrowser::adminerErrorChanged, &DatabaseBrowser::adminerHostChanged})
        connect(&m_browser, signal, this, [this] { refreshAdminerButton(); });
    connect(&m_sites, &SiteManager::sitesChanged, this, [this] {
        rebuildSiteItems();
        m_startScreen->setSites(m_sites.servedSites());
    });

    rebuildSiteItems();
    m_startScreen->setSites(m_sites.servedSites());
    refreshAll();
    refreshAdminerButton();
}

DatabaseBrowserView::~DatabaseBrowserView()
{
    // The browser is held by reference and is not destroyed with the view, so a metadata load
    // started for the diagram has to be told to stop.
    stopSchemaTask();
}

ERDiagramView *DatabaseBrowserView::erDiagram() const
{
    return m_erDiagram;
}

QString DatabaseBrowserView::defaultQuery(DatabaseEngineType engine)
{
    // SQLite leaves the switch and takes the final return, which also gives the function a value
    // for every path.
    switch (engine) {
    case DatabaseEngineType::mysql:
        return u"SELECT * FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE();"_s;
    case DatabaseEngineType::postgresql:
        return u"SELECT * FROM information_schema.tables WHERE table_schema = current_schema();"_s;
    case DatabaseEngineType::sqlite:
        break;
    }
    return u"SELECT * FROM sqlite_master WHERE type='table';"_s;
}

QString DatabaseBrowserView::toolTitle() const
{
    return DatabaseEngines::name(m_browser.selectedEngine()) + u" Browser"_s;
}

void DatabaseBrowserView::followEngineInEditor()
{
    // Only a text the user has not written: one of the engines' first texts.
    const QList<DatabaseEngineType> &engines = DatabaseEngines::all();
    // The comparison is exact: the SQLite text is replaced when MySQL is chosen, but with one more
    // space it counts as the user's own and stays. An emptied editor matches no first text and
    // stays empty too.
    if (std::none_of(engines.cbegin(), engines.cend(), [this](DatabaseEngineType engine) {
            return m_sqlQuery == defaultQuery(engine);
        }))
        return;
    setSqlQuery(defaultQuery(m_browser.selectedEngine()));
}

// Layout ----------------------------------------------------------------------------------------

QWidget *DatabaseBrowserView::makeSidebar()
{
    auto *sidebar = new QWidget(this);
    sidebar->setObjectName(u"tableSidebar"_s);
    sidebar->setFixedWidth(200);
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 6, 10, 6);
    auto *title = new QLabel(u"Tables"_s, sidebar);
    title->setFont(AppFont::semibold11());
    m_tableCount = secondaryLabel(QString(), AppFont::semibold10(), sidebar);
    m_tableCount->setObjectName(u"tableCount"_s);
    header->addWidget(title);
    header->addStretch(1);
    header->addWidget(m_tableCount);

    m_sidebarContent = new QStackedWidget(sidebar);
    auto *empty = new QWidget;
    auto *emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setSpacing(8);
    emptyColumn->addStretch(1);
    auto *emptySymbol = symbolLabel(
        u"circle.square"_s, SystemColors::withOpacity(SystemColors::secondary(palette()), 0.3), 24,
        empty);
    emptySymbol->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(emptySymbol);
    m_sidebarPlaceholder = secondaryLabel(QString(), AppFont::regular10(), empty);
    m_sidebarPlaceholder->setObjectName(u"sidebarPlaceholder"_s);
    m_sidebarPlaceholder->setAlignment(Qt::AlignCenter);
    m_sidebarPlaceholder->setWordWrap(true);
    m_sidebarPlaceholder->setContentsMargins(8, 0, 8, 0);
    emptyColumn->addWidget(m_sidebarPlaceholder);
    emptyColumn->addStretch(1);

    m_tableModel = new TableListModel(this);
    m_tableList = new QListView;
    m_tableList->setObjectName(u"tableList"_s);
    m_tableList->setModel(m_tableModel);
    m_tableList->setItemDelegate(new TableListDelegate(m_tableList));
    m_tableList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_tableList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Lets the view measure one row and use its height for all of them, so the delegate must not
    // give rows different heights.
    m_tableList->setUniformItemSizes(true);
    m_tableList->setFrameShape(QFrame::NoFrame);
    // The order matters: refreshSidebar() picks page 0 for the placeholder and page 1 for the
    // list.
    m_sidebarContent->addWidget(empty);
    m_sidebarContent->addWidget(m_tableList);

    auto *column = new QVBoxLayout(sidebar);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(horizontalDivider(sidebar));
    column->addWidget(m_sidebarContent, 1);

    // Choosing a row only selects it; Browse loads on request.
    connect(m_tableList->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex &current) {
                // An invalid index, as when the list has no current row, leaves the chosen name
                // alone. refreshSidebar() can then select the table again if its name is in a
                // later list.
                if (current.isValid())
                    setSelectedTable(current.data().toString());
            });
    return sidebar;
}

QWidget *DatabaseBrowserView::makeRightPane()
{
    auto *pane = new QWidget(this);
    auto *modeRow = new QHBoxLayout;
    modeRow->setContentsMargins(12, 6, 12, 6);
    // The segments, the pages added to m_modes below and the values of RightMode must keep the
    // same order, because setRightMode() uses int(mode) as the index of both.
    m_modePicker = new SegmentedPicker({u"Browse"_s, u"SQL"_s, u"ER Diagram"_s}, 240, pane);
    m_modePicker->setObjectName(u"modePicker"_s);
    modeRow->addWidget(m_modePicker);
    modeRow->addStretch(1);

    m_modes = new QStackedWidget(pane);
    m_browseRouting = new QStackedWidget;
    m_browsePane = new BrowsePane;
    m_selectPlaceholder = new EmptyStateView(u"tablecells"_s, u"Select a table from the sidebar"_s);
    m_selectPlaceholder->setObjectName(u"selectTablePlaceholder"_s);
    m_startScreen = new BrowserStartScreen;
    m_browseRouting->addWidget(m_browsePane);
    m_browseRouting->addWidget(m_selectPlaceholder);
    m_browseRouting->addWidget(m_startScreen);
    m_sqlPane = new SqlPane;
    m_sqlPane->setQuery(m_sqlQuery);
    // Stays empty until setRightMode() puts a diagram in it, and is emptied again when that mode
    // is left.
    m_diagramHost = new QWidget;
    auto *diagram = new QVBoxLayout(m_diagramHost);
    diagram->setContentsMargins(0, 0, 0, 0);
    m_modes->addWidget(m_browseRouting);
    m_modes->addWidget(m_sqlPane);
    m_modes->addWidget(m_diagramHost);

    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(modeRow);
    column->addWidget(horizontalDivider(pane));
    column->addWidget(m_modes, 1);

    connect(m_modePicker, &SegmentedPicker::currentIndexChanged, this,
            [this](int index) { setRightMode(RightMode(index)); });
    connect(m_browsePane, &BrowsePane::loadRequested, this, &DatabaseBrowserView::loadTableData);
    connect(m_startScreen, &BrowserStartScreen::siteChosen, this, [this](const Site &site) {
        // The site change opens the site when the selection changes; picking the selected
        // site again opens it anew.
        if (m_selectedSite && *m_selectedSite == site)
            openSiteSQLite(site);
        else
            setSelectedSite(site);
    });
    // Only the member is written. Going through setSqlQuery() would put the text back into the
    // editor that has just reported it.
    connect(m_sqlPane, &SqlPane::queryEdited, this,
            [this](const QString &query) { m_sqlQuery = query; });
    connect(m_sqlPane, &SqlPane::runRequested, this, &DatabaseBrowserView::runQuery);
    connect(m_sqlPane, &SqlPane::cancelRequested, this, [this] { m_browser.cancelQuery(); });
    return pane;
}

void DatabaseBrowserView::rebuildSiteItems()
{
    // Item 0 is the entry for no site and carries no id, so the site at position i is item i + 1:
    // the third served site, i = 2, becomes item 3. Sites are matched by id, so a changed domain
    // keeps its selection. A selected site that is no longer served shows as item 0, while
    // m_selectedSite keeps its value.
    m_sitePicker->clear();
    m_sitePicker->addItem(u"Select site"_s);
    int current = 0;
    // Only sites a server block answers for, the list the start screen shows as well.
    const QList<Site> sites = m_sites.servedSites();
    for (int i = 0; i < sites.size(); ++i) {
        m_sitePicker->addItem(sites.at(i).domain(), sites.at(i).id);
        if (m_selectedSite && sites.at(i).id == m_selectedSite->id)
            current = i + 1;
    }
    m_sitePicker->setCurrentIndex(current);
}

// State -----------------------------------------------------------------------------------------

QString DatabaseBrowserView::schemaTaskKey(DatabaseEngineType engine, const QList<DbTable> &tables)
{
    // For PostgreSQL with the tables users and posts the key is "PostgreSQL:users|posts". Columns
    // are not part of it, but the order of the tables is.
    QStringList names;
    for (const DbTable &table : tables)
        names << table.name;
    return DatabaseEngines::name(engine) + u':' + names.join(u'|');
}

void DatabaseBrowserView::setSelectedSite(const std::optional<Site> &site)
{
    // The same site again does nothing here, not even reconnect. That is why the start screen's
    // handler calls openSiteSQLite() itself for the site already selected.
    if (m_selectedSite == site)
        return;
    // Set before rebuildSiteItems(), which reads it to find the picker's current item.
    m_selectedSite = site;
    rebuildSiteItems();
    m_stoppedService->setService(std::nullopt);
    m_startFailure.reset();
    // The old connection ends in either case; with no site chosen the view is left disconnected.
    m_browser.disconnect();
    if (site)
        openSiteSQLite(*site);
}

void DatabaseBrowserView::setSelectedTable(const std::optional<QString> &name)
{
    if (m_selectedTable == name)
        return;
    m_selectedTable = name;
    // refreshSidebar() moves the list's current row with the selection model's signals blocked, so
    // a table set from code does not come back through currentChanged.
    refreshSidebar();
    refreshBrowse();
}

void DatabaseBrowserView::setRightMode(RightMode mode)
{
    if (m_rightMode == mode)
        return;
    // Stored before the picker moves: the picker's currentIndexChanged calls this method again,
    // and the check above ends that second call.
    m_rightMode = mode;
    m_modePicker->setCurrentIndex(int(mode));
    m_modes->setCurrentIndex(int(mode));
    // The diagram's own state lasts only while its mode is shown.
    if (mode == RightMode::erDiagram) {
        m_erDiagram = new ERDiagramView(m_presenter, m_diagramHost);
        m_diagramHost->layout()->addWidget(m_erDiagram);
        m_erDiagram->show();
        // The new diagram first gets the tables as they are known now. Only then is loading
        // considered, which restartSchemaTask() does solely while a diagram exists.
        refreshDiagram();
        restartSchemaTask();
    } else if (m_erDiagram) {
        stopSchemaTask();
        // m_erDiagram is a QPointer and turns null with this delete, so refreshDiagram() and
        // restartSchemaTask() do nothing in the other modes.
        delete m_erDiagram;
    }
}

void DatabaseBrowserView::setSqlQuery(const QString &query)
{
    // The member and the editor are set together: the member is what runs, the editor is what the
    // user sees.
    m_sqlQuery = query;
    m_sqlPane->setQuery(query);
}

// Actions ---------------------------------------------------------------------------------------

void DatabaseBrowserView::switchEngine(DatabaseEngineType engine)
{
    // The engine changes first, because its handler clears the stopped-service notice that
    // quickConnect() or openSiteSQLite() may set afterwards.
    m_browser.setSelectedEngine(engine);
    m_browser.disconnect();
    if (engine == DatabaseEngineType::sqlite) {
        m_stoppedService->setService(std::nullopt);
        m_stoppedServiceSite.reset();
        m_startFailure.reset();
        refreshToolbar();
        // SQLite has no server to reach, so only a chosen site gives something to open. Without
        // one the view stays disconnected.
        if (m_selectedSite)
            openSiteSQLite(*m_selectedSite);
        return;
    }
    quickConnect(engine);
}

void DatabaseBrowserView::quickConnect(DatabaseEngineType engine)
{
    // switchEngine() deals with SQLite before it gets here, so whatever is not MySQL is taken as
    // PostgreSQL. These are the two servers' standard ports.
    const qint64 port = engine == DatabaseEngineType::mysql ? 3306 : 5432;
    m_stoppedService->setService(m_browser.stoppedLocalService(engine, port));
    m_stoppedServiceSite.reset();
    m_startFailure.reset();
    refreshToolbar();
    // A server known to be stopped gets no connection attempt. The toolbar names it instead, and
    // startStoppedService() comes back here once it has started.
    if (m_stoppedService->service())
        return;
    if (engine == DatabaseEngineType::mysql)
        m_browser.connectMySQL(u"127.0.0.1"_s, port, u"root"_s, QString(), u"laravel"_s);
    else
        m_browser.connectPostgres(u"127.0.0.1"_s, port, u"postgres"_s, QString(), u"postgres"_s);
}

void DatabaseBrowserView::startStoppedService()
{
    const std::optional<DatabaseKind> kind = m_stoppedService->service();
    // Nothing to start, or a start already under way: a second click must not start the server
    // twice.
    if (!kind || m_stoppedService->isStarting())
        return;
    m_stoppedService->setStarting(true);
    m_startFailure.reset();
    refreshToolbar();
    // The lambda captures nothing on purpose. Its closure is a temporary that is gone after the
    // first suspension, while parameters are copied into the coroutine's frame and outlive it. The
    // QPointer shows whether the view survived the wait.
    [](QPointer<DatabaseBrowserView> self, DatabaseBrowser *browser, DatabaseKind kind,
       DatabaseEngineType engine, std::optional<Site> site) -> QCoro::Task<void> {
        const std::optional<QString> failure = co_await browser->startLocalService(kind);
        // Another engine or a site chosen meanwhile is the user's new choice.
        if (!self || self->m_stoppedService->service() != kind
            || browser->selectedEngine() != engine || self->m_stoppedServiceSite != site)
            co_return;
        self->m_stoppedService->setStarting(false);
        if (failure) {
            // The service stays set after a failure, so the toolbar goes on naming it and the
            // start can be tried again.
            self->m_startFailure = failure;
            self->refreshToolbar();
            co_return;
        }
        // Both paths ask again whether the server is stopped, which clears the notice if it now
        // runs, and then connect.
        if (site)
            self->openSiteSQLite(*site);
        else
            self->quickConnect(engine);
    }(QPointer<DatabaseBrowserView>(this), &m_browser, *kind, m_browser.selectedEngine(),
      m_stoppedServiceSite);
}

// Not limited to SQLite: a site whose local server is stopped switches the browser to that
// server's engine and waits for the user to start it. Otherwise connectToSite() opens the site.
void DatabaseBrowserView::openSiteSQLite(const Site &site)
{
    const std::optional<DatabaseKind> stopped = m_browser.stoppedLocalService(site);
    if (stopped) {
        // Has to come before setService() below, because a change of engine runs the handler that
        // clears the service, its site and the start failure.
        m_browser.setSelectedEngine(stopped == DatabaseKind::postgresql
                                        ? DatabaseEngineType::postgresql
                                        : DatabaseEngineType::mysql);
    }
    m_stoppedService->setService(stopped);
    // Remembered so that startStoppedService() opens this site after the start, and not the
    // engine's quick-connect defaults.
    m_stoppedServiceSite = stopped ? std::optional<Site>(site) : std::nullopt;
    m_startFailure.reset();
    refreshToolbar();
    if (stopped)
        return;
    // The outcome is in the browser's state.
    m_browser.connectToSite(site);
}

void DatabaseBrowserView::runQuery()
{
    // A text that passes runs without a question but is marked unconfirmed, so the engine can
    // still answer that it needs confirmation.
    if (ReadOnlyCheck::isReadOnlyQuery(m_sqlQuery, m_browser.selectedEngine())) {
        executeQuery(false);
        return;
    }
    // Whatever changes data or schema asks first, also an INSERT or an empty editor.
    confirmAndRun(std::nullopt);
}

void DatabaseBrowserView::confirmAndRun(const std::optional<QString> &engineReason)
{
    m_destructiveWarningCheck = DestructiveGuard::check(m_sqlQuery);
    m_showDestructiveAlert = true;
    // The engine's own reason, when it gave one, unless the text destroys wholesale.
    const QString message
        = m_destructiveWarningCheck->reason.value_or(engineReason.value_or(genericWarning()));
    // The message box runs an event loop of its own, in which this view can be deleted. No member
    // may be touched after the call until the pointer has been checked.
    const QPointer<DatabaseBrowserView> self(this);
    const bool confirmed = m_confirmation(this, message);
    if (!self)
        return;
    m_showDestructiveAlert = false;
    if (confirmed)
        executeQuery(true);
}

void DatabaseBrowserView::executeQuery(bool confirmed)
{
    // One query at a time: a further request is dropped, not queued, until the running one has
    // ended.
    if (m_isRunningQuery)
        return;
    m_isRunningQuery = true;
    m_sqlPane->setRunning(true);
    [](QPointer<DatabaseBrowserView> self, DatabaseBrowser *browser, QString query,
       bool confirmed) -> QCoro::Task<void> {
        // Taken before the wait, so that it names the connection the query starts on. The
        // coroutine runs at once up to its first suspension, so the view still exists here.
        const QString connection = self->connectionKey();
        DbQueryResult result = co_await browser->runQuery(query, confirmed);
        if (!self)
            co_return;
        // Cleared before the outcome is judged, so that the pane can run queries again even when
        // the result is thrown away.
        self->m_isRunningQuery = false;
        self->m_sqlPane->setRunning(false);
        // Ended by a switch of connection: its outcome is no answer about the new one.
        if (self->connectionKey() != connection) {
            DbValues::releaseElsewhere(std::move(result.rows));
            co_return;
        }
        // The engine found that it may change something or run the database's own code: the
        // user decides, as for a text that changes data. The same text runs when confirmed.
        if (!confirmed && result.needsConfirmation && self->m_sqlQuery == query) {
            // Asked from the event loop once this coroutine has ended: the box runs an event
            // loop of its own, which must not run inside the resumption of an awaited result
            // (the object that resumed it may be gone when the box closes).
            QMetaObject::invokeMethod(
                self.data(),
                [self, reason = result.error] {
                    if (self)
                        self->confirmAndRun(reason);
                },
                Qt::QueuedConnection);
            co_return;
        }
        // Also reached when the editor's text changed during an unconfirmed run: the engine's
        // reply is then shown as a result, because a question would be about a different text. The
        // previous rows are handed over before the new result replaces them.
        if (self->m_sqlResult)
            DbValues::releaseElsewhere(std::move(self->m_sqlResult->rows));
        self->m_sqlResult = std::move(result);
        // Kept beside the result so that dropStaleSqlResult() can tell later whether it still
        // belongs to the current connection.
        self->m_sqlResultConnection = connection;
        self->m_sqlPane->setResult(self->m_sqlResult);
    }(QPointer<DatabaseBrowserView>(this), &m_browser, m_sqlQuery, confirmed);
}

QString DatabaseBrowserView::connectionKey() const
{
    // All disconnected states share the empty key. A connected key contains line breaks and so is
    // never empty, which makes any disconnect count as a change.
    if (!m_browser.isConnected())
        return QString();
    return QString::number(int(m_browser.selectedEngine())) + u'\n'
        + m_browser.sqliteDatabasePath().value_or(QString()) + u'\n' + m_browser.databaseName();
}

void DatabaseBrowserView::dropStaleSqlResult()
{
    // Compares instead of clearing outright, so the handlers can call it on every signal that
    // might concern the connection; a result whose key still matches survives.
    if (!m_sqlResult || connectionKey() == m_sqlResultConnection)
        return;
    DbValues::releaseElsewhere(std::move(m_sqlResult->rows));
    m_sqlResult.reset();
    m_sqlPane->setResult(std::nullopt);
}

void DatabaseBrowserView::loadTableData()
{
    const DbTable *entry = selectedEntry();
    if (!entry)
        return;
    m_isLoadingTable = true;
    m_browsePane->setLoading(true);
    [](QPointer<DatabaseBrowserView> self, DatabaseBrowser *browser,
       QString name) -> QCoro::Task<void> {
        // The name was copied into the coroutine, because the entry points into the browser's
        // table list, which may change during the wait.
        co_await browser->loadTable(name, true, 50);
        if (!self)
            co_return;
        self->m_isLoadingTable = false;
        self->m_browsePane->setLoading(false);
        // Shows the table selected by now, which need not be the one just loaded.
        self->refreshBrowse();
    }(QPointer<DatabaseBrowserView>(this), &m_browser, entry->name);
}

// Showing the browser's state -------------------------------------------------------------------

const DbTable *DatabaseBrowserView::selectedEntry() const
{
    // Null when nothing is selected or the selected name is not in the current list. The pointer
    // leads into the browser's own list, so use it at once and do not keep it across a wait.
    if (!m_selectedTable)
        return nullptr;
    for (const DbTable &table : m_browser.tables()) {
        if (table.name == *m_selectedTable)
            return &table;
    }
    return nullptr;
}

void DatabaseBrowserView::refreshSidebar()
{
    const QList<DbTable> &tables = m_browser.tables();
    m_tableCount->setVisible(!tables.isEmpty());
    m_tableCount->setText(QString::number(tables.size()));
    m_sidebarPlaceholder->setText(m_browser.isConnected() ? u"No tables found"_s
                                                          : u"No connection"_s);
    m_tableModel->setTables(tables);
    m_sidebarContent->setCurrentIndex(tables.isEmpty() ? 0 : 1);
    const std::optional<int> row
        = m_selectedTable ? m_tableModel->rowOf(*m_selectedTable) : std::nullopt;
    // Without the blocker, restoring the row would emit currentChanged and call setSelectedTable()
    // from within a refresh.
    const QSignalBlocker blocker(m_tableList->selectionModel());
    if (row)
        m_tableList->setCurrentIndex(m_tableModel->index(*row));
    else
        m_tableList->clearSelection();
}

void DatabaseBrowserView::refreshBrowse()
{
    // The selected table wins if the browser lists it; otherwise the connection decides between
    // the request to pick a table and the start screen.
    if (const DbTable *entry = selectedEntry()) {
        m_browsePane->setTable(*entry);
        m_browseRouting->setCurrentWidget(m_browsePane);
    } else if (m_browser.isConnected()) {
        m_browseRouting->setCurrentWidget(m_selectPlaceholder);
    } else {
        m_browseRouting->setCurrentWidget(m_startScreen);
    }
}

void DatabaseBrowserView::refreshDiagram()
{
    if (m_erDiagram)
        m_erDiagram->setTables(TableNode::fromTables(m_browser.tables()));
}

void DatabaseBrowserView::stopSchemaTask()
{
    m_schemaStop.request_stop();
    // Forgetting the key lets the next restartSchemaTask() start afresh even when engine and
    // tables are the same, as when the diagram is closed and opened again.
    m_schemaKey.reset();
}

void DatabaseBrowserView::restartSchemaTask()
{
    if (!m_erDiagram)
        return;
    const QString key = schemaTaskKey(m_browser.selectedEngine(), m_browser.tables());
    // A tablesChanged that only brings columns gives the same key, so it does not cancel and
    // restart the load.
    if (m_schemaKey == key)
        return;
    stopSchemaTask();
    m_schemaKey = key;
    // A stop once requested cannot be taken back, so each run needs a new source.
    m_schemaStop = std::stop_source();
    if (!m_browser.isConnected())
        return;
    const QList<DbTable> &tables = m_browser.tables();
    // Loading starts only if at least one table lacks columns. An empty list passes the test as
    // well, so nothing is loaded for it.
    if (std::all_of(tables.cbegin(), tables.cend(),
                    [](const DbTable &table) { return !table.columns.isEmpty(); }))
        return;
    m_browser.loadAllTableMetadata(m_schemaStop.get_token());
}
