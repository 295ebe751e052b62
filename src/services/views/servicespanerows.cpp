// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicespanerows.h"

#include "core/serviceinfo.h"
#include "services/servicemanager.h"
#include "servicestyle.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace ServicesPaneParts;

namespace {

// The header's titles are semibold 10; a fixed-width label needs a little room beyond its text.
int columnWidth(int least, QStringView title, int content)
{
    // The result is the largest of three needs: the usual width, the title's text plus 4, and the
    // content. With a least width of 80, a title measuring 31 and content of 60, the column gets
    // 80; if a larger font brings the content to 95, it gets 95.
    const int titleWidth
        = QFontMetrics(AppFont::semibold10()).horizontalAdvance(title.toString()) + 4;
    return std::max({least, titleWidth, content});
}

// Measures with the font as it is at the call. The widths are taken while the header and the rows
// are being built, so a font changed later does not move columns that already exist.
int textWidth(const QFont &font, const QString &text)
{
    return QFontMetrics(font).horizontalAdvance(text);
}

} // namespace

namespace ServicesPaneParts {

// The 24 and 8 repeat the badge size and the spacing of the name cell in ServiceRow, so they must
// change together. A name measuring 110 needs 24 + 8 + 110 + 4 = 146 and widens the column past
// its usual 140.
int nameWidth()
{
    // The badge, its gap and the longest name as its key runs it together: the table is as wide
    // as the pane at a larger font on a small screen, and a name that needs more for its blank
    // ("Webhook Receiver") wraps there rather than widen the table.
    return columnWidth(
        140, serviceTitle,
        24 + 8 + textWidth(AppFont::semibold12(), ServiceManager::webhookReceiverName) + 4);
}

int portWidth()
{
    // This must be the font that ServiceRow gives its port label. Both forms of the cell are
    // measured: the word for a service without a port, and 65535, the highest port number there
    // is.
    const QFont &font = AppFont::monoRegular11();
    return columnWidth(80, portTitle,
                       std::max(textWidth(font, QStringLiteral("Socket")),
                                textWidth(font, QStringLiteral("65535")))
                           + 4);
}

int statusWidth()
{
    // Every state's text is measured, not just the current one, so a row that changes state never
    // outgrows its fixed cell. With a widest word of 80 the column gets 6 + 5 + 80 + 4 = 95; with
    // one of 60 it stays at 90.
    int widest = 0;
    for (ServiceState state : ServiceStates::allCases())
        widest
            = std::max(widest, textWidth(AppFont::semibold11(), ServiceStyle::statusText(state)));
    // The dot and its gap before the word.
    return columnWidth(90, statusTitle, 6 + 5 + widest + 4);
}

int autoRestartWidth()
{
    // A throwaway check box, never shown, gives the real size of indicator and text in the current
    // style. It needs the same text and font as the row's own box, and the font has to be set
    // before the size hint is read.
    QCheckBox box(QStringLiteral("Auto-restart"));
    box.setFont(AppFont::regular10());
    // The switch, its gap and the largest count of restarts.
    return columnWidth(140, autoRestartTitle,
                       box.sizeHint().width() + 4
                           + textWidth(AppFont::monoRegular10(), QStringLiteral("(5/5)")) + 4);
}

int actionWidth()
{
    // Measured on a temporary button because the style adds its own frame and padding around the
    // text. The header fixes its cell to this width, while a row takes it only as the button's
    // minimum.
    QPushButton button(QStringLiteral("Start"));
    Ui::useButtonFont(&button);
    return columnWidth(60, actionTitle, button.sizeHint().width());
}

// An invalid colour, which is the default argument, leaves the label in the normal text colour of
// its palette. The parent owns the label, but the caller still has to put it in a layout.
QLabel *label(const QString &text, const QFont &font, QWidget *parent, const QColor &color)
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    if (color.isValid())
        SystemColors::setTextColor(l, color);
    return l;
}

QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    // A plain line is painted in the frame's foreground role, so choosing Mid below gives it the
    // separator colour of the current palette without storing a colour here.
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setForegroundRole(QPalette::Mid);
    return line;
}

