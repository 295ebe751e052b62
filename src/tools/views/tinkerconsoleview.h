// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "tools/snippetitem.h"

#include <QWidget>

#include <optional>

class ConfigStore;
class FilterPill;
class QComboBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;
class SaveSnippetSheet;
class SearchField;
class SiteManager;
class SnippetListModel;
class TinkerManager;
class TinkerResultGrid;
class TinkerResultModel;

// The PHP console: a site picker, the code editor, the results as text or as a sortable grid,
// and the snippet library in a sidebar. The window "tinker" and the main window's section each
// show one on the same shared manager, so both show the same run, output and library. The view
// keeps only presentation state; running and the library are the manager's.
class TinkerConsoleView final : public QWidget
{
    Q_OBJECT

public:
    enum class ResultViewMode { raw, table };

    static inline const QString defaultCode
        = QStringLiteral("return \\App\\Models\\User::latest()->take(5)->get();");
    static inline const QString placeholderOutput
        = QStringLiteral("// Output will be displayed here after execution (Ctrl+R)");

    TinkerConsoleView(TinkerManager &manager, SiteManager &sites, ConfigStore &config,
                      QWidget *parent = nullptr);

    const std::optional<Site> &selectedSite() const { return m_selectedSite; }
    void setSelectedSite(const std::optional<Site> &site);
    QString codeInput() const;
    void setCodeInput(const QString &code);
    ResultViewMode resultViewMode() const { return m_resultViewMode; }
    void setResultViewMode(ResultViewMode mode);
    std::optional<QString> sortColumn() const { return m_sortColumn; }
    bool sortAscending() const { return m_sortAscending; }
    // The rows of the sidebar's list.
    QList<SnippetItem> filteredSnippets() const;
    SnippetCategory categoryFilter() const;
    void setCategoryFilter(SnippetCategory category);

    // The actions, as their controls run them.
    void selectDefaultSite();
    void runCode();
    void sortBy(const QString &column);
    void clearResults();
    void showSaveSheet();
    void loadSnippet(const QUuid &id);
    void deleteSnippet(const QUuid &id);

    // Whether the grid (not the text) shows the results.
    bool showsGrid() const;
    SaveSnippetSheet *saveSheet() const { return m_sheet; }

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildSidebar();
    QWidget *buildEditorColumn();
    QWidget *buildResultsArea();
    void refreshSitePicker();
    void refreshRunState();
    void refreshOutput();
    void refreshResults();
    void applySort(bool ascending);

    TinkerManager &m_manager;
    SiteManager &m_sites;
    ConfigStore &m_config;

    std::optional<Site> m_selectedSite;
    ResultViewMode m_resultViewMode = ResultViewMode::raw;
    std::optional<QString> m_sortColumn;
    bool m_sortAscending = true;
    bool m_updatingPicker = false;
    bool m_loadingDraft = false;

    QComboBox *m_sitePicker = nullptr;
    QWidget *m_executing = nullptr;
    QLabel *m_timeBadge = nullptr;
    QPushButton *m_run = nullptr;
    SearchField *m_search = nullptr;
    QList<FilterPill *> m_chips;
    SnippetListModel *m_snippetModel = nullptr;
    QListView *m_snippetList = nullptr;
    QPlainTextEdit *m_editor = nullptr;
    QWidget *m_modePicker = nullptr;
    QToolButton *m_rawMode = nullptr;
    QToolButton *m_tableMode = nullptr;
    QStackedWidget *m_resultStack = nullptr;
    QPlainTextEdit *m_rawOutput = nullptr;
    TinkerResultModel *m_resultModel = nullptr;
    TinkerResultGrid *m_grid = nullptr;
    SaveSnippetSheet *m_sheet = nullptr;
};
