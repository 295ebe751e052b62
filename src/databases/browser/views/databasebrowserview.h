// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "databases/browser/browsertypes.h"
#include "databases/browser/destructiveguard.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <stop_token>

class BrowsePane;
class BrowserStartScreen;
class DatabaseBrowser;
class EmptyStateView;
class ERDiagramView;
class ErrorPresenter;
class QBoxLayout;
class QComboBox;
class QHBoxLayout;
class QLabel;
class QListView;
class QPushButton;
class QStackedWidget;
class SegmentedPicker;
class SiteManager;
class Spinner;
class SqlPane;
class StoppedServiceBar;
class TableListModel;

// The database browser: the toolbar with the engine and site pickers, the connection status and
// the Web Adminer and outside-application buttons; the table sidebar; and the Browse, SQL and
// ER Diagram modes. It holds only view state: the connection, the tables and the Adminer state
// are the shared browser's, so that the window, the tool section and the Databases pane show the
// same connection. A new view starts from the defaults.
class DatabaseBrowserView final : public QWidget
{
    Q_OBJECT
    // The name of the tool for a bar that titles it: the engine it browses ("PostgreSQL
    // Browser"), so that a server is never shown under SQLite's name.
    Q_PROPERTY(QString toolTitle READ toolTitle NOTIFY toolTitleChanged)

public:
    enum class RightMode { browse, sql, erDiagram };

    // Asks whether a query that changes data or schema may run; the default is a message box
    // titled "Confirm Database Change" with "Execute Query" and "Cancel".
    using Confirmation = std::function<bool(QWidget *parent, const QString &message)>;

    DatabaseBrowserView(DatabaseBrowser &browser, SiteManager &sites, ErrorPresenter &presenter,
                        QWidget *parent = nullptr);
    ~DatabaseBrowserView() override;

    // The editor's first text: the engine's own list of tables.
    static QString defaultQuery(DatabaseEngineType engine = DatabaseEngineType::sqlite);
    static QString genericWarning()
    {
        return QStringLiteral("This SQL query will modify or drop database structures.");
    }
    // The key of the schema loading of the diagram: engine, a colon, the table names joined by
    // "|".
    static QString schemaTaskKey(DatabaseEngineType engine, const QList<DbTable> &tables);

    QString toolTitle() const;

    // View state.
    const std::optional<Site> &selectedSite() const { return m_selectedSite; }
    // Runs the site change: disconnect, then open the site's database.
    void setSelectedSite(const std::optional<Site> &site);
    const std::optional<QString> &selectedTable() const { return m_selectedTable; }
    void setSelectedTable(const std::optional<QString> &name);
    RightMode rightMode() const { return m_rightMode; }
    void setRightMode(RightMode mode);
    QString sqlQuery() const { return m_sqlQuery; }
    void setSqlQuery(const QString &query);
    const std::optional<DbQueryResult> &sqlResult() const { return m_sqlResult; }
    const std::optional<DestructiveQueryCheck> &destructiveWarningCheck() const
    {
        return m_destructiveWarningCheck;
    }
    bool showDestructiveAlert() const { return m_showDestructiveAlert; }
    bool isRunningQuery() const { return m_isRunningQuery; }
    bool isLoadingTable() const { return m_isLoadingTable; }

    // Actions.
    void switchEngine(DatabaseEngineType engine);
    // Starts the stopped local server that the toolbar names, then connects to it.
    void startStoppedService();
    void openSiteSQLite(const Site &site);
    void runQuery();
    void executeQuery(bool confirmed);
    void loadTableData();

    void setConfirmation(Confirmation confirmation) { m_confirmation = std::move(confirmation); }
    // The diagram of the ER Diagram mode (none in the other modes).
    ERDiagramView *erDiagram() const;
    SqlPane *sqlPane() const { return m_sqlPane; }
    BrowsePane *browsePane() const { return m_browsePane; }

Q_SIGNALS:
    void toolTitleChanged(const QString &title);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // The least the view needs: a pane of tables and a pane for what they hold.
    static constexpr QSize leastSize {750, 480};

    QWidget *makeToolbar();
    QWidget *makeSidebar();
    QWidget *makeRightPane();
    void rebuildSiteItems();
    void refreshToolbar();
    void refreshAdminerButton();
    void fitToolbar();
    void arrangeToolbar();
    void refreshSidebar();
    void refreshBrowse();
    void refreshDiagram();
    void restartSchemaTask();
    void stopSchemaTask();
    const DbTable *selectedEntry() const;
    // What the browser is connected to; a query's outcome belongs to the connection it ran on.
    QString connectionKey() const;
    // Forgets the SQL outcome once the connection it belongs to is gone.
    void dropStaleSqlResult();
    // Puts the engine's first text in the editor when it still holds another engine's.
    void followEngineInEditor();
    // Asks the user whether the editor's query may run, with the engine's reason when the engine
    // refused it unconfirmed, and runs it confirmed when they agree.
    void confirmAndRun(const std::optional<QString> &engineReason);
    // The engine's quick-connect defaults, unless the database manager says that the local server
    // there is stopped: the toolbar says so then and offers to start it.
    void quickConnect(DatabaseEngineType engine);

    DatabaseBrowser &m_browser;
    SiteManager &m_sites;
    ErrorPresenter &m_presenter;
    Confirmation m_confirmation;

    std::optional<Site> m_selectedSite;
    std::optional<QString> m_selectedTable;
    RightMode m_rightMode = RightMode::browse;
    QString m_sqlQuery;
    std::optional<DbQueryResult> m_sqlResult;
    QString m_sqlResultConnection;
    std::optional<DestructiveQueryCheck> m_destructiveWarningCheck;
    bool m_showDestructiveAlert = false;
    bool m_isRunningQuery = false;
    bool m_isLoadingTable = false;
    std::stop_source m_schemaStop;
    std::optional<QString> m_schemaKey;

    QComboBox *m_enginePicker = nullptr;
    QComboBox *m_sitePicker = nullptr;
    QWidget *m_status = nullptr;
    QLabel *m_statusText = nullptr;
    QLabel *m_error = nullptr;
    StoppedServiceBar *m_stoppedService = nullptr;
    // The site to open once the stopped server runs; none: the engine's quick-connect defaults.
    std::optional<Site> m_stoppedServiceSite;
    // Why the last start of the stopped server failed, shown in place of a connection error.
    std::optional<QString> m_startFailure;
    QPushButton *m_openInApp = nullptr;
    Spinner *m_adminerSpinner = nullptr;
    QWidget *m_toolbar = nullptr;
    QBoxLayout *m_controls = nullptr;
    QHBoxLayout *m_pickers = nullptr;
    QHBoxLayout *m_actions = nullptr;
    int m_oneLineWidth = 0;
    QPushButton *m_adminer = nullptr;
    QPushButton *m_disconnect = nullptr;
    QLabel *m_tableCount = nullptr;
    QStackedWidget *m_sidebarContent = nullptr;
    QLabel *m_sidebarPlaceholder = nullptr;
    TableListModel *m_tableModel = nullptr;
    QListView *m_tableList = nullptr;
    SegmentedPicker *m_modePicker = nullptr;
    QStackedWidget *m_modes = nullptr;
    QStackedWidget *m_browseRouting = nullptr;
    BrowsePane *m_browsePane = nullptr;
    EmptyStateView *m_selectPlaceholder = nullptr;
    BrowserStartScreen *m_startScreen = nullptr;
    SqlPane *m_sqlPane = nullptr;
    QWidget *m_diagramHost = nullptr;
    QPointer<ERDiagramView> m_erDiagram;
};
