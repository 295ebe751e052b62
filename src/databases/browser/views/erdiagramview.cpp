// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/erdiagramview.h"

#include "core/errorpresenter.h"
#include "databases/browser/views/erdiagramcanvas.h"
#include "ui/appfont.h"
#include "ui/elidedlabel.h"
#include "ui/emptystateview.h"
#include "ui/icons.h"
#include "ui/pickerfolder.h"
#include "ui/searchfield.h"
#include "ui/systemcolors.h"

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds the diagram panel and keeps it in step with four pieces of state: tables, column layout,
// filter text and selected table. Changing any of the first three ends in refresh(), which
// computes a fresh layout, hands it to the canvas and chooses between the diagram and two empty
// pages. A selection change goes straight to the canvas, since it moves no card. The header
// controls call the same setters as outside code, and these return early when nothing changed.
// Export asks a replaceable chooser for a path and lets the canvas write the image there.
QString chooseSaveLocation(QWidget *parent, const QString &suggestedName)
{
    return QFileDialog::getSaveFileName(parent, u"Export PNG"_s,
                                        QDir(pickerStartFolder()).filePath(suggestedName),
                                        u"PNG (*.png)"_s);
}

QLabel *counter(const QColor &text, const QColor &fill, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setFont(AppFont::regular10());
    // HexArgb keeps the alpha in the style sheet; without it the faint fills of the counters would
    // turn opaque.
    label->setStyleSheet(
        u"QLabel { color: %1; background: %2; border-radius: 4px; "
        "padding: 3px 6px; }"_s.arg(text.name(QColor::HexArgb), fill.name(QColor::HexArgb)));
    return label;
}

} // namespace

// The presenter is held by reference and must outlive the view. The file dialog is only the
// initial chooser; setSaveLocation() replaces it.
ERDiagramView::ERDiagramView(ErrorPresenter &presenter, QWidget *parent)
    : QWidget(parent)
    , m_presenter(presenter)
    , m_saveLocation(chooseSaveLocation)
{
    setObjectName(u"erDiagramView"_s);
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);
    const QColor purple = SystemColors::color(SystemColor::purple, pal);

    // Title and counters above the filter, layout and export controls: the controls of this
    // platform do not all fit on one line beside the table sidebar.
    auto *header = new QWidget(this);
    // Created without a parent, like the controls row: both pass to the header when they are added
    // to its vertical layout below.
    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(14, 8, 14, 4);
    titleRow->setSpacing(12);
    auto *symbol = new QLabel(header);
    symbol->setPixmap(Icons::pixmap(u"point.3.connected.trianglepath.dotted"_s,
                                    SystemColors::color(SystemColor::blue, pal), 14,
                                    devicePixelRatioF()));
    auto *title = new ElidedLabel(header);
    title->setText(u"Entity-Relationship (ER) Schema Diagram"_s);
    title->setFont(AppFont::semibold12());
    titleRow->addWidget(symbol);
    // The stretch gives the title all spare width and so pushes the counters to the right edge.
    titleRow->addWidget(title, 1);
    m_tableCounter = counter(secondary, SystemColors::withOpacity(secondary, 0.10), header);
    m_tableCounter->setObjectName(u"erTableCounter"_s);
    titleRow->addWidget(m_tableCounter);
    m_relationCounter = counter(purple, SystemColors::withOpacity(purple, 0.12), header);
    m_relationCounter->setObjectName(u"erRelationCounter"_s);
    titleRow->addWidget(m_relationCounter);

    auto *controls = new QHBoxLayout;
    controls->setContentsMargins(14, 4, 14, 8);
    controls->setSpacing(12);
    m_filter = new SearchField(u"Filter tables..."_s, 170, header);
    m_filter->setObjectName(u"erFilter"_s);
    controls->addWidget(m_filter);
    m_layoutPicker = new QComboBox(header);
    m_layoutPicker->setObjectName(u"erLayout"_s);
    m_layoutPicker->setFixedWidth(105);
    m_layoutPicker->setToolTip(u"Layout"_s);
    // The enum value travels as item data, so the index is mapped to a layout and back without
    // relying on the label or the position in the list.
    for (ERDiagramColumnLayout layout : ERDiagramColumnLayouts::all())
        m_layoutPicker->addItem(ERDiagramColumnLayouts::label(layout), int(layout));
    controls->addWidget(m_layoutPicker);
    controls->addStretch(1);
    m_export = new QPushButton(Icons::icon(u"arrow.down.doc"_s, pal.color(QPalette::ButtonText)),
                               u"Export PNG"_s, header);
    m_export->setObjectName(u"erExport"_s);
    m_export->setFont(AppFont::regular10());
    // Keeps Enter from triggering an export when the view sits in a dialog.
    m_export->setAutoDefault(false);
    m_export->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    controls->addWidget(m_export);

    auto *rows = new QVBoxLayout(header);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    rows->addLayout(titleRow);
    rows->addLayout(controls);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    m_content = new QStackedWidget(this);
    // The pages are made without a parent; adding them to the stack below hands them over to it.
    m_noTables = new EmptyStateView(u"point.3.connected.trianglepath.dotted"_s,
                                    u"Connect to a database to map its schema"_s);
    m_noTables->setMinimumSize(500, 220);
    m_noMatch = new EmptyStateView(u"magnifyingglass"_s, QString());
    m_noMatch->setObjectName(u"erNoMatch"_s);
    m_noMatch->setMinimumSize(500, 220);
    m_scroll = new QScrollArea;
    m_scroll->setObjectName(u"erScroll"_s);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_canvas = new ERDiagramCanvas;
    // The scroll area takes ownership of the canvas and, as it is not set resizable, does not
    // stretch it to the viewport.
    m_scroll->setWidget(m_canvas);
    m_content->addWidget(m_noTables);
    m_content->addWidget(m_noMatch);
    m_content->addWidget(m_scroll);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header);
    column->addWidget(divider);
    column->addWidget(m_content, 1);

    connect(m_filter, &SearchField::textChanged, this, &ERDiagramView::setSearchText);
    // This signal comes only from a choice by the user, so the setCurrentIndex() in
    // setSelectedLayout() does not call back into here.
    connect(m_layoutPicker, &QComboBox::activated, this, [this](int index) {
        setSelectedLayout(ERDiagramColumnLayout(m_layoutPicker->itemData(index).toInt()));
    });
    connect(m_canvas, &ERDiagramCanvas::nodeClicked, this, &ERDiagramView::toggleSelection);
    connect(m_export, &QPushButton::clicked, this, &ERDiagramView::exportPNG);
    // Comes last because it touches the widgets created above. With no tables yet, it shows the
    // connect page and hides the export button and the relation counter.
    refresh();
}

