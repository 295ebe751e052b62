// SPDX-License-Identifier: GPL-3.0-or-later
#include "databasecard.h"

#include "core/navigation.h"
#include "databases/databasemanager.h"
#include "dbpresentation.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace DbViewParts;

namespace {

// The card's 38-point rounded tile with the kind's symbol.
class IconTile final : public QWidget
{
public:
    explicit IconTile(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        setFixedSize(34, 34);
    }

    // Stores the three values together and asks for one repaint; update() does not paint at once,
    // so paintEvent() uses whatever is stored when the event loop gets to it.
    void set(const QString &symbol, const QColor &color, qreal opacity)
    {
        m_symbol = symbol;
        m_color = color;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // One colour serves twice: faded by the opacity for the tile, at full strength for the
        // symbol drawn on top.
        painter.setBrush(SystemColors::withOpacity(m_color, m_opacity));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
        const int extent = 18;
        // Centres the symbol: in a tile 34 wide, (34 - 18) / 2 leaves 8 on each side. The device
        // pixel ratio is passed along so that the pixmap is sharp on a scaled screen.
        painter.drawPixmap(QRect((width() - extent) / 2, (height() - extent) / 2, extent, extent),
                           Icons::pixmap(m_symbol, m_color, extent, devicePixelRatioF()));
    }

private:
    QString m_symbol;
    QColor m_color;
    qreal m_opacity = 0.1;
};

// Runs detached: the click handlers drop the returned task, and a QCoro task goes on by itself
// when that happens. A plain install goes straight to install(); a repair first waits until the
// managed binaries are removed. The pointer and the kind are parameters, hence copied into the
// coroutine, so the card may go away meanwhile.
QCoro::Task<void> installKind(QPointer<DatabaseManager> databases, DatabaseKind kind, bool repair)
{
    if (repair) {
        QCoro::Task<void> removing = databases->removeManagedBinaries(kind);
        co_await std::move(removing);
    }
    // The wait for the removal can outlast the manager. The QPointer turns null when the manager
    // is destroyed, so it is tested between the two steps.
    if (!databases)
        co_return;
    QCoro::Task<void> install = databases->install(kind);
    co_await std::move(install);
}

} // namespace