QPushButton *plainButton(const QString &text, const QFont &font, const QColor &color,
                         QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setFlat(true);
    button->setFont(font);
    button->setCursor(Qt::PointingHandCursor);
    // Inside a dialog an auto-default button can be pressed by Enter; these link-like buttons
    // should react only when they are chosen themselves.
    button->setAutoDefault(false);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px 2px; }"));
    SystemColors::setTextColor(button, color);
    return button;
}

} // namespace ServicesPaneParts

// Builds the cells once, with empty texts where the content depends on state; show() fills those
// in and is called again at every redraw. The order of the cells and their fixed widths have to
// match the header that ServicesPaneView builds, or the columns drift apart.
ServicesPaneView::ServiceRow::ServiceRow(const QString &name, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("serviceRow_") + name);
    // The outer layout is vertical so that more can be stacked under the cells: the reload warning
    // here, and the pool list that ServicesPaneView adds to the PHP-FPM row from outside.
    auto *block = new QVBoxLayout(this);
    block->setContentsMargins(0, 0, 0, 0);
    block->setSpacing(4);

    auto *cells = new QHBoxLayout;
    // These margins and the gap are the same as those of the header's cells, which keeps each cell
    // under its title.
    cells->setContentsMargins(14, 8, 14, 8);
    cells->setSpacing(cellGap);
    auto *nameCell = new QWidget(this);
    nameCell->setFixedWidth(nameWidth());
    auto *nameRow = new QHBoxLayout(nameCell);
    nameRow->setContentsMargins(0, 0, 0, 0);
    nameRow->setSpacing(8);
    badge = new SymbolCircle(24, 12, nameCell);
    nameRow->addWidget(badge);
    QLabel *title = label(ServiceManager::displayName(name), AppFont::semibold12(), nameCell);
    title->setWordWrap(true);
    nameRow->addWidget(title, 1);
    cells->addWidget(nameCell);

    port = label(QString(), AppFont::monoRegular11(), this, SystemColors::secondary(palette()));
    port->setObjectName(QStringLiteral("port"));
    port->setFixedWidth(portWidth());
    cells->addWidget(port);

    auto *statusCell = new QWidget(this);
    statusCell->setFixedWidth(statusWidth());
    auto *statusRow = new QHBoxLayout(statusCell);
    statusRow->setContentsMargins(0, 0, 0, 0);
    statusRow->setSpacing(5);
    dot = new ColorDot(6, statusCell);
    statusRow->addWidget(dot);
    status = label(QString(), AppFont::semibold11(), statusCell);
    status->setObjectName(QStringLiteral("status"));
    statusRow->addWidget(status);
    // The stretch takes the rest of the fixed cell, so the dot and the word stay together at its
    // left edge whatever the length of the word.
    statusRow->addStretch(1);
    cells->addWidget(statusCell);

    auto *restartCell = new QWidget(this);
    restartCell->setFixedWidth(autoRestartWidth());
    auto *restartRow = new QHBoxLayout(restartCell);
    restartRow->setContentsMargins(0, 0, 0, 0);
    restartRow->setSpacing(4);
    autoRestart = new QCheckBox(QStringLiteral("Auto-restart"), restartCell);
    autoRestart->setObjectName(QStringLiteral("autoRestart"));
    autoRestart->setFont(AppFont::regular10());
    restartRow->addWidget(autoRestart);
    restartCount = label(QString(), AppFont::monoRegular10(), restartCell,
                         SystemColors::color(SystemColor::orange, palette()));
    restartCount->setObjectName(QStringLiteral("restartCount"));
    restartRow->addWidget(restartCount);
    restartRow->addStretch(1);
    cells->addWidget(restartCell);

    // The free width goes before the button, as it does in the header, so the action column stays
    // at the right edge when the pane grows.
    cells->addStretch(1);
    action = new QPushButton(this);
    action->setObjectName(QStringLiteral("action"));
    Ui::useButtonFont(action);
    action->setMinimumWidth(actionWidth());
    action->setAutoDefault(false);
    cells->addWidget(action);
    block->addLayout(cells);

    // Only the nginx row gets these widgets. In the other rows the three pointers stay null, and
    // both showWarning() and the pane's wiring of the clear button test for that.
    if (name == ServiceManager::nginxName) {
        warning = new QWidget(this);
        warning->setObjectName(QStringLiteral("reloadWarning"));
        auto *row = new QHBoxLayout(warning);
        row->setContentsMargins(14, 0, 14, 6);
        row->setSpacing(6);
        const QColor orange = SystemColors::color(SystemColor::orange, palette());
        auto *icon = new QLabel(warning);
        // The symbol is rendered once, in the colour and at the pixel ratio that apply while the
        // row is being built.
        icon->setPixmap(Icons::pixmap(QStringLiteral("exclamationmark.triangle.fill"), orange, 10,
                                      devicePixelRatioF()));
        row->addWidget(icon, 0, Qt::AlignTop);
        warningText = label(QString(), AppFont::monoRegular10(), warning, orange);
        warningText->setObjectName(QStringLiteral("reloadError"));
        warningText->setWordWrap(true);
        // Lets the user select the error and copy it.
        warningText->setTextInteractionFlags(Qt::TextSelectableByMouse);
        row->addWidget(warningText, 1, Qt::AlignTop);
        clearWarning = plainButton(QStringLiteral("Clear Warning"), AppFont::regular10(),
                                   SystemColors::color(SystemColor::blue, palette()), warning);
        clearWarning->setObjectName(QStringLiteral("clearWarningButton"));
        row->addWidget(clearWarning, 0, Qt::AlignTop);
        block->addWidget(warning);
    }
}

