// SPDX-License-Identifier: GPL-3.0-or-later
// The engine detail's cards for a failed start, a missing installation and the Reverb project.
#include "enginedetailview.h"

#include "core/site.h"
#include "databases/databasemanager.h"
#include "databasespaneview.h"
#include "dbviewparts.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace DbViewParts;

namespace {

// Builds the cards for a service that failed to start, one that is not installed, and the
// project-bound Reverb service. Each builder turns the state snapshot from refresh into widgets,
// adding details from the manager and the formula selected in the pane. The install and reinstall
// buttons start coroutines that run on after the click and hold the manager through a QPointer,
// because it may be destroyed while they wait. While an installation runs, the buttons that would
// interfere with it are disabled and a progress text is shown. Nothing here redraws on completion;
// progress and results become visible when refresh builds the card again.
bool hasVersionChoice(DatabaseKind kind)
{
    // A kind listed here gets versionGroup with its picker in addInstallCard. The others, MariaDB
    // among them, get quickInstallControls, which passes no formula.
    return kind == DatabaseKind::mysql || kind == DatabaseKind::postgresql
        || kind == DatabaseKind::redis;
}

// A label with a spinner before it while something runs.
void setBusyLabel(QPushButton *button, bool busy, const QString &symbolName, const QString &title)
{
    setButtonTitle(button, title);
    if (!busy)
        return;
    // The button is the parent, so the spinner moves with it and is deleted with it. White suits
    // the callers here, which all pass a prominent, coloured button.
    auto *spinner = new Spinner(12, button);
    spinner->setColor(Qt::white);
    // Uses the size hint because the button has not been laid out yet and has no real height. With
    // a hint of 24 the 12-pixel spinner sits at y = 6.
    spinner->move(4, (button->sizeHint().height() - 12) / 2);
    // Appended, so the colours already set on the button survive. The spinner covers x = 4 to 16,
    // and a padding of 20 leaves 4 pixels before the title.
    button->setStyleSheet(button->styleSheet() + QStringLiteral(" QPushButton { padding-left: 20px; }"));
    Q_UNUSED(symbolName);
}

} // namespace

// Shared by the failed start, stopped and install cards, so progress looks the same wherever it
// appears.
QWidget *EngineDetailView::progressBox(const QString &content)
{
    auto *box = new DbBox;
    box->setObjectName(QStringLiteral("progressBox"));
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    box->setLook(DbBox::named(SystemColor::blue, 0.1), {}, 6);
    column(box, 0, QMargins(8, 8, 8, 8))->addWidget(progressRow(content, blue, AppFont::semibold11()));
    return box;
}

// Stacks the title, the error text, the library hint, the actions and the progress. Only the title
// and the actions are certain; the rest depends on what the snapshot holds.
QWidget *EngineDetailView::startFailureCard(const DbServicePresentation &state)
{
    auto *frame = new DbBox;
    frame->setObjectName(QStringLiteral("startFailureCard"));
    const QColor red = SystemColors::color(SystemColor::red, palette());
    frame->setLook(DbBox::named(SystemColor::red, 0.04), DbBox::named(SystemColor::red, 0.2), 8);
    QVBoxLayout *layout = column(frame, 12, QMargins(12, 12, 12, 12));
    layout->addWidget(symbolText(QStringLiteral("exclamationmark.triangle.fill"),
                                 state.name() + QStringLiteral(" could not be started"),
                                 AppFont::semibold12(), red, 8));
    // The card is chosen by hasError(), while the text is a separate optional, so the details box
    // is left out when there is none.
    if (state.errorMessage) {
        auto *errorBox = new DbBox;
        errorBox->setObjectName(QStringLiteral("errorDetails"));
        errorBox->setLook(DbBox::role(QPalette::Base), DbBox::named(SystemColor::red, 0.2), 6);
        QLabel *message = text(*state.errorMessage, AppFont::monoRegular10(),
                               SystemColors::secondary(palette()), true);
        message->setObjectName(QStringLiteral("errorText"));
        // Lets the user select part of the message; the Copy Error button in failureActions takes
        // the whole text.
        message->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column(errorBox, 0, QMargins(10, 10, 10, 10))->addWidget(message);
        layout->addWidget(errorBox);
    }
    // Asked only when no package route exists: with one, the reinstall fixes the libraries.
    if (!state.routeAvailable && m_context.databases.hasLibraryLoadProblem(state.kind()))
        layout->addWidget(libraryIssueCard(state));
    layout->addWidget(failureActions(state));
    // Also true when only a status is left after the work has ended. The general text is used only
    // while installing without a status of its own: for MySQL it would read "Fixing MySQL...
    // Please wait."
    if (state.isInstalling || state.installStatus)
        layout->addWidget(progressBox(state.installStatus.value_or(
            QStringLiteral("Fixing ") + state.name() + QStringLiteral("... Please wait."))));
    return frame;
}

