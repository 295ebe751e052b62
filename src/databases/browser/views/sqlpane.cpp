// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/sqlpane.h"

#include "databases/browser/views/browserwidgets.h"
#include "databases/browser/views/resultgrid.h"
#include "ui/appfont.h"
#include "ui/emptystateview.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// Lays out an SQL editor, a run bar and a stack of three pages, and keeps them in step with state
// pushed in from outside. Edits and button presses leave as signals; no query is run here. One
// optional result decides the status line and the visible page together, while the running and
// connected flags are stored separately and combined into the state of the run button. The
// constructor ends by applying an absent result and refreshing that button, so the widgets must
// all exist by then.
SqlPane::SqlPane(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"sqlPane"_s);
    const QPalette pal = palette();

    auto *editorRow = new QHBoxLayout;
    editorRow->setContentsMargins(12, 6, 12, 6);
    editorRow->setSpacing(8);
    auto *label = new QLabel(u"SQL"_s, this);
    label->setFont(AppFont::semibold11());
    label->setContentsMargins(0, 8, 0, 0);
    editorRow->addWidget(label, 0, Qt::AlignTop);
    m_editor = new QPlainTextEdit(this);
    m_editor->setObjectName(u"sqlEditor"_s);
    m_editor->setFont(AppFont::monoRegular11());
    m_editor->setMinimumHeight(80);
    m_editor->setMaximumHeight(120);
    m_editor->setFrameShape(QFrame::Box);
    m_editor->setLineWidth(1);
    // The Tab key types a tab into the statement instead of moving the focus to the next widget.
    m_editor->setTabChangesFocus(false);
    editorRow->addWidget(m_editor, 1);

    auto *runBar = new QHBoxLayout;
    runBar->setContentsMargins(12, 0, 12, 6);
    runBar->setSpacing(8);
    m_run = Ui::prominentButton(u"Run Query"_s, SystemColors::color(SystemColor::blue, pal));
    // The button is created without a parent, so the pane is made its owner here.
    m_run->setParent(this);
    m_run->setCursor(Qt::PointingHandCursor);
    m_run->setObjectName(u"runQueryButton"_s);
    runBar->addWidget(m_run);
    m_spinner = new Spinner(14, this);
    m_spinner->setObjectName(u"queryProgress"_s);
    // The spinner and Cancel stay hidden until setRunning(true). A hidden widget takes no room in
    // the layout, so the status text moves up to the run button.
    m_spinner->hide();
    runBar->addWidget(m_spinner);
    // Ends the statement on the SQLite worker, or on the server.
    m_cancel = smallButton(u"Cancel"_s, this);
    m_cancel->setObjectName(u"cancelQueryButton"_s);
    m_cancel->hide();
    runBar->addWidget(m_cancel);
    m_status = new WrappingLabel(QString(), this);
    m_status->setObjectName(u"queryStatus"_s);
    m_status->setMaximumLineCount(2);
    m_status->setTextRole(QPalette::WindowText);
    runBar->addWidget(m_status, 1);

    m_lower = new QStackedWidget(this);
    m_placeholder = new EmptyStateView(u"terminal"_s, u"Enter a SELECT, PRAGMA, or WITH query"_s);
    // The view does not take ownership of its model, so the model is parented to the pane. The
    // three pages need no parent of their own: the stack adopts them in addWidget.
    m_model = new ResultGridModel(ResultGridModel::Kind::queryResult, this);
    m_grid = new ResultGridView(ResultGridModel::Kind::queryResult);
    m_grid->setObjectName(u"resultGrid"_s);
    m_grid->setModel(m_model);
    m_blank = new QWidget;
    m_lower->addWidget(m_placeholder);
    m_lower->addWidget(m_grid);
    m_lower->addWidget(m_blank);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(editorRow);
    column->addLayout(runBar);
    column->addWidget(horizontalDivider(this));
    column->addWidget(m_lower, 1);

    // textChanged also fires when setQuery replaces the text, so queryEdited reports changes made
    // by the program as well as typing.
    connect(m_editor, &QPlainTextEdit::textChanged, this,
            [this] { Q_EMIT queryEdited(m_editor->toPlainText()); });
    connect(m_run, &QPushButton::clicked, this, &SqlPane::runRequested);
    connect(m_cancel, &QPushButton::clicked, this, &SqlPane::cancelRequested);
    setResult(std::nullopt);
    refreshRunButton();
}

QString SqlPane::query() const
{
    return m_editor->toPlainText();
}

// Equal text is left alone. A listener that passes queryEdited back into setQuery therefore causes
// no second signal, and the cursor and undo history, which setPlainText resets, survive.
void SqlPane::setQuery(const QString &query)
{
    if (m_editor->toPlainText() != query)
        m_editor->setPlainText(query);
}

// Only 1 takes the singular; 0 gives "0 rows".
QString SqlPane::rowCountText(qsizetype rows)
{
    return QString::number(rows) + (rows == 1 ? u" row"_s : u" rows"_s);
}

// An absent result means nothing has been run and brings back the placeholder.
void SqlPane::setResult(const std::optional<DbQueryResult> &result)
{
    const QPalette pal = palette();
    QColor color = SystemColors::secondary(pal);
    QFont font = AppFont::regular10();
    QString text;
    // The order of the cases matters: an error wins over rows, and rows win over a message alone.
    // Three rows with the message "Done" read "3 rows. Done" in the secondary colour; the message
    // without rows is shown by itself in green. No rows and no message leave the line blank.
    if (result && result->error) {
        text = *result->error;
        color = SystemColors::color(SystemColor::red, pal);
        font = AppFont::monoRegular10();
    } else if (result && !result->rows.isEmpty()) {
        text = rowCountText(result->rows.size());
        if (result->message)
            text += u". "_s + *result->message;
    } else if (result && result->message) {
        text = *result->message;
        color = SystemColors::color(SystemColor::green, pal);
    }
    m_status->setFont(font);
    // The label draws its text in the WindowText role, so the colour is set through that role on a
    // fresh copy of the pane's palette, and nothing remains of the previous colour.
    QPalette statusPalette = pal;
    statusPalette.setColor(QPalette::WindowText, color);
    m_status->setPalette(statusPalette);
    m_status->setText(text);
    // The label shows at most two lines; the tooltip holds the whole text.
    m_status->setToolTip(text);

    if (!result) {
        m_lower->setCurrentWidget(m_placeholder);
    } else if (result->error) {
        // The model is filled only by a result without an error. In the other two cases it keeps
        // its earlier rows behind the hidden grid page.
        m_lower->setCurrentWidget(m_blank);
    } else {
        m_model->setQueryResult(*result);
        m_lower->setCurrentWidget(m_grid);
    }
}

QString SqlPane::statusText() const
{
    return m_status->text();
}

void SqlPane::setRunning(bool running)
{
    m_running = running;
    m_spinner->setVisible(running);
    m_cancel->setVisible(running);
    refreshRunButton();
}

void SqlPane::setConnected(bool connected)
{
    m_connected = connected;
    refreshRunButton();
}

void SqlPane::refreshRunButton()
{
    // Both setters end here, so they may be called in either order: the button is enabled only
    // while connected and with no query running.
    m_run->setEnabled(m_connected && !m_running);
}
