// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/nodesettingstab.h"

#include "core/configstore.h"
#include "provisioning/nodemanager.h"
#include "settings/nodereleasefilter.h"
#include "settings/views/nodereleaselist.h"
#include "settings/views/settingspage.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// Presents the Node.js runtimes found on the system and the official releases on offer, and passes
// the user's choices to the NodeManager. The manager holds the truth: its signals lead to
// showState, showInstalled, showReleases and showCatalogue, which redraw from what it reports at
// that moment, while the buttons only start operations on it. The runtime rows are built anew each
// time, whereas the release list is kept in m_releaseList until the managed versions, the
// catalogue or the palette change. Showing the tab or returning to its window starts a scan. The
// constructor must create all widgets before its closing showState, which fills them.
NodeSettingsTab::NodeSettingsTab(SettingsDependencies deps, NodeManager &node, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
    , m_node(node)
{
    setObjectName(u"nodeTab"_s);
    QVBoxLayout *column = SettingsPage::build(
        this, u"Node.js Version Manager"_s,
        u"Detect system installations and securely install official Node.js releases."_s, 18);
    m_refresh = new QPushButton(Icons::icon(u"arrow.clockwise"_s,
                                            palette().color(QPalette::ButtonText)),
                                u"Refresh"_s);
    m_refresh->setObjectName(u"refreshNode"_s);
    // Unlike the first load, this fetches the catalogue again even when one is present.
    connect(m_refresh, &QPushButton::clicked, this, [this] { refreshAll(&m_node); });
    auto *refreshRow = new QHBoxLayout;
    refreshRow->addStretch();
    refreshRow->addWidget(m_refresh);
    column->addLayout(refreshRow);

    m_banner = new QWidget;
    m_banner->setObjectName(u"nodeBanner"_s);
    // Without this the banner would not paint its Window colour, and the tint that showState puts
    // into its palette would stay invisible.
    m_banner->setAutoFillBackground(true);
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(10, 10, 10, 10);
    banner->setSpacing(9);
    m_bannerSpinner = new Spinner(14);
    banner->addWidget(m_bannerSpinner);
    m_bannerSymbol = new QLabel;
    banner->addWidget(m_bannerSymbol);
    m_bannerText = SettingsPage::text(QString(), AppFont::semibold11());
    m_bannerText->setObjectName(u"nodeBannerText"_s);
    // Lets the user select and copy the message, for instance the text of a failure.
    m_bannerText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_bannerText->setWordWrap(true);
    banner->addWidget(m_bannerText, 1);
    m_dismiss = new QPushButton(Icons::icon(u"xmark"_s, SettingsPage::secondary()), QString());
    m_dismiss->setObjectName(u"dismissNodeBanner"_s);
    m_dismiss->setAccessibleName(u"Dismiss"_s);
    m_dismiss->setFlat(true);
    connect(m_dismiss, &QPushButton::clicked, this, &NodeSettingsTab::dismissStatus);
    banner->addWidget(m_dismiss);
    column->addWidget(m_banner);

    QVBoxLayout *current = SettingsPage::addGroup(column, QString(), QString(), 3);
    auto *currentRow = new QHBoxLayout;
    currentRow->setSpacing(12);
    m_currentSymbol = new QLabel;
    currentRow->addWidget(m_currentSymbol);
    auto *currentTexts = new QVBoxLayout;
    currentTexts->setSpacing(3);
    currentTexts->addWidget(SettingsPage::text(u"Current Node.js"_s, AppFont::regular10(), true));
    m_currentVersion = SettingsPage::text(QString(), AppFont::monoSemibold11());
    m_currentVersion->setObjectName(u"currentNode"_s);
    currentTexts->addWidget(m_currentVersion);
    m_currentPath = SettingsPage::text(QString(), AppFont::monoRegular10(), true);
    m_currentPath->setObjectName(u"currentNodePath"_s);
    m_currentPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    currentTexts->addWidget(m_currentPath);
    currentRow->addLayout(currentTexts, 1);
    current->addLayout(currentRow);

    auto *installedHeader = new QHBoxLayout;
    installedHeader->addWidget(SettingsPage::text(u"Installed versions"_s, AppFont::semibold13()));
    installedHeader->addStretch();
    m_detectedCount = SettingsPage::text(QString(), AppFont::regular10(), true);
    m_detectedCount->setObjectName(u"detectedCount"_s);
    installedHeader->addWidget(m_detectedCount);
    column->addLayout(installedHeader);
    m_installedRows = SettingsPage::addGroup(column, QString(), QString(), 0);

    auto *releasesHeader = new QHBoxLayout;
    auto *releaseTitles = new QVBoxLayout;
    releaseTitles->setSpacing(2);
    releaseTitles->addWidget(
        SettingsPage::text(u"Available official releases"_s, AppFont::semibold13()));
    QLabel *releaseHint
        = SettingsPage::text(u"Latest per major; search to install a specific supported release"_s,
                             AppFont::regular10(), true);
    releaseHint->setWordWrap(true);
    releaseTitles->addWidget(releaseHint);
    releasesHeader->addLayout(releaseTitles, 1);
    m_search = new QLineEdit;
    m_search->setObjectName(u"releaseSearch"_s);
    m_search->setAccessibleName(u"Search releases"_s);
    m_search->setPlaceholderText(u"Search any version or LTS"_s);
    // Room for the whole placeholder, at the font the field shows it in.
    m_search->setFixedWidth(
        std::max(210, m_search->fontMetrics().horizontalAdvance(m_search->placeholderText()) + 24));
    // Every keystroke filters again. This stays cheap because the list keeps the rows it has built
    // and only shows, hides and orders them.
    connect(m_search, &QLineEdit::textChanged, this, &NodeSettingsTab::showReleases);
    releasesHeader->addWidget(m_search);
    column->addLayout(releasesHeader);
    m_releaseRows = SettingsPage::addGroup(column, QString(), QString(), 0);

    QVBoxLayout *footnote = SettingsPage::addGroup(column, QString(), QString(), 5);
    QFont medium = AppFont::regular11();
    medium.setWeight(QFont::Medium);
    footnote->addWidget(SettingsPage::text(u"Calvora-managed versions"_s, medium));
    // A long path breaks inside itself rather than widen the page.
    auto *root = new WrappingLabel(m_deps.config.binaryDir() + u"/node"_s);
    root->setFont(AppFont::monoRegular10());
    SettingsPage::setColor(root, SettingsPage::secondary());
    root->setObjectName(u"managedRoot"_s);
    footnote->addWidget(root);
    QLabel *activation = SettingsPage::text(
        u"Activation updates a marked block in your shell configuration and preserves a backup."_s,
        AppFont::regular10(), true);
    activation->setWordWrap(true);
    footnote->addWidget(activation);

    connect(&m_node, &NodeManager::stateChanged, this, &NodeSettingsTab::showState);
    // Installing or removing a version changes both lists, so this signal is connected twice: here
    // for the runtime rows, below for the release rows.
    connect(&m_node, &NodeManager::installedVersionsChanged, this, &NodeSettingsTab::showInstalled);
    // A version installed (or found by a scan) since loses its Install button at once.
    connect(&m_node, &NodeManager::installedVersionsChanged, this, &NodeSettingsTab::showReleases);
    // The scanning flag matters to the empty list, whose text tells a search still running from
    // one that found nothing.
    connect(&m_node, &NodeManager::isScanningChanged, this, &NodeSettingsTab::showInstalled);
    connect(&m_node, &NodeManager::activeVersionChanged, this, &NodeSettingsTab::showInstalled);
    // A new catalogue needs more than showReleases, which would go on using the kept rows and the
    // old latest-per-major selection.
    connect(&m_node, &NodeManager::availableReleasesChanged, this, &NodeSettingsTab::showCatalogue);
    // Must be set before showState, which reaches showReleases and hands this selection to the
    // filter. After that only showCatalogue renews it.
    m_latestPerMajor = m_node.latestReleasePerMajor();
    showState();
}

// Spontaneous show events come from the window system, as when a minimised window is restored.
// Only a show made by the application itself, such as switching to this tab, starts the load.
void NodeSettingsTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        initialLoad(this, &m_node);
}