void ServicesPaneView::ServiceRow::show(const ServiceInfo &info)
{
    // Redraws the whole row from one ServiceInfo and keeps nothing of the previous one, so it can
    // be called at any time and any number of times.
    const QColor color = ServiceStyle::stateColor(info.state, palette());
    badge->set(ServiceStyle::symbol(info.name), color);
    port->setText(info.port ? QString::number(*info.port) : QStringLiteral("Socket"));
    dot->setColor(color);
    status->setText(ServiceStyle::statusText(info.state));
    // Why a service is in error or stopped ("Not running: 8.4", a start's error) is the row's
    // message: on the state, for the pointer and for assistive tools.
    const QString why = info.state == ServiceState::running ? QString() : info.message.value_or(QString());
    // For a running service the text is empty, which also removes the explanation left over from
    // an earlier error.
    status->setToolTip(why);
    status->setAccessibleDescription(why);
    dot->setToolTip(why);
    SystemColors::setTextColor(status, color);
    {
        // The pane forwards toggled() to ServiceManager::setAutoRestart. Without the blocker,
        // drawing the stored value would count as a click by the user and be written back from
        // inside a redraw.
        const QSignalBlocker blocker(autoRestart);
        autoRestart->setChecked(info.autoRestartEnabled);
    }
    // A count of 0 hides the label; a count of 3 reads "(3/5)". The width of the column is
    // measured with the same form.
    restartCount->setVisible(info.restartCount >= 1);
    restartCount->setText(QLatin1Char('(') + QString::number(info.restartCount)
                          + QStringLiteral("/5)"));
    // The pane's click handler reads this flag, so a click does what the button's text said at the
    // last redraw.
    running = info.state == ServiceState::running;
    action->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    action->setProperty("prominent", !running);
    if (running) {
        // An empty style sheet takes away the filled look from when the service was stopped and
        // gives the button back its native style.
        action->setStyleSheet(QString());
    } else {
        const QColor accent
            = SystemColors::fillBehindWhiteText(SystemColors::color(SystemColor::blue, palette()));
        action->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white; border-radius: 4px;"
                           " padding: 2px 10px; }")
                .arg(accent.name()));
    }
}

void ServicesPaneView::ServiceRow::showWarning(const QString &text)
{
    // The pane passes the nginx error to every row without asking which one it is; rows without
    // the warning widgets drop it here.
    if (!warning)
        return;
    QString shown = text;
    // Two lines at most: nginx -t output can run long.
    const QStringList lines = text.split(QLatin1Char('\n'));
    // The text "a", "b", "c" on three lines becomes "a" and "b…"; one or two lines stay as they
    // are. The full text remains available in the tooltip.
    if (lines.size() > 2)
        shown = lines.mid(0, 2).join(QLatin1Char('\n')) + QStringLiteral("…");
    warningText->setText(shown);
    warningText->setToolTip(text);
    // An empty text hides the whole strip, with its symbol and its button, so a cleared error
    // leaves no gap.
    warning->setVisible(!text.isEmpty());
}