QWidget *EngineDetailView::libraryIssueCard(const DbServicePresentation &state)
{
    // The shared notice has no object name of its own, so each caller sets one to keep its card
    // distinguishable.
    QWidget *card = homebrewNotice(
        QStringLiteral("wrench.and.screwdriver.fill"),
        QStringLiteral("Dynamic Library Dependency Issue Detected"),
        QStringLiteral("This binary requires system C++ libraries (such as icu4c/openssl). "
                       "Installing ")
            + state.name()
            + QStringLiteral(" via Homebrew will resolve all dynamic library dependencies."),
        QStringLiteral("Copy Brew Command"));
    card->setObjectName(QStringLiteral("libraryIssueCard"));
    return card;
}

// An orange box that explains why Homebrew is needed and helps to install it.
QWidget *EngineDetailView::homebrewNotice(const QString &symbolName, const QString &title,
                                          const QString &explanation, const QString &copyLabel)
{
    auto *card = new DbBox;
    const QColor orange = SystemColors::color(SystemColor::orange, palette());
    card->setLook(DbBox::named(SystemColor::orange, 0.08), {}, 6);
    QVBoxLayout *layout = column(card, 8, QMargins(10, 10, 10, 10));
    layout->addWidget(symbolText(symbolName, title, AppFont::semibold11(), orange, 6));
    layout->addWidget(
        text(explanation, AppFont::regular11(), SystemColors::secondary(palette()), true));
    layout->addWidget(homebrewHelpActions(copyLabel));
    return card;
}

// Offers the ways out of a failed start, from reinstalling the binaries to resetting the data.
// Reinstall, retry and reset are disabled together during an installation, since each would act on
// a service that is just being replaced. Copying the error stays possible throughout.
QWidget *EngineDetailView::failureActions(const DbServicePresentation &state)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 10);
    DatabaseManager &databases = m_context.databases;
    const DatabaseKind kind = state.kind();
    // Read once, so the title and the click handler refer to the same formula.
    const QString formula = m_context.pane.selectedFormula(kind);
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    QString title;
    QString symbolName;
    // With a package route the button names the route, for example "Fix & Reinstall via Homebrew";
    // without one it names the engine, for example "Reinstall MySQL". The click handler is the
    // same in both cases.
    if (state.routeAvailable) {
        symbolName = QStringLiteral("wrench.fill");
        // Both branches are wrapped in QString because joining strings with + can yield a builder
        // type that differs between them, and the conditional operator needs one common type.
        title = state.isInstalling
            ? QString(QStringLiteral("Installing ") + formula + QStringLiteral("..."))
            : QString(QStringLiteral("Fix & Reinstall via ") + state.routeName);
    } else {
        symbolName = QStringLiteral("arrow.clockwise");
        title = state.isInstalling ? QStringLiteral("Reinstalling...")
                                   : QString(QStringLiteral("Reinstall ") + state.name());
    }
    QPushButton *reinstall = button(title, ButtonStyle::prominent, blue, ControlSize::small,
                                    symbolName, QStringLiteral("reinstallButton"));
    setBusyLabel(reinstall, state.isInstalling, symbolName, title);
    // Blocks a second click, which would remove the binaries while the first run is still
    // installing them.
    reinstall->setEnabled(!state.isInstalling);
    connect(reinstall, &QPushButton::clicked, this,
            [this, kind, formula] { this->reinstall(kind, formula); });
    layout->addWidget(reinstall);

    QPushButton *retry = button(QStringLiteral("Retry Start"), ButtonStyle::bordered, {},
                                ControlSize::small, {}, QStringLiteral("retryStartButton"));
    retry->setEnabled(!state.isInstalling);
    // Retry leaves binaries and data alone and merely asks the manager to toggle the service
    // again.
    connect(retry, &QPushButton::clicked, this, [&databases, kind] { databases.toggle(kind); });
    layout->addWidget(retry);

    QPushButton *reset = button(QStringLiteral("Reset Data Directory"), ButtonStyle::bordered, {},
                                ControlSize::small, {}, QStringLiteral("resetDataButton"));
    reset->setEnabled(!state.isInstalling);
    // The reset is handed to the pane, so this view deletes no data itself. The pane is also the
    // connection's receiver, which ties the handler's life to the pane rather than to this view.
    DatabasesPaneView *pane = &m_context.pane;
    connect(reset, &QPushButton::clicked, pane, [pane, kind] { pane->requestDataReset(kind); });
    layout->addWidget(reset);

    if (state.errorMessage) {
        auto *copy = new CopyButton(*state.errorMessage, QStringLiteral("Copy Error"));
        copy->setObjectName(QStringLiteral("copyErrorButton"));
        layout->addWidget(copy);
    }
    layout->addStretch(1);
    return box;
}

