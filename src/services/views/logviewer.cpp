// SPDX-License-Identifier: GPL-3.0-or-later
#include "logviewer.h"

#include "core/filelogger.h"
#include "loglinesmodel.h"
#include "services/servicemanager.h"
#include "servicestyle.h"
#include "serviceviewparts.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/searchfield.h"
#include "ui/statusdot.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Shows the service manager's log as a filterable list, with a detail pane for the selected lines
// and a strip of service states underneath. A change in the log's length or in the filter rebuilds
// m_filteredLogsCache, which feeds first the model and then both count labels. A change of the
// services updates the strip's entries instead. Both paths end in fitStrip, which works out the
// widths that arrangeStrip compares with the viewer's own on every resize. Clearing the log and
// opening its file go through replaceable functions.
constexpr QSize leastSize(650, 380);

// Runs a modal box and returns true only for the Clear Logs button. Cancel is both the default and
// the escape button, so Enter on the untouched box, Escape and closing the window all keep the
// logs.
bool askToClear(QWidget *parent)
{
    QMessageBox box(parent);
    box.setIcon(QMessageBox::Warning);
    box.setWindowTitle(LogViewer::clearConfirmationTitle());
    box.setText(LogViewer::clearConfirmationTitle());
    QPushButton *cancel = box.addButton(QMessageBox::Cancel);
    QPushButton *clear = box.addButton(QStringLiteral("Clear Logs"), QMessageBox::DestructiveRole);
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == clear;
}

// The status strip's grid-coloured band, drawn to the edges.
class StripBackground final : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        // The palette is read at paint time, so a repaint after a theme change picks up the new
        // colour.
        painter.fillRect(rect(), SystemColors::withOpacity(palette().color(QPalette::Mid), 0.4));
    }
};

// The button is made without a parent; adding it to the toolbar's layout hands it over.
// Auto-default is off so that focusing a button in a dialog does not make it the one Enter
// presses.
QPushButton *toolbarButton(const QString &text, const QIcon &icon, const QString &name)
{
    auto *button = new QPushButton(icon, text);
    button->setObjectName(name);
    Ui::useButtonFont(button);
    button->setAutoDefault(false);
    return button;
}

} // namespace

