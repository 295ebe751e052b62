// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/databaseservicemodel.h"
#include "dbviewparts.h"

#include <QHash>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class ConfigStore;
class DatabaseManager;
class DbBox;
class DbSwitch;
class Desktop;
class EngineDetailView;
class ErrorPresenter;
class NavigationState;
class QButtonGroup;
class QGridLayout;
class QLabel;
class QPushButton;
class QStackedWidget;
class QTimer;
class SymbolCircle;

// One service of the engine list: its symbol, name, port and state, and the one control that
// fits the state (spinner, "Installing...", "EXTERNAL", a button or the switch). A click on the
// row selects the kind.
class EngineRow final : public DbBox
{
    Q_OBJECT

public:
    enum class Control { spinner, installing, external, chooseProject, needsRoute, install, toggle };

    EngineRow(DatabaseManager &databases, DatabaseKind kind, QWidget *parent = nullptr);

    DatabaseKind kind() const { return m_kind; }
    // What the row needs at least at the font in use, whichever control it shows.
    int neededWidth() const { return m_neededWidth; }
    // The grid gives every row one width: that of the row that needs the most.
    void setSharedWidth(int least, int most);
    void refresh(bool selected);
    Control control() const { return m_control; }
    QString statusText() const;
    QPushButton *installButton() const { return m_install; }
    DbSwitch *toggleSwitch() const { return m_switch; }
    QPushButton *chooseProjectButton() const { return m_chooseProject; }
    QPushButton *needsRouteButton() const { return m_needsRoute; }

Q_SIGNALS:
    void selectRequested(DatabaseKind kind);

protected:
    void mousePressEvent(QMouseEvent *event) override;

private:
    void fitWidth();

    DatabaseManager &m_databases;
    DatabaseKind m_kind;
    Control m_control = Control::toggle;
    SymbolCircle *m_icon = nullptr;
    QWidget *m_names = nullptr;
    QLabel *m_port = nullptr;
    QLabel *m_status = nullptr;
    // One control of the trailing row is shown at a time, at its own size.
    QList<QWidget *> m_trailing;
    QPushButton *m_chooseProject = nullptr;
    QPushButton *m_needsRoute = nullptr;
    QPushButton *m_install = nullptr;
    DbSwitch *m_switch = nullptr;
    int m_neededWidth = 0;
};

// The Databases section: the engine list of every service and, below it, the detail of the
// selected kind; a second tab hosts the SQLite browser when a factory for it is given. It keeps
// only presentation state (tab, selection, chosen versions, the reset target): everything else
// is read from the database manager, and every action is one of its operations.
class DatabasesPaneView final : public QWidget
{
    Q_OBJECT

public:
    enum class InnerTab { services, browser };
    struct Dependencies
    {
        DatabaseManager &databases;
        NavigationState &navigation;
        ConfigStore &config;
        Desktop &desktop;
        ErrorPresenter &presenter;
    };
    // Asks the user to confirm a data-directory reset; true to go ahead.
    using ResetConfirmation
        = std::function<bool(QWidget *parent, const QString &title, const QString &message)>;
    // Builds the content of the "Database Browser" tab; without one the tab is not offered.
    using BrowserFactory = std::function<QWidget *()>;

    explicit DatabasesPaneView(Dependencies deps, BrowserFactory browser = {},
                               QWidget *parent = nullptr);
    ~DatabasesPaneView() override;

    static QString tabTitle(InnerTab tab);
    InnerTab innerTab() const { return m_tab; }
    void setInnerTab(InnerTab tab);
    bool offersBrowser() const { return bool(m_browserFactory); }

    DatabaseKind selectedKind() const { return m_selectedKind; }
    // Selects a kind here and in the navigation state.
    void selectKind(DatabaseKind kind);

    // The package chosen for a kind: the picker's choice, else the route's first choice, else
    // the lower-case name.
    QString selectedFormula(DatabaseKind kind) const;
    void setSelectedFormula(DatabaseKind kind, const QString &formula);

    std::optional<DatabaseKind> resetTargetKind() const { return m_resetTarget; }
    // Sets the reset target, then asks for confirmation; a confirmed reset runs at once.
    void requestDataReset(DatabaseKind kind);
    void setResetConfirmation(ResetConfirmation confirmation);
    static QString resetTitle(std::optional<DatabaseKind> kind);
    static QString resetMessage(std::optional<DatabaseKind> kind);

    EngineRow *row(DatabaseKind kind) const { return m_rows.value(kind); }
    EngineDetailView *detail() const { return m_detail; }
    QWidget *browserTab() const { return m_browser; }

    // Reads the manager anew and redraws; changes of the manager arrive here coalesced.
    void refresh();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void scheduleRefresh();
    void layoutRows();
    void installDefault(DatabaseKind kind);

    DatabaseManager &m_databases;
    NavigationState &m_navigation;
    BrowserFactory m_browserFactory;
    ResetConfirmation m_confirmReset;
    InnerTab m_tab = InnerTab::services;
    DatabaseKind m_selectedKind = DatabaseKind::mysql;
    QMap<DatabaseKind, QString> m_selectedFormulas;
    std::optional<DatabaseKind> m_resetTarget;

    QTimer *m_refreshTimer = nullptr;
    QButtonGroup *m_tabs = nullptr;
    QWidget *m_picker = nullptr;
    QStackedWidget *m_pages = nullptr;
    QWidget *m_browser = nullptr;
    QGridLayout *m_grid = nullptr;
    int m_columns = 0;
    QHash<DatabaseKind, EngineRow *> m_rows;
    EngineDetailView *m_detail = nullptr;
    DbBox *m_detailBox = nullptr;
    ErrorPresenter &m_presenter;
};