// Removes the managed binaries first and installs afterwards; the other way round, the removal
// could take away what was just installed. The method returns at the first real wait and the rest
// runs from the event loop, so callers must not expect the work to be done on return.
void EngineDetailView::reinstall(DatabaseKind kind, const QString &formula)
{
    // The lambda has no captures on purpose. It is a temporary that dies at the end of this
    // statement, and captures would die with it, while parameters are copied into the coroutine's
    // own frame and last until it ends. The view is not passed either, so the coroutine does not
    // depend on it.
    [](QPointer<DatabaseManager> databases, DatabaseKind kind,
       QString formula) -> QCoro::Task<void> {
        QCoro::Task<void> removing = databases->removeManagedBinaries(kind);
        co_await std::move(removing);
        // The manager may have been destroyed during the wait, for instance when the application
        // quits; the QPointer is then null and the install is skipped.
        if (!databases)
            co_return;
        QCoro::Task<void> install = databases->install(kind, formula);
        co_await std::move(install);
    }(QPointer<DatabaseManager>(&m_context.databases), kind, formula);
}

// An empty formula leaves the choice of package to the manager; quickInstallControls relies on
// this. As in reinstall, everything needed after the click travels as a parameter.
void EngineDetailView::installFormula(DatabaseKind kind, const std::optional<QString> &formula)
{
    [](QPointer<DatabaseManager> databases, DatabaseKind kind,
       std::optional<QString> formula) -> QCoro::Task<void> {
        // The pointer was made from a live reference just before, so it needs no test here, and
        // the manager is not used again after the wait.
        QCoro::Task<void> install = databases->install(kind, formula);
        co_await std::move(install);
    }(QPointer<DatabaseManager>(&m_context.databases), kind, formula);
}

void EngineDetailView::addInstallCard(QVBoxLayout *layout, const DbServicePresentation &state)
{
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    layout->addWidget(symbolText(QStringLiteral("arrow.down.circle.fill"),
                                 QStringLiteral("Install & Setup ") + state.name(),
                                 AppFont::semibold12(), blue, 8));
    layout->addWidget(text(QStringLiteral("Download and configure ") + state.name()
                               + QStringLiteral(" with 1-click. Calvora will manage the process "
                                                "and socket/port automatically."),
                           AppFont::regular11(), SystemColors::secondary(palette()), true));
    // There are three outcomes. If a package route is needed but absent, only the Homebrew notice
    // appears, without any install button, because an installation could not proceed. Otherwise
    // Redis, for example, gets the version picker and MariaDB the single button.
    if (!state.routeAvailable && state.needsPackageRoute())
        layout->addWidget(homebrewRequiredCard(state));
    else if (!hasVersionChoice(state.kind()))
        layout->addWidget(quickInstallControls(state));
    else
        layout->addWidget(versionGroup(state));
}

// Takes the place of the install controls, whereas libraryIssueCard is an addition to the failure
// card.
QWidget *EngineDetailView::homebrewRequiredCard(const DbServicePresentation &state)
{
    QWidget *card = homebrewNotice(
        QStringLiteral("exclamationmark.triangle.fill"),
        QStringLiteral("Homebrew Required for ") + state.name(),
        state.name()
            + QStringLiteral(" requires Homebrew to manage its shared system C++ dynamic "
                             "dependencies (icu4c, openssl)."),
        QStringLiteral("Copy Brew Install Command"));
    card->setObjectName(QStringLiteral("homebrewRequiredCard"));
    return card;
}