QString NodeSettingsTab::searchText() const
{
    return m_search->text();
}

// Starts the scan without waiting for it, so the catalogue can load alongside. The catalogue is
// fetched only while there is none: showing the tab again rescans the system but keeps the
// releases already loaded. The QPointer covers the tab being destroyed by the time the scan's
// start returns.
QCoro::Task<void> NodeSettingsTab::initialLoad(QPointer<NodeSettingsTab> tab, NodeManager *node)
{
    run(node->refresh());
    if (tab && node->availableReleases().isEmpty()) {
        auto task = node->loadReleases();
        co_await std::move(task);
    }
}

// Works strictly in sequence, the catalogue being requested only after the scan has ended. It uses
// the manager alone and no member of the tab, so the tab may go away between the two steps.
QCoro::Task<void> NodeSettingsTab::refreshAll(NodeManager *node)
{
    auto scan = node->refresh();
    co_await std::move(scan);
    auto load = node->loadReleases();
    co_await std::move(load);
}

// Gives a task that nobody awaits a place to live: the parameter moves into this coroutine's frame
// and stays there until the work is done. Callers may drop the returned task, since a QCoro task
// runs on without its handle.
QCoro::Task<void> NodeSettingsTab::run(QCoro::Task<void> task)
{
    co_await std::move(task);
}