// Builds the widgets for all states once and wires them; refresh() then merely shows, hides and
// retitles them. That call comes last because it touches nearly everything created here, so a new
// widget it uses must be created before it. The references in the dependencies are kept, so the
// manager and the navigation must outlive the card.
DatabaseCard::DatabaseCard(Dependencies deps, DatabaseKind kind, QWidget *parent)
    : DbBox(parent)
    , m_deps(std::move(deps))
    , m_kind(kind)
{
    setObjectName(QStringLiteral("databaseCard:") + DatabaseKinds::displayName(kind));
    setLook(role(QPalette::Button), {}, 10);
    QVBoxLayout *layout = column(this, 6, QMargins(10, 10, 10, 10));
    auto *header = new QWidget;
    QHBoxLayout *headerRow = row(header, 8);
    m_tile = new IconTile;
    headerRow->addWidget(m_tile);
    auto *names = new QWidget;
    QVBoxLayout *nameColumn = column(names, 2);
    // Both lines give way to the action when the card is narrow, ending in an ellipsis.
    auto *name = new WrappingLabel(DatabaseKinds::displayName(kind));
    name->setFont(AppFont::regular12());
    name->setMaximumLineCount(1);
    nameColumn->addWidget(name);
    auto *statusRow = new QWidget;
    QHBoxLayout *statusLine = row(statusRow, 4);
    m_dot = new ColorDot(5);
    statusLine->addWidget(m_dot);
    m_status = new WrappingLabel;
    m_status->setObjectName(QStringLiteral("cardStatus"));
    m_status->setFont(AppFont::regular10());
    m_status->setTextRole(QPalette::PlaceholderText);
    m_status->setMaximumLineCount(1);
    statusLine->addWidget(m_status, 1);
    nameColumn->addWidget(statusRow);
    // Without a small explicit minimum the labels could hold the column open; with it the names
    // shrink first and the action keeps its full size.
    names->setMinimumWidth(30);
    headerRow->addWidget(names, 1);

    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    auto *progress = new QWidget;
    QHBoxLayout *progressLine = row(progress, 6);
    auto *spinner = new Spinner(12);
    spinner->setColor(blue);
    progressLine->addWidget(spinner);
    m_progressText = text(QString(), AppFont::semibold10(), blue);
    m_progressText->setObjectName(QStringLiteral("cardProgress"));
    progressLine->addWidget(m_progressText);
    m_chooseProject = button(QStringLiteral("Choose Project"), ButtonStyle::prominent, blue,
                             ControlSize::mini);
    m_needsRoute = button(QStringLiteral("Needs Brew"), ButtonStyle::bordered, {}, ControlSize::mini);
    m_install = button(QStringLiteral("Install & Configure"), ButtonStyle::prominent, blue,
                       ControlSize::mini);
    m_startStop = button(QStringLiteral("Start"), ButtonStyle::prominent, {}, ControlSize::mini);
    // In the order of Action.
    m_actions = {progress,
                 text(QStringLiteral("EXTERNAL"), AppFont::bold9(),
                      SystemColors::color(SystemColor::orange, palette())),
                 m_chooseProject,
                 m_needsRoute,
                 m_install,
                 m_startStop};
    for (QWidget *action : std::as_const(m_actions)) {
        // Fixed in both directions, so that a visible action stays at its size hint while the name
        // column takes up or gives away the remaining width.
        action->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        headerRow->addWidget(action, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    layout->addWidget(header);

    m_externalLine = text(QString(), AppFont::regular10(),
                          SystemColors::color(SystemColor::orange, palette()), true);
    m_externalLine->setObjectName(QStringLiteral("externalLine"));
    m_externalLine->setContentsMargins(50, 0, 0, 0);
    layout->addWidget(m_externalLine);

    m_errorBlock = new QWidget;
    m_errorBlock->setObjectName(QStringLiteral("errorBlock"));
    QVBoxLayout *errorColumn = column(m_errorBlock, 6, QMargins(50, 0, 0, 0));
    m_errorText = text(QString(), AppFont::regular10(),
                       SystemColors::color(SystemColor::red, palette()), true);
    m_errorText->setObjectName(QStringLiteral("cardError"));
    errorColumn->addWidget(m_errorText);
    auto *errorActions = new QWidget;
    QHBoxLayout *errorRow = row(errorActions, 6);
    m_fix = button(QStringLiteral("Reinstall"), ButtonStyle::prominent, blue, ControlSize::mini);
    m_fix->setObjectName(QStringLiteral("fixButton"));
    m_retry = button(QStringLiteral("Retry"), ButtonStyle::bordered, {}, ControlSize::mini);
    m_retry->setObjectName(QStringLiteral("retryButton"));
    errorRow->addWidget(m_fix);
    errorRow->addWidget(m_retry);
    errorRow->addStretch(1);
    errorColumn->addWidget(errorActions);
    layout->addWidget(m_errorBlock);

    DatabaseManager *databases = &m_deps.databases;
    // Reverb can be named outright: refresh() offers this button for no other kind.
    connect(m_chooseProject, &QPushButton::clicked, this,
            [this] { openInMainWindow(DatabaseKind::reverb); });
    connect(m_needsRoute, &QPushButton::clicked, this, [this] { openInMainWindow(m_kind); });
    // Captures the manager and not the card, since the install goes on after the handler returns.
    // The card is still the context object, so the connection ends with it.
    connect(m_install, &QPushButton::clicked, this, [databases, kind] {
        installKind(QPointer<DatabaseManager>(databases), kind, false);
    });
    // The repair path: the same install, preceded by removing the managed binaries.
    connect(m_fix, &QPushButton::clicked, this, [databases, kind] {
        installKind(QPointer<DatabaseManager>(databases), kind, true);
    });
    connect(m_startStop, &QPushButton::clicked, this, [databases, kind] { databases->toggle(kind); });
    // The same call as Start/Stop. The error block is shown just for a service that is not
    // running, so here the toggle is asked for on a stopped one.
    connect(m_retry, &QPushButton::clicked, this, [databases, kind] { databases->toggle(kind); });
    refresh();
}

// Sets the selection before the window is opened, so that a databases pane shown by the callback
// already finds the right kind in the navigation state.
void DatabaseCard::openInMainWindow(DatabaseKind kind)
{
    m_deps.navigation.setSelectedDatabaseKind(kind);
    m_deps.navigation.setSelectedSection(AppSection::databases);
    // The callback is optional; calling an empty std::function would throw.
    if (m_deps.openMainWindow)
        m_deps.openMainWindow();
}

// The state without the port that the label shows after it.
QString DatabaseCard::statusText() const
{
    return m_statusText;
}

QPushButton *DatabaseCard::actionButton() const
{
    // Null while the action is not a button: the progress row and the EXTERNAL label fail the
    // cast, and value() gives null for an index outside the list.
    return qobject_cast<QPushButton *>(m_actions.value(qsizetype(m_action)));
}

bool DatabaseCard::showsErrorBlock() const
{
    // Asks isHidden() and not isVisible(), so the answer is what refresh() decided even while the
    // window itself is not on screen.
    return !m_errorBlock->isHidden();
}

bool DatabaseCard::showsExternalLine() const
{
    return !m_externalLine->isHidden();
}

// Reads one snapshot of the service and derives the whole card from it. It may be called at any
// time and in any state: each part is set again, whatever was shown before.
void DatabaseCard::refresh()
{
    const DbServicePresentation state = DbServicePresentation::of(m_deps.databases, m_kind);
    const QPalette &pal = palette();
    // Running is tested before the error, so a server that runs is green even if an error message
    // is still present.
    const QColor color = state.isRunning   ? SystemColors::color(SystemColor::green, pal)
                         : state.errorMessage ? SystemColors::color(SystemColor::red, pal)
                                              : SystemColors::secondary(pal);
    // The cast is sound because the constructor puts nothing but an IconTile here. The member is a
    // plain QWidget since that class is local to this source file, and having no Q_OBJECT it
    // cannot be reached by qobject_cast.
    static_cast<IconTile *>(m_tile)->set(DatabaseKinds::symbol(m_kind), color,
                                         state.isRunning || state.errorMessage ? 0.12 : 0.1);
    m_dot->setColor(state.isRunning   ? SystemColors::color(SystemColor::green, pal)
                    : state.errorMessage ? SystemColors::color(SystemColor::red, pal)
                                         : QColor(Qt::gray));
    m_statusText = state.cardStatusText();
    // With port 5432 the line ends in "  :5432"; the text kept in m_statusText stays without it.
    m_status->setText(m_statusText + QStringLiteral("  :") + QString::number(state.service.port));

    // The first match wins, so the order matters. An install under way hides all other actions,
    // and an external server is labelled as such before anyone is offered to install that kind.
    // Either sign of an install is enough; without a status text the generic one is shown.
    if (state.isInstalling || state.installStatus) {
        m_action = Action::progress;
        m_progressText->setText(state.installStatus.value_or(QStringLiteral("Installing...")));
    } else if (state.isExternal) {
        m_action = Action::external;
    } else if (m_kind == DatabaseKind::reverb && !state.isInstalled) {
        m_action = Action::chooseProject;
    } else if (!state.isInstalled) {
        // The button that leads to the main window appears only if the kind needs a package route
        // and none is available; in all other cases the install can be started from here.
        m_action = !state.routeAvailable && state.needsPackageRoute() ? Action::needsRoute
                                                                       : Action::install;
        setButtonTitle(m_install, state.installsThroughRoute
                                      ? QStringLiteral("Install via ") + state.routeName
                                      : QStringLiteral("Install & Configure"));
    } else {
        m_action = Action::startStop;
        setButtonTitle(m_startStop, state.isRunning ? QStringLiteral("Stop") : QStringLiteral("Start"));
        const QColor tint = state.isRunning ? SystemColors::color(SystemColor::red, pal)
                                            : pal.color(QPalette::Highlight);
        // The button helper builds its style sheet from the tint, so a throwaway button is made to
        // borrow the sheet for the current colour. It has no parent and must be deleted here.
        QPushButton *styled = button(QString(), ButtonStyle::prominent, tint, ControlSize::mini);
        m_startStop->setStyleSheet(styled->styleSheet());
        delete styled;
    }
    // The enum value is the index into the list, so Action and m_actions must keep the same order:
    // startStop is 5 and shows the sixth widget.
    for (qsizetype i = 0; i < m_actions.size(); ++i)
        m_actions.at(i)->setVisible(i == qsizetype(m_action));

    m_externalLine->setVisible(state.isExternal && state.isRunning);
    m_externalLine->setText(QStringLiteral("Running externally on port ")
                            + QString::number(state.service.port) + u'.');
    // An error is shown with its two buttons only for an installed, stopped service. One that is
    // not installed keeps its install action instead, though its tile and dot still turn red.
    const bool showError = state.errorMessage && !state.isRunning && state.isInstalled;
    m_errorBlock->setVisible(showError);
    m_errorText->setText(state.errorMessage.value_or(QString()));
    // Only the title depends on the route; the click runs the same repair in both cases.
    setButtonTitle(m_fix, state.routeAvailable ? QStringLiteral("Fix via ") + state.routeName
                                               : QStringLiteral("Reinstall"));
}