// Two separate steps: the first button copies the command, the second opens a terminal to paste it
// into. Both notices share this row and differ only in the label of the copy button.
QWidget *EngineDetailView::homebrewHelpActions(const QString &copyLabel)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 8);
    QPushButton *copy = button(copyLabel, ButtonStyle::prominent,
                               SystemColors::color(SystemColor::blue, palette()),
                               ControlSize::small, QStringLiteral("doc.on.doc"),
                               QStringLiteral("copyHomebrewCommand"));
    connect(copy, &QPushButton::clicked, this, &EngineDetailView::copyHomebrewInstallCommand);
    layout->addWidget(copy);
    QPushButton *terminal = button(QStringLiteral("Open Terminal"), ButtonStyle::bordered, {},
                                   ControlSize::small, QStringLiteral("terminal"),
                                   QStringLiteral("openTerminalButton"));
    connect(terminal, &QPushButton::clicked, this, &EngineDetailView::openTerminal);
    layout->addWidget(terminal);
    layout->addStretch(1);
    return box;
}

QWidget *EngineDetailView::versionGroup(const DbServicePresentation &state)
{
    auto *group = new DbBox;
    group->setObjectName(QStringLiteral("versionGroup"));
    group->setLook(DbBox::named(SystemColor::blue, 0.06), {}, 6);
    QVBoxLayout *layout = column(group, 10, QMargins(10, 10, 10, 10));
    const DatabaseKind kind = state.kind();
    // The picker's initial entry, the busy title and the install button all start from this one
    // value.
    const QString formula = m_context.pane.selectedFormula(kind);

    auto *pickerRow = new QWidget;
    QHBoxLayout *pickerLine = row(pickerRow, 8);
    pickerLine->addWidget(text(QStringLiteral("Choose Version / Package:"), AppFont::semibold11()));
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("versionPicker"));
    picker->setFixedWidth(220);
    // The label is what the user sees and the formula name is stored as the item's data, so the
    // display text can change without affecting what is installed. A kind without options yields
    // an empty list and an empty picker.
    for (const auto &[choice, label] : m_context.databases.formulaOptions().value(kind))
        picker->addItem(label, choice);
    // Looks the formula up by its data, not its label. If it is not among the options, findData
    // returns -1 and the picker shows no selection.
    picker->setCurrentIndex(picker->findData(formula));
    DatabasesPaneView *pane = &m_context.pane;
    // QComboBox::activated fires only when the user picks an entry, so the setCurrentIndex above
    // does not write back to the pane. The picker is the sender, so it still exists whenever the
    // handler runs.
    connect(picker, &QComboBox::activated, pane, [pane, picker, kind](int index) {
        pane->setSelectedFormula(kind, picker->itemData(index).toString());
    });
    pickerLine->addWidget(picker);
    pickerLine->addStretch(1);
    layout->addWidget(pickerRow);

    const QString title = state.isInstalling
        ? QString(QStringLiteral("Installing ") + formula + QStringLiteral("..."))
        : QString(QStringLiteral("Install & Configure ") + state.name());
    // The last text is only a fallback for an installation that has not reported a status yet.
    addInstallButton(layout, state, title, ControlSize::regular, formula,
                     QStringLiteral("Installing ") + formula
                         + QStringLiteral(" in progress... Please wait."));
    return group;
}