// The manager is held by reference and must outlive the viewer. The confirmation and the file
// opener start with the real dialog and the shared file logger, and the two setters below can
// replace them.
LogViewer::LogViewer(ServiceManager &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
    , m_confirmClear(askToClear)
    , m_openLogFile([] { FileLogger::shared().openLogFile(); })
{
    setObjectName(QStringLiteral("logViewer"));
    setMinimumSize(leastSize);
    auto *toolbar = new QWidget(this);
    m_toolbar = toolbar;
    auto *bar = new QHBoxLayout(toolbar);
    bar->setContentsMargins(14, 8, 14, 8);
    bar->setSpacing(12);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    auto *symbol = new QLabel(toolbar);
    SystemColors::followPalette(symbol, [symbol] {
        symbol->setPixmap(Icons::pixmap(QStringLiteral("text.alignleft"),
                                        SystemColors::secondary(symbol->palette()), 14,
                                        symbol->devicePixelRatioF()));
    });
    auto *titleText = new QLabel(QStringLiteral("Logs"), toolbar);
    titleText->setFont(AppFont::semibold12());
    m_titleCount = new QLabel(toolbar);
    m_titleCount->setObjectName(QStringLiteral("titleCountLabel"));
    m_titleCount->setFont(AppFont::regular11());
    SystemColors::setSecondaryText(m_titleCount);
    title->addWidget(symbol);
    title->addWidget(titleText);
    title->addWidget(m_titleCount);
    bar->addLayout(title);
    bar->addStretch(1);

    m_filter = new SearchField(QStringLiteral("Filter logs..."), 180, toolbar);
    m_filter->setObjectName(QStringLiteral("filterField"));
    bar->addWidget(m_filter);
    m_autoScrollToggle = new QCheckBox(QStringLiteral("Auto-scroll"), toolbar);
    m_autoScrollToggle->setObjectName(QStringLiteral("autoScrollToggle"));
    m_autoScrollToggle->setFont(AppFont::regular11());
    m_autoScrollToggle->setChecked(true);
    bar->addWidget(m_autoScrollToggle);
    auto *open
        = toolbarButton(QStringLiteral("Open Log File"),
                        Icons::icon(QStringLiteral("doc.text.fill"), QPalette::ButtonText),
                        QStringLiteral("openLogFileButton"));
    open->setDefault(true);
    bar->addWidget(open);
    auto *clear
        = toolbarButton(QStringLiteral("Clear"), QIcon(), QStringLiteral("clearButton"));
    SystemColors::followPalette(clear, [clear] {
        clear->setIcon(Icons::icon(QStringLiteral("trash"),
                                   SystemColors::color(SystemColor::red, clear->palette())));
    });
    bar->addWidget(clear);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    m_model = new LogLinesModel(this);
    m_list = new LogLineList(true, AppFont::monoRegular11(), 4, this);
    m_list->setObjectName(QStringLiteral("logList"));
    m_list->setAccessibleName(QStringLiteral("Log"));
    m_list->setModel(m_model);
    m_list->setPadding(8);

    auto *detailDivider = new QFrame(this);
    detailDivider->setFrameShape(QFrame::HLine);
    detailDivider->setFrameShadow(QFrame::Plain);
    detailDivider->setForegroundRole(QPalette::Mid);
    detailDivider->hide();
    m_detailDivider = detailDivider;
    m_detail = new QPlainTextEdit(this);
    m_detail->setObjectName(QStringLiteral("lineDetail"));
    m_detail->setReadOnly(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_detail->setTabChangesFocus(true);
    m_detail->setFrameShape(QFrame::NoFrame);
    m_detail->setFont(AppFont::monoRegular11());
    m_detail->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_detail->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_detail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // A few wrapped lines in view; a longer selection scrolls within.
    const int detailLines = 5;
    // Five text lines plus the document margin and the frame on both sides. With a line spacing of
    // 14, a margin of 4 and no frame that is 5 * 14 + 2 * 4 = 78 pixels.
    m_detail->setFixedHeight(QFontMetrics(m_detail->font()).lineSpacing() * detailLines
                             + 2 * int(m_detail->document()->documentMargin())
                             + 2 * m_detail->frameWidth());
    m_detail->hide();

    m_strip = new StripBackground(this);
    m_strip->setObjectName(QStringLiteral("statusStrip"));
    m_stripLine = new QBoxLayout(QBoxLayout::LeftToRight, m_strip);
    QBoxLayout *strip = m_stripLine;
    strip->setContentsMargins(14, 4, 14, 4);
    m_stripItems = new QHBoxLayout;
    m_stripItems->setSpacing(6);
    // This stretch stays the last item: refreshStatusStrip inserts new entries in front of it,
    // which keeps them packed to the left.
    m_stripItems->addStretch(1);
    strip->addLayout(m_stripItems, 1);
    m_entriesLabel = new QLabel(m_strip);
    m_entriesLabel->setObjectName(QStringLiteral("entriesLabel"));
    m_entriesLabel->setFont(AppFont::regular10());
    SystemColors::setSecondaryText(m_entriesLabel);
    strip->addWidget(m_entriesLabel);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(toolbar);
    column->addWidget(divider);
    column->addWidget(m_list, 1);
    column->addWidget(m_detailDivider);
    column->addWidget(m_detail);
    column->addWidget(m_strip);

    // Connected after the check box got its initial tick, so building the toolbar does not call
    // setAutoScroll.
    connect(m_filter, &SearchField::textChanged, this, &LogViewer::setFilterText);
    connect(m_autoScrollToggle, &QCheckBox::toggled, this, &LogViewer::setAutoScroll);
    connect(open, &QPushButton::clicked, this, [this] {
        if (m_openLogFile)
            m_openLogFile();
    });
    connect(clear, &QPushButton::clicked, this, &LogViewer::requestClear);
    connect(&m_services, &ServiceManager::logMessagesChanged, this,
            &LogViewer::onLogMessagesChanged);
    connect(&m_services, &ServiceManager::servicesChanged, this, &LogViewer::refreshStatusStrip);
    connect(m_list->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &LogViewer::showSelectedLines);
    // A reset (a new filter, a trim, a clear) drops the selection without a selection signal.
    connect(m_model, &QAbstractItemModel::modelReset, this, &LogViewer::showSelectedLines);

    // Taken before the first fill, so a later signal that leaves the length unchanged is not
    // mistaken for new lines.
    m_lastLineCount = m_services.logMessages().size();
    refreshFilteredLogs();
    refreshStatusStrip();
}

void LogViewer::setAutoScroll(bool enabled)
{
    // The field is set before the check box, because setChecked emits toggled and comes back here.
    // The nested call finds both in agreement and ends, so the method works from the box and from
    // code alike.
    m_autoScroll = enabled;
    if (m_autoScrollToggle->isChecked() != enabled)
        m_autoScrollToggle->setChecked(enabled);
}

void LogViewer::setFilterText(const QString &text)
{
    // If the field reports this change through textChanged, the nested call does the filtering,
    // and the comparison below keeps the outer call from filtering a second time.
    if (m_filter->text() != text)
        m_filter->setText(text);
    if (text == m_filterText)
        return;
    m_filterText = text;
    refreshFilteredLogs();
}

void LogViewer::refreshFilteredLogs()
{
    const QStringList all = m_services.logMessages();
    if (m_filterText.isEmpty()) {
        m_filteredLogsCache = all;
    } else {
        // The filter is a plain substring without regard to case, not a pattern: "nginx" keeps
        // "Starting Nginx...", and a dot matches only a dot.
        m_filteredLogsCache.clear();
        for (const QString &line : all) {
            if (line.contains(m_filterText, Qt::CaseInsensitive))
                m_filteredLogsCache.append(line);
        }
    }
    // Appended lines that match only extend the old result, so the model inserts them and the
    // selection survives. A new filter usually gives a list that is no extension, and the model
    // resets.
    m_model->setLines(m_filteredLogsCache);
    refreshCounts();
}

void LogViewer::onLogMessagesChanged()
{
    // Only a change of length counts: the list is append-only apart from trims and clears.
    const qsizetype count = m_services.logMessages().size();
    if (count == m_lastLineCount)
        return;
    // This counts unfiltered lines. A new line the filter hides still gets past the check above,
    // but the model then receives an equal list and emits nothing.
    m_lastLineCount = count;
    refreshFilteredLogs();
    if (m_autoScroll)
        m_list->scrollToBottom();
}

// Serves both the selection signal and the model's reset, and reads the current selection rather
// than the signal's arguments.
void LogViewer::showSelectedLines()
{
    const QString text = m_list->selectedText();
    // A selected blank line has no text but is still a selection, so hasSelection keeps the pane
    // open for it.
    const bool shown = !text.isEmpty() || m_list->selectionModel()->hasSelection();
    // Setting the text again would lose the cursor, the scroll position and whatever is marked in
    // the pane, so equal text is left alone.
    if (m_detail->toPlainText() != text)
        m_detail->setPlainText(text);
    m_detail->setVisible(shown);
    m_detailDivider->setVisible(shown);
}

void LogViewer::clearLogs()
{
    // Asks no question and leaves the list as it is; the view follows when the manager signals the
    // new length.
    m_services.clearLogMessages();
}

// The button's way to clear: without a confirmation function, or when it returns false, nothing is
// cleared.
void LogViewer::requestClear()
{
    if (m_confirmClear && m_confirmClear(this))
        clearLogs();
}

void LogViewer::setClearConfirmation(ClearConfirmation confirmation)
{
    m_confirmClear = std::move(confirmation);
}

// An empty function is allowed and makes the button do nothing.
void LogViewer::setLogFileOpener(LogFileOpener opener)
{
    m_openLogFile = std::move(opener);
}

// Both labels show the number of lines that pass the filter, not the log's total. The strip is
// fitted again because the text's width changes with it, as from "99 entries" to "100 entries".
void LogViewer::refreshCounts()
{
    const QString count = QString::number(m_filteredLogsCache.size());
    m_titleCount->setText(QLatin1Char('(') + count + QLatin1Char(')'));
    m_entriesLabel->setText(count + QStringLiteral(" entries"));
    if (m_stripLine)
        fitStrip();
}

void LogViewer::refreshStatusStrip()
{
    const QList<ServiceInfo> &rows = m_services.services();
    // Entries are matched to rows by position and reused. With five entries and three rows, the
    // last two go here; with three entries and five rows, the loop below creates numbers 3 and 4.
    while (m_stripEntries.size() > rows.size()) {
        auto [dot, label] = m_stripEntries.takeLast();
        // Deleting the item widget also deletes the dot and the label, its children, and takes it
        // out of the layout.
        delete dot->parentWidget();
    }
    const QPalette pal = palette();
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const ServiceInfo &info = rows.at(i);
        if (i == m_stripEntries.size()) {
            auto *item = new QWidget(m_strip);
            auto *layout = new QHBoxLayout(item);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->setSpacing(3);
            auto *dot = new StatusDot(ServiceStyle::stateColor(info.state, pal), false, item);
            auto *label = new QLabel(item);
            label->setFont(AppFont::regular10());
            SystemColors::setSecondaryText(label);
            layout->addWidget(dot);
            layout->addWidget(label);
            // The index before the trailing stretch: with only the stretch present the count is 1,
            // and the first entry goes to 0.
            m_stripItems->insertWidget(m_stripItems->count() - 1, item);
            m_stripEntries.append({dot, label});
        }
        auto [dot, label] = m_stripEntries.at(i);
        // Written for reused entries as well, since a position may now stand for another service.
        dot->parentWidget()->setObjectName(QStringLiteral("strip_") + info.name);
        dot->setColor(ServiceStyle::stateColor(info.state, pal));
        dot->setProperty("state", ServiceStates::rawValue(info.state));
        label->setText(ServiceManager::displayName(info.name));
    }
    fitStrip();
}

// The strip names every service in full and its count on the same line where there is room, or
// on a line below it: the viewer is never narrower than the service entries or the toolbar.
void LogViewer::fitStrip()
{
    // Size hints are used because new entries may not have been laid out yet. Three entries of 8
    // (dot) + 3 + 50 (label) take 183, and two gaps of 6 bring that to 195.
    int entries = 0;
    for (const auto &[dot, label] : std::as_const(m_stripEntries))
        entries += dot->sizeHint().width() + dot->parentWidget()->layout()->spacing()
            + label->sizeHint().width();
    entries += m_stripItems->spacing() * std::max<int>(0, int(m_stripEntries.size()) - 1);
    const QMargins margins = m_stripLine->contentsMargins();
    const int count = m_entriesLabel->sizeHint().width();
    m_stripOneLineWidth
        = margins.left() + entries + m_stripLine->spacing() + count + margins.right();
    // Stacked, the strip needs only the wider of its two lines. With entries of 195, a count of 60
    // and margins of 14 that is 14 + 195 + 14 = 223, so leastSize's 650 decides unless the toolbar
    // needs more.
    const int strip = margins.left() + std::max(entries, count) + margins.right();
    setMinimumWidth(std::max(
        {leastSize.width(), strip, m_toolbar->layout()->totalMinimumSize().width()}));
    // The one-line width may have changed while the viewer's own did not, in which case no resize
    // event would follow to rearrange the strip.
    arrangeStrip();
}

void LogViewer::arrangeStrip()
{
    // At exactly the one-line width the count still sits beside the entries; one pixel less moves
    // it below.
    const auto direction = width() >= m_stripOneLineWidth ? QBoxLayout::LeftToRight
                                                          : QBoxLayout::TopToBottom;
    if (m_stripLine->direction() != direction)
        m_stripLine->setDirection(direction);
}

void LogViewer::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A spontaneous show comes from the window system, such as restoring a minimised window, and
    // leaves the reader's position alone.
    if (event->spontaneous() || !m_autoScroll)
        return;
    // Following the newest line means opening at it. The list learns its height in the layout
    // pass that follows the show, so the end is sought again once that has run.
    m_list->scrollToBottom();
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Asked again because auto-scroll may have been switched off before the queued call
            // runs. With the viewer as context, the call is dropped if the viewer is destroyed
            // first.
            if (m_autoScroll)
                m_list->scrollToBottom();
        },
        Qt::QueuedConnection);
}

void LogViewer::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    arrangeStrip();
}