// The version is fixed for the life of the row: ServicesPaneView uses it to find the row again at
// a redraw, and the button handlers are bound to it. As in ServiceRow, the changing parts are left
// empty for show().
ServicesPaneView::PoolRow::PoolRow(PhpVersion version, QWidget *parent)
    : RoundedPanel(parent)
    , version(version)
{
    setObjectName(QStringLiteral("poolRow_") + version.toString());
    setRadius(4);
    setColors(
        [](const QPalette &pal) {
            return SystemColors::withOpacity(SystemColors::secondary(pal), 0.04);
        },
        {});
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 5, 10, 5);
    row->setSpacing(8);
    dot = new ColorDot(7, this);
    dot->setObjectName(QStringLiteral("poolDot"));
    row->addWidget(dot);
    row->addWidget(label(QStringLiteral("PHP ") + version.toString(), AppFont::semibold11(), this));
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    badge = label(QStringLiteral("DEFAULT"), AppFont::regular10(), this, blue);
    badge->setObjectName(QStringLiteral("defaultBadge"));
    badge->setContentsMargins(4, 1, 4, 1);
    // The tint follows the palette, so it is worked out again in this callback. Setting a style
    // sheet restyles the label and can bring on another change event, hence the comparison first:
    // an unchanged sheet ends the round.
    SystemColors::followPalette(badge, [badge = badge] {
        const QColor tint
            = SystemColors::color(SystemColor::blue, SystemColors::surroundingPalette(badge));
        // The eight-digit form keeps the alpha. The plain colour name would drop it and paint the
        // badge in solid blue behind blue text.
        const QString sheet = QStringLiteral("QLabel { background: %1; border-radius: 3px; }")
                                  .arg(SystemColors::withOpacity(tint, 0.12).name(QColor::HexArgb));
        if (badge->styleSheet() != sheet)
            badge->setStyleSheet(sheet);
    });
    row->addWidget(badge);
    socket = label(QString(), AppFont::monoRegular10(), this, SystemColors::secondary(palette()));
    socket->setObjectName(QStringLiteral("socketPath"));
    socket->setMinimumWidth(40);
    // Ignoring the size hint keeps a long path from widening the row. It also keeps the shortened
    // text from feeding back into the layout that decides how much room it gets.
    socket->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(socket, 1);
    restart = plainButton(QStringLiteral("Restart"), AppFont::regular10(), blue, this);
    restart->setObjectName(QStringLiteral("poolRestart"));
    row->addWidget(restart);
    stopStart = new QPushButton(this);
    stopStart->setObjectName(QStringLiteral("poolStopStart"));
    row->addWidget(stopStart);
}

void ServicesPaneView::PoolRow::show(bool isRunning, bool isDefault, const QString &socketPath)
{
    // Stored for the click handler in ServicesPaneView, which picks stop or start by it.
    running = isRunning;
    const QPalette pal = palette();
    dot->setColor(
        ServiceStyle::stateColor(running ? ServiceState::running : ServiceState::stopped, pal));
    dot->setProperty("state", running ? QStringLiteral("running") : QStringLiteral("stopped"));
    badge->setVisible(isDefault);
    // The full path has to be in place before elideSocket() runs, since the visible text is made
    // from it.
    fullSocketPath = socketPath;
    socket->setToolTip(socketPath);
    elideSocket();
    const QColor color
        = running ? SystemColors::secondary(pal) : SystemColors::color(SystemColor::green, pal);
    stopStart->setText(running ? QStringLiteral("Stop") : QStringLiteral("Start"));
    stopStart->setFlat(true);
    Ui::useButtonFont(stopStart);
    stopStart->setAutoDefault(false);
    stopStart->setStyleSheet(QStringLiteral("QPushButton { border: none; padding: 0px 2px; }"));
    SystemColors::setTextColor(stopStart, color);
}

void ServicesPaneView::PoolRow::resizeEvent(QResizeEvent *event)
{
    RoundedPanel::resizeEvent(event);
    // How much of the path fits depends on the label's width, so the text is cut anew at each new
    // size of the row.
    elideSocket();
}

void ServicesPaneView::PoolRow::elideSocket()
{
    // The cut starts from the full path every time, never from the visible text, so a row that
    // grows again gets its characters back. The floor of 40 equals the label's minimum width.
    // Eliding in the middle keeps the start of the path and the file name at its end.
    const int width = std::max(40, socket->width());
    socket->setText(
        QFontMetrics(socket->font()).elidedText(fullSocketPath, Qt::ElideMiddle, width));
}