// Shared by versionGroup and quickInstallControls, which differ in title, size and formula. The
// button row and the progress box go into the caller's layout, one below the other.
void EngineDetailView::addInstallButton(QVBoxLayout *layout, const DbServicePresentation &state,
                                        const QString &title, DbViewParts::ControlSize size,
                                        const std::optional<QString> &formula,
                                        const QString &waiting)
{
    const DatabaseKind kind = state.kind();
    QPushButton *install = button(title, ButtonStyle::prominent,
                                  SystemColors::color(SystemColor::blue, palette()), size,
                                  state.isInstalling ? QStringLiteral("arrow.triangle.2.circlepath")
                                                     : QStringLiteral("arrow.down.circle.fill"),
                                  QStringLiteral("installButton"));
    setBusyLabel(install, state.isInstalling, {}, title);
    // A second click during an installation would start another one for the same kind.
    install->setEnabled(!state.isInstalling);
    // The optional formula is captured by copy, so a missing value stays missing all the way to
    // installFormula.
    connect(install, &QPushButton::clicked, this,
            [this, kind, formula] { installFormula(kind, formula); });
    auto *buttonRow = new QWidget;
    QHBoxLayout *buttonLine = row(buttonRow, 12);
    buttonLine->addWidget(install);
    buttonLine->addStretch(1);
    layout->addWidget(buttonRow);
    // Also when only a status is left: it says how the last step went.
    if (state.isInstalling || state.installStatus)
        layout->addWidget(progressBox(state.installStatus.value_or(waiting)));
}

QWidget *EngineDetailView::quickInstallControls(const DbServicePresentation &state)
{
    auto *box = new QWidget;
    QVBoxLayout *layout = column(box, 8);
    // A running installation decides the title first, then the route. With a route named Homebrew
    // that is used for this kind the title is "Install via Homebrew"; otherwise it is "Install &
    // Configure " and the engine's name.
    const QString title = state.isInstalling
        ? QString(QStringLiteral("Installing ") + state.name() + QStringLiteral("..."))
        : state.installsThroughRoute ? QString(QStringLiteral("Install via ") + state.routeName)
                                     : QString(QStringLiteral("Install & Configure ") + state.name());
    // No formula is given, because these kinds offer no version to choose from.
    addInstallButton(layout, state, title, ControlSize::small, std::nullopt,
                     QStringLiteral("Installing ") + state.name()
                         + QStringLiteral("... Please wait."));
    return box;
}

// Reverb ----------------------------------------------------------------------------------

void EngineDetailView::addReverbCard(QVBoxLayout *layout, const DbServicePresentation &state)
{
    DatabaseManager &databases = m_context.databases;
    // The chosen site is read once and passed on, so the picker, the issue text and the buttons
    // all describe the same project. It is empty when no project has been chosen, and the helpers
    // below accept that.
    const std::optional<Site> chosen = databases.reverbSite();
    // The issue does double duty: it is shown as a warning, and its presence keeps reverbActions
    // from adding the start button.
    const std::optional<QString> issue = databases.reverbIssue(chosen);
    // Compared with the issue as a whole optional further down. When there is no issue, any error
    // counts as different and is shown.
    const std::optional<QString> error = state.errorMessage;
    layout->addWidget(symbolText(QStringLiteral("folder.badge.gearshape"),
                                 QStringLiteral("Project-scoped Laravel service"),
                                 AppFont::semibold12()));
    layout->addWidget(text(QStringLiteral("Reverb runs from the selected project with php artisan "
                                          "reverb:start. It is not a global ")
                               + state.routeName + QStringLiteral(" executable."),
                           AppFont::regular11(), SystemColors::secondary(palette()), true));
    layout->addWidget(reverbProjectPicker(chosen));
    if (issue) {
        QWidget *issueLabel = symbolText(QStringLiteral("exclamationmark.triangle.fill"), *issue,
                                         AppFont::regular11(),
                                         SystemColors::color(SystemColor::orange, palette()), 6,
                                         true);
        issueLabel->setObjectName(QStringLiteral("reverbIssue"));
        layout->addWidget(issueLabel);
    }
    // An error that says what the issue says is shown once, as the issue.
    if (error && error != issue) {
        QWidget *errorLabel = symbolText(QStringLiteral("xmark.octagon.fill"), *error,
                                         AppFont::regular11(),
                                         SystemColors::color(SystemColor::red, palette()), 6, true);
        errorLabel->setObjectName(QStringLiteral("reverbError"));
        layout->addWidget(errorLabel);
    }
    layout->addWidget(reverbActions(chosen, issue));
    // Shown whether or not an installation is running, so the last report stays readable after it
    // has ended.
    if (state.installStatus) {
        QWidget *status = symbolText(QStringLiteral("clock.arrow.circlepath"), *state.installStatus,
                                     AppFont::regular11(),
                                     SystemColors::color(SystemColor::blue, palette()));
        status->setObjectName(QStringLiteral("reverbStatus"));
        layout->addWidget(status);
    }
    // Only the snippet appears here, without the credentials panel of the other cards. Its secrets
    // are still masked, because snippetBox looks them up itself.
    layout->addWidget(snippetBox(DatabaseKind::reverb));
}