// Maps the manager's state to the banner, then redraws both lists, because their buttons depend on
// whether the manager is busy. Blue and the state's own message are the defaults that the cases
// below override. Removing version 20.11.1, for example, gives an orange banner reading "Moving
// Node.js v20.11.1 to the Trash...".
void NodeSettingsTab::showState()
{
    const NodeManagerState &state = m_node.state();
    using Kind = NodeManagerState::Kind;
    const bool busy = state.isBusy();
    m_refresh->setEnabled(!busy);
    m_banner->setVisible(!state.is(Kind::idle));
    QColor color = SystemColors::color(SystemColor::blue, palette());
    QString text = state.message();
    if (state.is(Kind::loadingReleases))
        text = u"Loading the official Node.js release catalogue..."_s;
    if (state.is(Kind::removing)) {
        color = SystemColors::color(SystemColor::orange, palette());
        text = u"Moving Node.js v"_s + state.version() + u" to the Trash..."_s;
    }
    if (state.is(Kind::succeeded))
        color = SystemColors::color(SystemColor::green, palette());
    if (state.is(Kind::failed))
        color = SystemColors::color(SystemColor::red, palette());
    // Only a finished operation gets a symbol and a close button; the spinner follows the busy
    // flag instead. An idle state hides the whole banner.
    const bool result = state.is(Kind::succeeded) || state.is(Kind::failed);
    m_bannerSpinner->setVisible(busy);
    m_bannerSymbol->setVisible(result);
    // The pixmap is set for results alone; in other states the label is hidden, so an older symbol
    // left in it is not seen.
    if (result)
        m_bannerSymbol->setPixmap(Icons::pixmap(state.is(Kind::failed)
                                                    ? u"exclamationmark.triangle.fill"_s
                                                    : u"checkmark.circle.fill"_s,
                                                color, 14, devicePixelRatioF()));
    m_dismiss->setVisible(result);
    m_bannerText->setText(text);
    // A copy of the palette is changed and set back, since a widget's palette cannot be edited in
    // place. The state's colour at 9 % opacity becomes the background.
    QPalette bannerPalette = m_banner->palette();
    bannerPalette.setColor(QPalette::Window, SystemColors::withOpacity(color, 0.09));
    m_banner->setPalette(bannerPalette);
    showInstalled();
    showReleases();
}