void ERDiagramView::setTables(const QList<TableNode> &tables)
{
    m_tables = tables;
    refresh();
}

void ERDiagramView::setSelectedLayout(ERDiagramColumnLayout layout)
{
    if (m_layout == layout)
        return;
    m_layout = layout;
    // Brings the picker in line when the layout was set from code; after a choice by the user it
    // is already there.
    m_layoutPicker->setCurrentIndex(m_layoutPicker->findData(int(layout)));
    refresh();
}

void ERDiagramView::setSearchText(const QString &text)
{
    if (m_searchText == text)
        return;
    // Stored before the field is updated: if setText() reports the change back to this method, the
    // comparison above ends that nested call.
    m_searchText = text;
    if (m_filter->text() != text)
        m_filter->setText(text);
    refresh();
}

void ERDiagramView::toggleSelection(const QString &id)
{
    // An empty selection equals no id, so a first click on "orders" selects it, a second clears
    // it, and a click on another card moves the selection.
    if (m_selectedTableId == id)
        m_selectedTableId.reset();
    else
        m_selectedTableId = id;
    m_canvas->setSelectedTableId(m_selectedTableId);
}

void ERDiagramView::refresh()
{
    // Both counters cover the whole schema, whatever the filter. Each foreign key counts, even one
    // for which the layout finds no target, so the number can exceed the lines drawn.
    qsizetype relations = 0;
    for (const TableNode &node : std::as_const(m_tables))
        relations += node.foreignKeys.size();
    m_tableCounter->setText(QLocale().toString(m_tables.size()) + u" Tables Mapped"_s);
    m_relationCounter->setText(QLocale().toString(relations) + u" Relations"_s);
    m_relationCounter->setVisible(relations > 0);
    m_export->setVisible(!m_tables.isEmpty());

    const ERDiagramLayout layout(m_tables, m_layout, m_searchText);
    m_canvas->setLayout(layout);
    // The selection is not dropped when its table is filtered out, so it is still set once the
    // filter lets the card through again.
    m_canvas->setSelectedTableId(m_selectedTableId);
    // Checked before the filter result, because without tables the filtered list is empty too and
    // the no-match page would appear instead.
    if (m_tables.isEmpty()) {
        m_content->setCurrentWidget(m_noTables);
    } else if (layout.filtered().isEmpty()) {
        m_noMatch->setTitle(u"No tables matching \""_s + m_searchText + u'"');
        m_content->setCurrentWidget(m_noMatch);
    } else {
        m_content->setCurrentWidget(m_scroll);
    }
}

void ERDiagramView::exportPNG()
{
    const QString path = m_saveLocation(this, suggestedFileName());
    // A cancelled choice ends quietly, with no error shown.
    if (path.isEmpty())
        return;
    // QSaveFile writes to a temporary file and replaces the target only in commit(). If an earlier
    // step fails, the object is destroyed uncommitted and a file already at that path keeps its
    // contents.
    QSaveFile file(path);
    // The order matters: each step runs only if the one before succeeded, so an incomplete image
    // is not committed.
    if (!file.open(QIODevice::WriteOnly) || !m_canvas->writePNG2x(&file) || !file.commit()) {
        const QString reason = file.errorString().isEmpty() ? u"The image could not be written."_s
                                                            : file.errorString();
        m_presenter.showError(u"PNG Export Failed"_s,
                              u"The diagram could not be saved to "_s + path + u": "_s + reason);
    }
}