QWidget *EngineDetailView::reverbProjectPicker(const std::optional<Site> &chosen)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 8);
    layout->addWidget(text(QStringLiteral("Laravel Project"), AppFont::semibold11()));
    layout->addStretch(1);
    auto *picker = new QComboBox;
    picker->setObjectName(QStringLiteral("reverbProjectPicker"));
    picker->setFixedWidth(240);
    // The first entry carries an empty id and stands for "no project". It is also the fallback: if
    // the chosen site is not in the list, findData returns -1, which std::max raises to 0.
    picker->addItem(QStringLiteral("Choose a project…"), QString());
    // A copy of the list fills the picker and is also captured by the handler, so a pick is
    // matched against the sites that were on offer even if the manager's list has changed since.
    const QList<Site> sites = m_context.databases.sites();
    for (const Site &site : sites)
        picker->addItem(site.domain(), site.id.toString());
    // The stored choice is a resolved path: the site is matched the same way, so a project
    // under a linked folder shows as chosen.
    picker->setCurrentIndex(chosen ? std::max(0, picker->findData(chosen->id.toString())) : 0);
    DatabaseManager *databases = &m_context.databases;
    connect(picker, &QComboBox::activated, this, [databases, picker, sites](int index) {
        // Sites are matched by id rather than by position, so the placeholder in front of them
        // needs no index arithmetic.
        const QString id = picker->itemData(index).toString();
        for (const Site &site : sites) {
            if (!id.isEmpty() && site.id.toString() == id) {
                databases->setReverbSite(site);
                return;
            }
        }
        // Reached for the placeholder, whose empty id matches no site, and it clears the stored
        // choice.
        databases->setReverbSite(std::nullopt);
    });
    layout->addWidget(picker);
    return box;
}

// The two buttons are decided independently: install depends on the chosen project's files, start
// on the absence of an issue. If neither applies, the row stays empty.
QWidget *EngineDetailView::reverbActions(const std::optional<Site> &chosen,
                                         const std::optional<QString> &issue)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 8);
    DatabaseManager &databases = m_context.databases;
    // Asked from the manager directly, since this method does not receive the state snapshot.
    const bool installing = databases.isInstalling(DatabaseKind::reverb);
    // The test for a chosen site must come first, as the path may only be read when there is one.
    // Without a project there is nothing to install into, so no button is added.
    if (chosen && !DatabaseManager::isReverbInstalled(chosen->path)) {
        const QString title = installing ? QStringLiteral("Installing…")
                                         : QStringLiteral("Install Laravel Reverb");
        QPushButton *install = button(title, ButtonStyle::prominent,
                                      SystemColors::color(SystemColor::blue, palette()),
                                      ControlSize::small,
                                      installing ? QString() : QStringLiteral("arrow.down.circle.fill"),
                                      QStringLiteral("installReverbButton"));
        setBusyLabel(install, installing, {}, title);
        install->setEnabled(!installing);
        // Copied because the parameter refers to a local of addReverbCard, which is gone by the
        // time of the click.
        const Site site = *chosen;
        connect(install, &QPushButton::clicked, this, [&databases, site] {
            // The outer lambda belongs to the connection and may be destroyed with the button
            // during the installation. The inner coroutine therefore captures nothing and keeps
            // its own copies of the manager pointer and the site.
            [](QPointer<DatabaseManager> manager, Site site) -> QCoro::Task<void> {
                QCoro::Task<void> installing = manager->installReverb(site);
                co_await std::move(installing);
            }(QPointer<DatabaseManager>(&databases), site);
        });
        layout->addWidget(install);
    }
    layout->addStretch(1);
    // The button is left out rather than disabled; the issue text above already tells the user
    // what stands in the way.
    if (!issue) {
        QPushButton *start = button(QStringLiteral("Start Reverb"), ButtonStyle::prominent,
                                    SystemColors::color(SystemColor::green, palette()),
                                    ControlSize::small, {}, QStringLiteral("startReverbButton"));
        connect(start, &QPushButton::clicked, this,
                [&databases] { databases.toggle(DatabaseKind::reverb); });
        layout->addWidget(start);
    }
    return box;
}
