// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/views/erdiagramlayout.h"

#include <QWidget>

#include <functional>
#include <optional>

class EmptyStateView;
class ERDiagramCanvas;
class ErrorPresenter;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class SearchField;

// The schema as an entity-relationship diagram: a header with a filter, the column layout, the
// table and relation counters and the PNG export, above the scrolling canvas. Pure presentation:
// it shows the tables it is given and never asks the database anything.
class ERDiagramView final : public QWidget
{
    Q_OBJECT

public:
    // Asks where to save the image; empty when the user cancelled. The default is a save dialog.
    using SaveLocation = std::function<QString(QWidget *parent, const QString &suggestedName)>;

    explicit ERDiagramView(ErrorPresenter &presenter, QWidget *parent = nullptr);

    void setTables(const QList<TableNode> &tables);
    const QList<TableNode> &tables() const { return m_tables; }

    ERDiagramColumnLayout selectedLayout() const { return m_layout; }
    void setSelectedLayout(ERDiagramColumnLayout layout);
    QString searchText() const { return m_searchText; }
    void setSearchText(const QString &text);
    const std::optional<QString> &selectedTableId() const { return m_selectedTableId; }
    void toggleSelection(const QString &id);

    ERDiagramCanvas *canvas() const { return m_canvas; }
    void setSaveLocation(SaveLocation chooser) { m_saveLocation = std::move(chooser); }
    // Renders the canvas at scale 2 and writes it where the user says. A write that fails is
    // reported with the system's reason.
    void exportPNG();

    static QString suggestedFileName()
    {
        return QStringLiteral("calvora_database_schema_diagram.png");
    }

private:
    void refresh();

    ErrorPresenter &m_presenter;
    QList<TableNode> m_tables;
    ERDiagramColumnLayout m_layout = ERDiagramColumnLayout::automatic;
    QString m_searchText;
    std::optional<QString> m_selectedTableId;
    SaveLocation m_saveLocation;

    SearchField *m_filter = nullptr;
    QComboBox *m_layoutPicker = nullptr;
    QLabel *m_tableCounter = nullptr;
    QLabel *m_relationCounter = nullptr;
    QPushButton *m_export = nullptr;
    QStackedWidget *m_content = nullptr;
    EmptyStateView *m_noTables = nullptr;
    EmptyStateView *m_noMatch = nullptr;
    QScrollArea *m_scroll = nullptr;
    ERDiagramCanvas *m_canvas = nullptr;
};