// Redraws the current-runtime summary and builds every runtime row anew. Nothing is carried over
// from the previous rows, so a change of versions, active flag or busy state needs no separate
// update. It can run several times for one operation, as more than one signal leads here.
void NodeSettingsTab::showInstalled()
{
    const QList<NodeVersion> &versions = m_node.installedVersions();
    const bool busy = m_node.state().isBusy();
    const QColor green = SystemColors::color(SystemColor::green, palette());
    // The symbol's colour follows activeVersion(), while the text beside it comes from the list
    // entry flagged as active.
    m_currentSymbol->setPixmap(Icons::pixmap(u"bolt.circle.fill"_s,
                                             m_node.activeVersion() ? green
                                                                    : SettingsPage::secondary(),
                                             24, devicePixelRatioF()));
    // Should several entries be flagged, the first in the manager's order is the one named in the
    // summary.
    const auto active = std::find_if(versions.cbegin(), versions.cend(),
                                     [](const NodeVersion &v) { return v.isActive; });
    if (active != versions.cend()) {
        m_currentVersion->setText(u"v"_s + active->version + u"  "_s
                                  + NodeVersionSources::displayName(active->source));
        m_currentPath->setText(active->executablePath);
        m_currentPath->show();
    } else {
        // The path label is hidden rather than cleared, so it takes no room while there is no
        // path; the other branch has to show it again.
        m_currentVersion->setText(u"No working Node.js executable detected"_s);
        m_currentPath->hide();
    }
    m_detectedCount->setText(QString::number(versions.size()) + u" detected"_s);

    // The rows are collected in a separate widget and put into the group only at the end, in one
    // exchange.
    QVBoxLayout *rows = SettingsPage::rowColumn();
    if (versions.isEmpty()) {
        QLabel *empty = SettingsPage::text(
            m_node.isScanning() ? u"Scanning system for Node.js runtimes..."_s
                                : u"No working Node.js installation was detected.\nInstall a "
                                  "version below, or press Refresh after installing Node with "
                                  "another manager."_s,
            AppFont::regular10(), true);
        empty->setObjectName(u"noRuntimes"_s);
        empty->setWordWrap(true);
        empty->setAlignment(Qt::AlignCenter);
        empty->setContentsMargins(16, 16, 16, 16);
        rows->addWidget(empty);
    }
    for (qsizetype i = 0; i < versions.size(); ++i) {
        const NodeVersion &runtime = versions.at(i);
        // Dividers stand between rows, not around them: three versions get two dividers.
        if (i > 0)
            rows->addWidget(SettingsPage::divider(38));
        auto *row = new QWidget;
        // The runtime's id goes into the object name, so a particular row can be found by name;
        // the buttons inside have the same names in every row.
        row->setObjectName(u"runtime-"_s + runtime.id());
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(10, 7, 10, 7);
        layout->setSpacing(10);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(3);
        auto *title = new QHBoxLayout;
        title->setSpacing(7);
        title->addWidget(SettingsPage::text(u"Node.js v"_s + runtime.version,
                                            AppFont::semibold12()));
        QLabel *source = SettingsPage::text(NodeVersionSources::displayName(runtime.source),
                                            AppFont::bold9());
        SettingsPage::setColor(source, runtime.source == NodeVersionSource::calvora
                                           ? SystemColors::color(SystemColor::blue, palette())
                                           : SettingsPage::secondary());
        title->addWidget(source);
        if (runtime.isActive) {
            QLabel *activeLabel = SettingsPage::text(u"ACTIVE"_s, AppFont::bold9());
            SettingsPage::setColor(activeLabel, green);
            title->addWidget(activeLabel);
        }
        title->addStretch();
        texts->addLayout(title);
        texts->addWidget(SettingsPage::text(runtime.executablePath, AppFont::monoRegular10(),
                                            true));
        layout->addLayout(texts, 1);
        // The active runtime gets neither button, so it cannot be removed from this tab until
        // another one has been activated. Among the inactive ones, only those with the calvora
        // source can go to the Trash; the others can merely be used.
        if (!runtime.isActive) {
            auto *use = new QPushButton(u"Use"_s);
            use->setObjectName(u"use"_s);
            use->setEnabled(!busy);
            // The runtime is captured by value. The loop variable refers into the manager's list,
            // which a later scan may replace while this button still waits for a click.
            connect(use, &QPushButton::clicked, this, [this, runtime] { askToUse(runtime); });
            layout->addWidget(use);
            if (runtime.source == NodeVersionSource::calvora) {
                auto *trash = new QPushButton(
                    Icons::icon(u"trash"_s, SystemColors::color(SystemColor::red, palette())),
                    QString());
                trash->setObjectName(u"trash"_s);
                trash->setFlat(true);
                trash->setToolTip(u"Move this version to the Trash"_s);
                trash->setEnabled(!busy);
                connect(trash, &QPushButton::clicked, this,
                        [this, runtime] { askToRemove(runtime); });
                layout->addWidget(trash);
            }
        }
        rows->addWidget(row);
    }
    SettingsPage::replaceRows(m_installedRows, rows->parentWidget());
}

