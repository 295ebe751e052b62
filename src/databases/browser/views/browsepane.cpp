// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/browsepane.h"

#include "databases/browser/views/browserwidgets.h"
#include "databases/browser/views/resultgrid.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Shows one table as a header row above a stack of two pages, a hint and a grid fed by a model.
// setTable() fills the header and picks the page, while setLoading() disables the button and shows
// the spinner. The pane loads nothing itself: a click on Load Data only emits loadRequested(), and
// whoever handles it hands the result back through those two setters.
BrowsePane::BrowsePane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"browsePane"_s);
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);

    auto *header = new QHBoxLayout;
    header->setContentsMargins(12, 6, 12, 6);
    header->setSpacing(8);
    m_name = new QLabel(this);
    m_name->setObjectName(u"browseTableName"_s);
    m_name->setFont(AppFont::semibold13());
    m_count = secondaryLabel(QString(), AppFont::regular10(), this);
    m_count->setObjectName(u"browseRowCount"_s);
    m_load = smallButton(u"Load Data"_s, this);
    m_load->setObjectName(u"loadDataButton"_s);
    m_spinner = new Spinner(14, this);
    m_spinner->setObjectName(u"loadProgress"_s);
    m_spinner->hide();
    header->addWidget(m_name);
    header->addWidget(m_count);
    header->addStretch(1);
    header->addWidget(m_load);
    header->addWidget(m_spinner);

    m_content = new QStackedWidget(this);
    m_hint = new QWidget;
    m_hint->setObjectName(u"loadDataHint"_s);
    auto *hint = new QVBoxLayout(m_hint);
    hint->addStretch(1);
    auto *arrow = new QLabel(m_hint);
    arrow->setPixmap(Icons::pixmap(u"arrow.down.circle"_s, secondary, 20, devicePixelRatioF()));
    arrow->setAlignment(Qt::AlignCenter);
    auto *hintText = secondaryLabel(u"Click 'Load Data' to browse"_s, font(), m_hint);
    hintText->setAlignment(Qt::AlignCenter);
    hint->addWidget(arrow);
    hint->addWidget(hintText);
    hint->addStretch(1);
    m_model = new ResultGridModel(ResultGridModel::Kind::browsedTable, this);
    m_grid = new ResultGridView(ResultGridModel::Kind::browsedTable);
    m_grid->setObjectName(u"browseGrid"_s);
    m_grid->setModel(m_model);
    // The stack takes ownership of both pages, which were created without a parent. The page added
    // first is the current one, so the hint shows until setTable() is given columns.
    m_content->addWidget(m_hint);
    m_content->addWidget(m_grid);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(header);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_content, 1);

    connect(m_load, &QPushButton::clicked, this, &BrowsePane::loadRequested);
}

QString BrowsePane::rowCountText(qint64 rows)
{
    // A negative count means that it is not known: -1 gives "… rows", while 0 gives "0 rows".
    return rows < 0 ? u"… rows"_s : QString::number(rows) + u" rows"_s;
}

QString BrowsePane::rowCountText(const DbTable &table)
{
    if (!table.rowCountIsEstimate)
        return rowCountText(table.rowCount);
    // The negative case is caught here because the shared text would turn it into "~… rows"; an
    // estimate of 1200 becomes "~1200 rows".
    return table.rowCount < 0 ? u"Rows not estimated yet"_s : u"~"_s + rowCountText(table.rowCount);
}

void BrowsePane::setTable(const DbTable &table)
{
    m_name->setText(table.name);
    m_count->setText(rowCountText(table));
    // The column list decides: a loaded table without rows shows its header.
    if (table.columns.isEmpty()) {
        // Only the page changes here: the model keeps the table it was last given.
        m_content->setCurrentWidget(m_hint);
    } else {
        m_model->setTable(table);
        m_content->setCurrentWidget(m_grid);
    }
}

void BrowsePane::setLoading(bool loading)
{
    // A second click cannot ask for another load while one runs; the button stays disabled until
    // setLoading(false).
    m_load->setEnabled(!loading);
    m_spinner->setVisible(loading);
}