// Reuses the release list while the set of managed versions is unchanged and otherwise makes a new
// one, because a row is built with either an "Installed" label or an Install button and does not
// switch later. Search text, catalogue and busy state are applied to whichever list is in use.
void NodeSettingsTab::showReleases()
{
    QStringList managed;
    for (const NodeVersion &runtime : m_node.managedVersions())
        managed << runtime.version;
    // Sorted so that the comparison sees the same set as equal whatever order the manager reports:
    // 22.1.0, 18.2.0 and 18.2.0, 22.1.0 both become the latter. The order is plain string order
    // and serves only this comparison.
    managed.sort();
    const bool fresh = !m_releaseList || m_releaseList->managed() != managed;
    if (fresh) {
        m_releaseList = new NodeReleaseList(managed);
        connect(m_releaseList, &NodeReleaseList::installRequested, this,
                [this](const QString &version) { run(m_node.install(version)); });
    }
    // Applied on each call: rows already built are switched now, and rows built by the call below
    // read the stored flag.
    m_releaseList->setBusy(m_node.state().isBusy());
    // An empty catalogue is not the same as a search without matches. Here the line shown speaks
    // of loading or of a failed load, and the search text plays no part.
    if (m_node.availableReleases().isEmpty()) {
        m_releaseList->showReleases(
            {},
            m_node.state().is(NodeManagerState::Kind::failed)
                ? u"The release catalogue could not be loaded. Press Refresh to try again."_s
                : u"Loading available Node.js versions..."_s);
    } else {
        // The text with the search term is a fallback that the list shows only when the filter
        // returns no release.
        m_releaseList->showReleases(NodeReleaseFilter::filtered(m_search->text(),
                                                                m_node.availableReleases(),
                                                                m_latestPerMajor),
                                    u"No releases match “"_s + m_search->text() + u"”."_s);
    }
    // Filled before it is put on the screen, so its rows are laid out once.
    if (fresh)
        SettingsPage::replaceRows(m_releaseRows, m_releaseList);
}

// Rows are kept by version and hold the date, badge and npm text they were built with, so a list
// carried over would show the details of the previous catalogue. Forgetting it makes showReleases
// build a new one.
void NodeSettingsTab::showCatalogue()
{
    m_latestPerMajor = m_node.latestReleasePerMajor();
    m_releaseList = nullptr;
    showReleases();
}

// Reacts to two events: a palette change renews the release list, and a change of window
// activation may start a scan. The latter event also arrives when the window loses activation,
// hence the isActiveWindow test; a manager already scanning or busy is left alone.
void NodeSettingsTab::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The kept release rows were drawn in the colours of the palette before.
    if (event->type() == QEvent::PaletteChange && m_releaseList) {
        // With unchanged managed versions showReleases would keep the old list; the null pointer
        // forces a new one, built in the new colours.
        m_releaseList = nullptr;
        showReleases();
    }
    // A runtime installed with another tool while the tab stayed open shows once the user
    // comes back to the window; the tab does not look while it is hidden.
    if (event->type() == QEvent::ActivationChange && isActiveWindow() && isVisible()
        && !m_node.isScanning() && !m_node.state().isBusy())
        run(m_node.refresh());
}

// Changes nothing unless the user confirms. The source decides both the wording and the call: a
// Calvora-managed version is activated by its version number alone, while an external one is
// passed on whole.
void NodeSettingsTab::askToUse(const NodeVersion &runtime)
{
    const QString message = runtime.source == NodeVersionSource::calvora
        ? u"Calvora will update its marked PATH block. The change applies to new terminal "
          "sessions."_s
        : u"Calvora will point its marked PATH block to "_s
            + NodeVersionSources::displayName(runtime.source)
            + u"’s Node.js installation. The change applies to new terminal sessions."_s;
    if (!m_deps.confirmFor(this, u"Activate Node.js v"_s + runtime.version + u'?', message,
                           u"Activate"_s, false))
        return;
    if (runtime.source == NodeVersionSource::calvora)
        m_node.activateManaged(runtime.version);
    else
        m_node.useExternal(runtime);
}

// Expects an inactive, Calvora-managed runtime and does not check this again; showInstalled
// ensures it by giving no other row a trash button. Progress and result come back through the
// manager's state and appear in the banner.
void NodeSettingsTab::askToRemove(const NodeVersion &runtime)
{
    if (!m_deps.confirmFor(this, u"Remove Node.js v"_s + runtime.version + u'?',
                           u"The Calvora-managed version will be moved to the Trash. External "
                           "Node.js installations are never removed."_s,
                           u"Move to Trash"_s, true))
        return;
    run(m_node.remove(runtime));
}

void NodeSettingsTab::dismissStatus()
{
    // The close button shows only on a result: a running operation keeps its state, and with it
    // the busy rule of the Install buttons.
    if (m_node.state().isBusy())
        return;
    // No widget is touched here: the banner disappears once showState finds the manager idle.
    m_node.dismissState();
}
