// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainview/mainunifiedview.h"
#include "app/mainview/sidebarfoot.h"
#include "app/views/embeddedtoolwrapper.h"
#include "app/views/toolspaneview.h"
#include "core/filelogger.h"
#include "core/livelog.h"
#include "services/servicestack.h"
#include "ui/toastoverlayview.h"

#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QSplitter>
#include <QTest>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(AppSection)
Q_DECLARE_METATYPE(ServiceState)
Q_DECLARE_METATYPE(FootTone)

namespace {

const QString onboardingKey = u"hasCompletedOnboarding"_s;

// A stand-in pane: a label named after its section, counting how often it is built.
MainUnifiedView::PaneFactory stubPane(const QString &name, int *builds = nullptr)
{
    return [name, builds](MainUnifiedView &) -> QWidget * {
        if (builds)
            ++*builds;
        auto *label = new QLabel(name);
        label->setObjectName(name);
        label->setAlignment(Qt::AlignCenter);
        return label;
    };
}

// Factories for some main sections and some tools; General, Databases and every other tool have
// none, as in a build where those views are not there yet.
QHash<AppSection, MainUnifiedView::PaneFactory> stubPanes()
{
    return {
        {AppSection::sites, stubPane(u"sitesStub"_s)},
        {AppSection::services, stubPane(u"servicesStub"_s)},
        {AppSection::about, stubPane(u"aboutStub"_s)},
        {AppSection::logs, stubPane(u"logsStub"_s)},
        {AppSection::mailbox, stubPane(u"mailboxStub"_s)},
        {AppSection::dbBrowser, stubPane(u"dbBrowserStub"_s)},
        {AppSection::templates, stubPane(u"templatesStub"_s)},
        {AppSection::dumps, stubPane(u"dumpsStub"_s)},
    };
}

// The onboarding view's stand-in: a button that finishes onboarding the way the real one does.
struct OnboardingProbe
{
    int builds = 0;
    QPointer<QWidget> content;
    std::function<void()> dismiss;
    QWidget *parent = nullptr;

    MainUnifiedView::OnboardingFactory factory()
    {
        return [this](QWidget *parentWidget, std::function<void()> close) -> QWidget * {
            ++builds;
            parent = parentWidget;
            dismiss = std::move(close);
            content = new QLabel(u"Welcome"_s, parentWidget);
            content->setObjectName(u"onboardingContent"_s);
            return content;
        };
    }
};

// One window over a services stack of its own.
struct Fixture
{
    explicit Fixture(bool onboarded = true,
                     QHash<AppSection, MainUnifiedView::PaneFactory> panes = stubPanes(),
                     bool systemPrograms = true)
        : stack(systemPrograms)
    {
        stack.defaults.setValue(onboardingKey, onboarded);
        stack.start();
        view = std::make_unique<MainUnifiedView>(
            MainUnifiedView::Dependencies {navigation, *stack.manager, stack.presenter,
                                           stack.defaults},
            std::move(panes), onboarding.factory());
        view->resize(1100, 700);
    }

    QListWidgetItem *entry(AppSection section) const
    {
        return view->sidebarList()->item(int(MainUnifiedView::sidebarSections().indexOf(section)));
    }
    void click(AppSection section, Qt::KeyboardModifiers modifiers = {}) const
    {
        QListWidget *list = view->sidebarList();
        QTest::mouseClick(list->viewport(), Qt::LeftButton, modifiers,
                          list->visualItemRect(entry(section)).center());
    }
    std::optional<AppSection> highlighted() const
    {
        const QList<QListWidgetItem *> selected = view->sidebarList()->selectedItems();
        if (selected.isEmpty())
            return std::nullopt;
        return MainUnifiedView::sidebarSections().at(view->sidebarList()->row(selected.first()));
    }
    EmbeddedToolWrapper *wrapper() const
    {
        return qobject_cast<EmbeddedToolWrapper *>(view->currentPane());
    }

    ServiceStack stack;
    NavigationState navigation;
    OnboardingProbe onboarding;
    std::unique_ptr<MainUnifiedView> view;
};

bool grabToBuildFolder(QWidget &widget, const QString &fileName)
{
    widget.repaint();
    return widget.grab().save(QStringLiteral(CALVORA_VIEW_GRAB_DIR "/") + fileName);
}

} // namespace

class TstMainView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void sidebarEntriesShowTheirPanes_data();
    void sidebarEntriesShowTheirPanes();
    void toolSectionSetElsewhereIsWrapped_data();
    void toolSectionSetElsewhereIsWrapped();
    void sidebarWhileAToolIsOpen();
    void highlightStaysWithThePane_data();
    void highlightStaysWithThePane();
    void toolOpenedFromASectionKeepsItsHighlight();
    void paneIsRebuiltOnEachVisit();
    void siteSelectionSurvivesOtherSections();
    void focusGoesOnIntoTheNextPane();
    void footAppearance_data();
    void footAppearance();
    void footNamesTheServicesThatAreDown();
    void footNamesThePoolsThatAreDown();
    void footFollowsAFailingStart();
    void toggleStartsAndStopsTheStack();
    void onboardingSheet();
    void onboardingClosedByTheUserReturns();
    void sizesAndToasts();
    void grab();
};

void TstMainView::init()
{
    FileLogger::shared().flush();
    QCoreApplication::processEvents();
    LiveLog::shared().clear();
}

void TstMainView::sidebarEntriesShowTheirPanes_data()
{
    QTest::addColumn<AppSection>("section");
    QTest::addColumn<QString>("pane");

    QTest::newRow("general: no view yet") << AppSection::general << u"emptyPane"_s;
    QTest::newRow("services") << AppSection::services << u"servicesStub"_s;
    QTest::newRow("databases: no view yet") << AppSection::databases << u"emptyPane"_s;
    QTest::newRow("tools") << AppSection::tools << QString();
    QTest::newRow("about") << AppSection::about << u"aboutStub"_s;
    QTest::newRow("sites, from another section") << AppSection::sites << u"sitesStub"_s;
}

void TstMainView::sidebarEntriesShowTheirPanes()
{
    QFETCH(AppSection, section);
    QFETCH(QString, pane);
    Fixture f;
    f.view->show();
    QCOMPARE(f.highlighted(), AppSection::sites);
    QCOMPARE(f.view->currentPane()->objectName(), u"sitesStub"_s);
    if (section == AppSection::sites)
        f.click(AppSection::about);

    QSignalSpy changes(&f.navigation, &NavigationState::selectedSectionChanged);
    f.click(section);
    QCOMPARE(f.navigation.selectedSection(), section);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(f.highlighted(), section);
    QCOMPARE(f.view->sidebarSelection(), section);
    QVERIFY(f.view->currentPane()->isVisible());
    if (section != AppSection::tools) {
        QCOMPARE(f.view->currentPane()->objectName(), pane);
        return;
    }
    // The grid offers exactly the tools the window can show, in the grid's own order.
    auto *tools = qobject_cast<ToolsPaneView *>(f.view->currentPane());
    QVERIFY(tools);
    QList<AppSection> cards;
    for (const ToolCard *card : tools->cards())
        cards.append(card->info().section);
    QCOMPARE(cards,
             (QList<AppSection> {AppSection::mailbox, AppSection::dumps, AppSection::templates,
                                 AppSection::dbBrowser, AppSection::logs}));
    QTest::mouseClick(tools->cards().at(1), Qt::LeftButton);
    QCOMPARE(f.navigation.selectedSection(), AppSection::dumps);
    QVERIFY(f.wrapper());
    QCOMPARE(f.highlighted(), AppSection::tools);
}

void TstMainView::toolSectionSetElsewhereIsWrapped_data()
{
    QTest::addColumn<AppSection>("section");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("symbol");
    QTest::addColumn<QString>("content");

    QTest::newRow("logs") << AppSection::logs << u"Logs Viewer"_s << u"text.alignleft"_s
                          << u"logsStub"_s;
    QTest::newRow("mailbox") << AppSection::mailbox << u"Mailbox"_s << u"envelope.fill"_s
                             << u"mailboxStub"_s;
    QTest::newRow("dbBrowser") << AppSection::dbBrowser << u"Database Browser"_s
                               << u"externaldrive.fill"_s << u"dbBrowserStub"_s;
    QTest::newRow("templates") << AppSection::templates << u"New Project Scaffold"_s
                               << u"rectangle.stack.badge.plus"_s << u"templatesStub"_s;
    QTest::newRow("dumps keeps its title")
        << AppSection::dumps << u"Dumps"_s << u"ladybug.fill"_s << u"dumpsStub"_s;
    // Reached from outside (a link) although the window has no view for it: the bar stays, so
    // the way back to the grid does too.
    QTest::newRow("teamSync without a view")
        << AppSection::teamSync << u"Team Sync"_s << u"person.3.fill"_s << QString();
}

void TstMainView::toolSectionSetElsewhereIsWrapped()
{
    QFETCH(AppSection, section);
    QFETCH(QString, title);
    QFETCH(QString, symbol);
    QFETCH(QString, content);
    Fixture f;
    f.view->show();

    f.navigation.setSelectedSection(section);
    QCOMPARE(f.navigation.selectedSection(), section); // not replaced by the Tools grid
    QCOMPARE(f.view->currentPaneSection(), section);
    QVERIFY(f.wrapper());
    QCOMPARE(f.wrapper()->title(), title);
    QCOMPARE(f.wrapper()->titleLabel()->text(), title);
    QCOMPARE(f.wrapper()->icon(), symbol);
    QCOMPARE(f.wrapper()->content()->objectName(), content);
    QCOMPARE(f.highlighted(), AppSection::tools);
    QCOMPARE(f.view->sidebarSelection(), AppSection::tools);
}

void TstMainView::sidebarWhileAToolIsOpen()
{
    Fixture f;
    f.view->show();
    f.navigation.setSelectedSection(AppSection::logs);
    QPointer<QWidget> tool = f.view->currentPane();
    QSignalSpy changes(&f.navigation, &NavigationState::selectedSectionChanged);

    // The highlighted Tools entry, clicked again, leaves the tool alone.
    f.click(AppSection::tools);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(f.view->currentPane(), tool.data());

    // The back bar returns to the grid; Tools stays highlighted.
    QTest::mouseClick(f.wrapper()->backButton(), Qt::LeftButton);
    QCOMPARE(f.navigation.selectedSection(), AppSection::tools);
    QVERIFY(qobject_cast<ToolsPaneView *>(f.view->currentPane()));
    QCOMPARE(f.highlighted(), AppSection::tools);
    QTRY_VERIFY(!tool); // the old wrapper is gone once its click has been handled

    // Another entry leaves an open tool for that section.
    f.navigation.setSelectedSection(AppSection::mailbox);
    f.click(AppSection::databases);
    QCOMPARE(f.navigation.selectedSection(), AppSection::databases);
    QCOMPARE(f.view->currentPane()->objectName(), u"emptyPane"_s);
    QCOMPARE(f.highlighted(), AppSection::databases);
}

void TstMainView::highlightStaysWithThePane_data()
{
    QTest::addColumn<bool>("belowTheRows"); // else a Ctrl+click on the highlighted entry
    QTest::newRow("click below the last entry") << true;
    QTest::newRow("Ctrl+click on the highlighted entry") << false;
}

// The highlight never leaves the section that is shown: a click that selects no entry changes
// neither the pane nor the highlight.
void TstMainView::highlightStaysWithThePane()
{
    QFETCH(bool, belowTheRows);
    Fixture f;
    f.view->show();
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    f.click(AppSection::about);
    QWidget *pane = f.view->currentPane();
    QSignalSpy changes(&f.navigation, &NavigationState::selectedSectionChanged);

    QListWidget *list = f.view->sidebarList();
    if (belowTheRows) {
        const QRect last = list->visualItemRect(f.entry(AppSection::about));
        QVERIFY(last.bottom() + 10 < list->viewport()->height());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                          QPoint(last.center().x(), last.bottom() + 10));
    } else {
        f.click(AppSection::about, Qt::ControlModifier);
    }
    QCOMPARE(f.highlighted(), AppSection::about);
    QCOMPARE(f.view->sidebarSelection(), AppSection::about);
    QCOMPARE(changes.size(), 0);
    QCOMPARE(f.view->currentPane(), pane);
}

// A tool a section's own pane opens in its place (Sites' Create Site) leaves that section
// highlighted, and its back bar returns there; the same tool from anywhere else is a tool of
// the Tools grid.
void TstMainView::toolOpenedFromASectionKeepsItsHighlight()
{
    Fixture f;
    f.view->show();
    f.click(AppSection::sites);
    f.navigation.openTool(AppSection::templates, AppSection::sites);
    QVERIFY(f.wrapper());
    QCOMPARE(f.highlighted(), AppSection::sites);
    QCOMPARE(f.wrapper()->backButton()->text(), u"Sites"_s);
    // The highlighted entry, clicked again, leaves the tool alone, as Tools does for its tools.
    f.click(AppSection::sites);
    QCOMPARE(f.navigation.selectedSection(), AppSection::templates);
    QTest::mouseClick(f.wrapper()->backButton(), Qt::LeftButton);
    QCOMPARE(f.navigation.selectedSection(), AppSection::sites);
    QCOMPARE(f.highlighted(), AppSection::sites);

    f.navigation.setSelectedSection(AppSection::templates);
    QCOMPARE(f.highlighted(), AppSection::tools);
    QCOMPARE(f.wrapper()->backButton()->text(), u"Developer Tools"_s);
    QTest::mouseClick(f.wrapper()->backButton(), Qt::LeftButton);
    QCOMPARE(f.navigation.selectedSection(), AppSection::tools);
}

void TstMainView::paneIsRebuiltOnEachVisit()
{
    int builds = 0;
    auto panes = stubPanes();
    panes[AppSection::services] = stubPane(u"servicesStub"_s, &builds);
    Fixture f(true, panes);
    f.view->show();
    f.click(AppSection::services);
    QPointer<QWidget> first = f.view->currentPane();
    f.click(AppSection::about);
    QTRY_VERIFY(!first);
    f.click(AppSection::services);
    QCOMPARE(builds, 2);
    QCOMPARE(f.view->currentPane()->objectName(), u"servicesStub"_s);
}

void TstMainView::siteSelectionSurvivesOtherSections()
{
    QList<QUuid> handedOver;
    auto panes = stubPanes();
    panes[AppSection::sites] = [&handedOver](MainUnifiedView &window) -> QWidget * {
        handedOver.append(window.selectedSiteId());
        auto *label = new QLabel(u"sites"_s);
        label->setObjectName(u"sitesStub"_s);
        return label;
    };
    Fixture f(true, panes);
    f.view->show();
    QCOMPARE(handedOver, QList<QUuid> {QUuid()});

    QSignalSpy changes(f.view.get(), &MainUnifiedView::selectedSiteIdChanged);
    const QUuid site = QUuid::createUuid();
    f.view->setSelectedSiteId(site);
    f.view->setSelectedSiteId(site);
    QCOMPARE(changes.size(), 1);
    QCOMPARE(changes.first().first().value<QUuid>(), site);

    f.click(AppSection::general);
    f.click(AppSection::sites);
    QCOMPARE(f.view->selectedSiteId(), site);
    QCOMPARE(handedOver, (QList<QUuid> {QUuid(), site}));

    f.view->setSelectedSiteId(QUuid());
    QCOMPARE(changes.size(), 2);
    QVERIFY(f.view->selectedSiteId().isNull());
}

// A button in a pane leads to another section (the project form's "Select in Sites" to the new
// site, say): the focus goes on into the pane that comes, where its reader starts (its focus proxy,
// or else its first control), not to the sidebar.
void TstMainView::focusGoesOnIntoTheNextPane()
{
    NavigationState *navigation = nullptr;
    // A pane with a button to `to` and, where `start` is set, a list its reader starts on.
    const auto pane = [&navigation](AppSection to, bool start) {
        return [&navigation, to, start](MainUnifiedView &) -> QWidget * {
            auto *page = new QWidget;
            page->setObjectName(u"page"_s);
            auto *column = new QVBoxLayout(page);
            auto *go = new QPushButton(u"Go"_s, page);
            go->setObjectName(u"go"_s);
            column->addWidget(go);
            QObject::connect(go, &QPushButton::clicked, page,
                             [&navigation, to] { navigation->setSelectedSection(to); });
            auto *list = new QListWidget(page);
            list->setObjectName(u"list"_s);
            column->addWidget(list);
            if (start)
                page->setFocusProxy(list);
            return page;
        };
    };
    auto panes = stubPanes();
    panes[AppSection::sites] = pane(AppSection::services, true);
    panes[AppSection::services] = pane(AppSection::sites, false);
    Fixture f(true, panes);
    navigation = &f.navigation;
    f.view->show();
    QVERIFY(QTest::qWaitForWindowActive(f.view.get()));
    f.click(AppSection::sites);

    struct Step
    {
        AppSection to;
        QString focused;
    };
    for (const Step &step :
         {Step {AppSection::services, u"go"_s}, Step {AppSection::sites, u"list"_s}}) {
        auto *go = f.view->currentPane()->findChild<QPushButton *>(u"go"_s);
        go->setFocus(Qt::TabFocusReason);
        QVERIFY(go->hasFocus());
        QTest::keyClick(go, Qt::Key_Space);
        QCOMPARE(f.view->currentPaneSection(), step.to);
        QWidget *focused = QApplication::focusWidget();
        QVERIFY2(focused && f.view->currentPane()->isAncestorOf(focused),
                 qPrintable(focused ? QString::fromLatin1(focused->metaObject()->className()) : u"nothing"_s));
        QVERIFY2(focused->objectName() == step.focused,
                 focused->metaObject()->className());
    }
}

void TstMainView::footAppearance_data()
{
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<bool>("provisioning");
    QTest::addColumn<bool>("downloading");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("statusText");
    QTest::addColumn<FootTone>("statusTone");
    QTest::addColumn<FootTone>("dotTone");
    QTest::addColumn<QString>("buttonText");
    QTest::addColumn<QString>("buttonSymbol");
    QTest::addColumn<FootTone>("buttonTone");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("accessibleName");

    const QString start = u"Start All Services"_s;
    const QString stop = u"Stop All Services"_s;
    QTest::newRow("running") << ServiceState::running << false << false << QString()
                             << u"Services active"_s << FootTone::secondary << FootTone::green
                             << stop << u"stop.fill"_s << FootTone::red << true << stop;
    QTest::newRow("stopped") << ServiceState::stopped << false << false << u"Calvora Stopped"_s
                             << u"Services stopped"_s << FootTone::secondary << FootTone::secondary
                             << start << u"play.fill"_s << FootTone::green << true << start;
    QTest::newRow("error") << ServiceState::error << false << false << u"Startup failed: x"_s
                           << u"Start failed"_s << FootTone::secondary << FootTone::red << start
                           << u"play.fill"_s << FootTone::green << true << start;
    QTest::newRow("unknown") << ServiceState::unknown << false << false << QString()
                             << u"Status unknown"_s << FootTone::secondary << FootTone::secondary
                             << start << u"play.fill"_s << FootTone::green << true << start;
    QTest::newRow("downloading, no status yet")
        << ServiceState::stopped << true << true << QString() << u"Downloading services..."_s
        << FootTone::blue << FootTone::secondary << u"Downloading..."_s << QString()
        << FootTone::green << false << start;
    // A start of what is installed downloads nothing, and says so.
    QTest::newRow("starting, no status yet")
        << ServiceState::stopped << true << false << QString() << u"Starting services..."_s
        << FootTone::blue << FootTone::secondary << u"Starting..."_s << QString() << FootTone::green
        << false << start;
    QTest::newRow("starting with a status")
        << ServiceState::error << true << false << u"Starting Nginx..."_s << u"Starting Nginx..."_s
        << FootTone::blue << FootTone::secondary << u"Starting..."_s << QString() << FootTone::green
        << false << start;
    // The colours keep following the stack's state while a start-up runs.
    QTest::newRow("downloading while running")
        << ServiceState::running << true << true << u"Downloading PHP 8.3..."_s
        << u"Downloading PHP 8.3..."_s << FootTone::blue << FootTone::secondary
        << u"Downloading..."_s << QString() << FootTone::red << false << stop;
}

void TstMainView::footNamesTheServicesThatAreDown()
{
    // The stack is meant to run, but nginx stayed down after its automatic restarts.
    const SidebarFootAppearance a
        = SidebarFootAppearance::of(ServiceState::running, false, false, QString(), {u"Nginx"_s});
    QCOMPARE(a.statusText, u"Nginx stopped"_s);
    QCOMPARE(a.dotTone, FootTone::red);
    QCOMPARE(a.buttonText, u"Stop All Services"_s);

    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.setHealthInterval(std::chrono::hours(1));
    SidebarFoot foot(manager);
    QVERIFY(stack.startStack());
    QTRY_COMPARE(foot.statusLabel()->text(), u"Services active"_s);
    manager.updateService(ServiceManager::nginxName, ServiceState::stopped,
                          u"Automatic restart limit reached"_s);
    QTRY_COMPARE(foot.statusLabel()->text(), u"Nginx stopped"_s);
    QCOMPARE(foot.dotColor(), SidebarFoot::toneColor(FootTone::red, foot.palette()));
}

// One pinned version whose pool can never start, while the default one serves: the foot names
// that version rather than calling all of PHP-FPM stopped.
void TstMainView::footNamesThePoolsThatAreDown()
{
    ServiceStack stack;
    stack.installBrokenPhp(PhpVersion(8, 4));
    AppConfig config = stack.config();
    config.phpVersions = {PhpVersion(8, 2), PhpVersion(8, 4)};
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    manager.setHealthInterval(std::chrono::hours(1));
    SidebarFoot foot(manager);
    QVERIFY(stack.startStack());
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->state, ServiceState::error);
    QCOMPARE(manager.phpVersionsDown(), QList<PhpVersion>({PhpVersion(8, 4)}));
    QTRY_COMPARE(foot.statusLabel()->text(), u"PHP 8.4 stopped"_s);

    // Every pool down is PHP-FPM stopped.
    stack.fpm.stopEveryPool();
    manager.updateService(ServiceManager::phpFpmName, ServiceState::error,
                          u"Not running: 8.2, 8.4"_s);
    QTRY_COMPARE(foot.statusLabel()->text(), u"PHP-FPM stopped"_s);
}

void TstMainView::footAppearance()
{
    QFETCH(ServiceState, state);
    QFETCH(bool, provisioning);
    QFETCH(bool, downloading);
    QFETCH(QString, status);
    QFETCH(QString, statusText);
    QFETCH(FootTone, statusTone);
    QFETCH(FootTone, dotTone);
    QFETCH(QString, buttonText);
    QFETCH(QString, buttonSymbol);
    QFETCH(FootTone, buttonTone);
    QFETCH(bool, enabled);
    QFETCH(QString, accessibleName);

    const SidebarFootAppearance a
        = SidebarFootAppearance::of(state, provisioning, downloading, status);
    QCOMPARE(a.statusText, statusText);
    QCOMPARE(a.statusTone, statusTone);
    if (!provisioning)
        QCOMPARE(a.dotTone, dotTone);
    QCOMPARE(a.buttonText, buttonText);
    QCOMPARE(a.buttonSymbol, buttonSymbol);
    QCOMPARE(a.buttonTone, buttonTone);
    QCOMPARE(a.buttonEnabled, enabled);
    QCOMPARE(a.accessibleName, accessibleName);

    // The widgets show the same.
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    SidebarFoot foot(manager);
    foot.show();
    foot.present(a);
    const QPalette pal = foot.palette();
    QCOMPARE(foot.statusLabel()->text(), statusText);
    QCOMPARE(foot.statusLabel()->palette().color(foot.statusLabel()->foregroundRole()),
             SidebarFoot::toneColor(statusTone, pal));
    QCOMPARE(foot.findChild<QWidget *>(u"statusDot"_s)->isVisible(), !provisioning);
    QCOMPARE(foot.findChild<QWidget *>(u"statusSpinner"_s)->isVisible(), provisioning);
    QCOMPARE(foot.findChild<QWidget *>(u"toggleSpinner"_s)->isVisible(), provisioning);
    if (!provisioning)
        QCOMPARE(foot.dotColor(), SidebarFoot::toneColor(dotTone, pal));
    const QLabel *toggleText = foot.findChild<QLabel *>(u"toggleText"_s);
    QCOMPARE(toggleText->text(), buttonText);
    // The tone as text on its own light wash, made readable on the window by a margin.
    QCOMPARE(toggleText->palette().color(toggleText->foregroundRole()),
             SystemColors::readableOn(SidebarFoot::toneColor(buttonTone, pal),
                                      pal.color(QPalette::Window), 6.0));
    QCOMPARE(foot.buttonColor(), SidebarFoot::toneColor(buttonTone, pal));
    QCOMPARE(foot.toggleButton()->isEnabled(), enabled);
    QCOMPARE(foot.toggleButton()->accessibleName(), accessibleName);
    QCOMPARE(foot.toggleButton()->accessibleDescription(),
             u"Toggles background development services including Nginx, PHP-FPM, and Dnsmasq"_s);
}

void TstMainView::footFollowsAFailingStart()
{
    // Without the distribution's programs the core components are missing and cannot be
    // downloaded here, so the start ends in an error.
    Fixture f(true, stubPanes(), false);
    f.view->show();
    SidebarFoot *foot = f.view->foot();
    QCOMPARE(foot->statusLabel()->text(), u"Services stopped"_s);
    QCOMPARE(foot->toggleButton()->accessibleName(), u"Start All Services"_s);

    // What the button reads each time the start begins or ends a download (the foot hears the
    // change first).
    const QLabel *toggleText = foot->findChild<QLabel *>(u"toggleText"_s);
    QStringList whileDownloading;
    connect(f.stack.manager.get(), &ServiceManager::isDownloadingChanged, foot,
            [&] { whileDownloading << toggleText->text(); });
    QTest::mouseClick(foot->toggleButton(), Qt::LeftButton);
    QVERIFY(f.stack.manager->isProvisioning());
    QCOMPARE(foot->statusLabel()->text(), f.stack.manager->provisioningStatus());
    QCOMPARE(foot->appearance().statusTone, FootTone::blue);
    // Nothing is downloaded before the start has found what is missing, which it may have done
    // within the click when the port check's thread ends first: the button says which it is.
    QCOMPARE(toggleText->text(),
             f.stack.manager->isDownloading() ? u"Downloading..."_s : u"Starting..."_s);
    QVERIFY(!foot->toggleButton()->isEnabled());
    QVERIFY(grabToBuildFolder(*f.view, u"mainview-provisioning.png"_s));

    QTRY_VERIFY_WITH_TIMEOUT(!f.stack.manager->isProvisioning(), 60000);
    QCOMPARE(whileDownloading, (QStringList {u"Downloading..."_s, u"Starting..."_s}));
    QCOMPARE(f.stack.manager->globalState(), ServiceState::error);
    QCOMPARE(foot->statusLabel()->text(), u"Start failed"_s);
    QCOMPARE(foot->dotColor(), SidebarFoot::toneColor(FootTone::red, foot->palette()));
    QCOMPARE(foot->findChild<QLabel *>(u"toggleText"_s)->text(), u"Start All Services"_s);
    QVERIFY(foot->toggleButton()->isEnabled());
}

void TstMainView::toggleStartsAndStopsTheStack()
{
    Fixture f;
    f.view->show();
    SidebarFoot *foot = f.view->foot();
    ServiceManager &manager = *f.stack.manager;
    QSignalSpy starts(&manager, &ServiceManager::startRequested);

    QTest::mouseClick(foot->toggleButton(), Qt::LeftButton);
    QCOMPARE(starts.size(), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isProvisioning(), 60000);
    QCOMPARE(manager.globalState(), ServiceState::running);
    QCOMPARE(foot->statusLabel()->text(), u"Services active"_s);
    QCOMPARE(foot->findChild<QLabel *>(u"toggleText"_s)->text(), u"Stop All Services"_s);
    QCOMPARE(foot->buttonColor(), SidebarFoot::toneColor(FootTone::red, foot->palette()));

    QTest::mouseClick(foot->toggleButton(), Qt::LeftButton);
    QCOMPARE(starts.size(), 1); // a stop, not another start
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    QCOMPARE(foot->statusLabel()->text(), u"Services stopped"_s);
    QCOMPARE(foot->findChild<QLabel *>(u"toggleText"_s)->text(), u"Start All Services"_s);
    QCOMPARE(manager.service(ServiceManager::nginxName)->state, ServiceState::stopped);
}

void TstMainView::onboardingSheet()
{
    Fixture f(false);
    f.navigation.setSelectedSection(AppSection::inspector);
    f.view->show();
    // Not before the window is on screen: a sheet mapped ahead of its window is stacked below it
    // by a window manager, where it blocks the window unseen.
    QVERIFY(!f.view->isShowingOnboarding());
    QVERIFY(QTest::qWaitForWindowExposed(f.view.get()));
    QTRY_VERIFY(f.view->isShowingOnboarding());
    QDialog *sheet = f.view->onboardingDialog();
    QVERIFY(sheet->isVisible());
    QCOMPARE(sheet->windowModality(), Qt::WindowModal);
    QCOMPARE(sheet->size(), QSize(540, 440));
    QCOMPARE(sheet->minimumSize(), sheet->maximumSize());
    QCOMPARE(f.onboarding.parent, sheet);
    QCOMPARE(f.onboarding.content->parentWidget(), sheet);
    QCOMPARE(f.onboarding.builds, 1);
    QCOMPARE(sheet->windowTitle(), u"Welcome to Calvora"_s);
    // Escape does not close it half way through its steps.
    QTest::keyClick(f.onboarding.content, Qt::Key_Escape);
    QVERIFY(sheet->isVisible());
    // The appearance also aligned the highlight with the section already selected.
    QCOMPARE(f.highlighted(), AppSection::tools);

    // Finishing stores the flag, then closes the sheet through the callback.
    QPointer<QDialog> guard(sheet);
    f.stack.defaults.setValue(onboardingKey, true);
    f.onboarding.dismiss();
    QVERIFY(!f.view->isShowingOnboarding());
    QVERIFY(!sheet->isVisible());
    QTRY_VERIFY(!guard);
    f.onboarding.dismiss(); // a second call after the sheet is gone does nothing

    f.view->hide();
    f.view->show();
    QVERIFY(!f.view->isShowingOnboarding());
    QCOMPARE(f.onboarding.builds, 1);

    // With the flag already set the sheet never appears.
    Fixture done(true);
    done.view->show();
    QVERIFY(!done.view->isShowingOnboarding());
    QCOMPARE(done.onboarding.builds, 0);
}

void TstMainView::onboardingClosedByTheUserReturns()
{
    Fixture f(false);
    f.view->show();
    QTRY_VERIFY(f.view->isShowingOnboarding());
    f.view->onboardingDialog()->reject(); // the window manager's close
    QVERIFY(!f.view->isShowingOnboarding());
    QVERIFY(!f.stack.defaults.value(onboardingKey).toBool());

    f.view->hide();
    f.view->show();
    QTRY_VERIFY(f.view->isShowingOnboarding());
    QCOMPARE(f.onboarding.builds, 2);

    // Closing the window takes the sheet with it; it comes back with the window.
    QPointer<QDialog> sheet = f.view->onboardingDialog();
    f.view->hide();
    QVERIFY(!sheet->isVisible());
    QVERIFY(!f.view->isShowingOnboarding());
    f.view->show();
    QTRY_VERIFY(f.view->isShowingOnboarding());
    QCOMPARE(f.onboarding.builds, 3);

    // Checked again while the sheet is up: one sheet at most.
    f.view->checkOnboarding();
    QCOMPARE(f.onboarding.builds, 3);
    const QList<QDialog *> dialogs = f.view->findChildren<QDialog *>();
    QCOMPARE(std::count_if(dialogs.begin(), dialogs.end(),
                           [](const QDialog *dialog) { return dialog->isVisible(); }),
             1);
}

void TstMainView::sizesAndToasts()
{
    Fixture f;
    QCOMPARE(f.view->minimumSizeHint(), QSize(980, 640));
    auto *sidebar = f.view->findChild<QWidget *>(u"sidebar"_s);
    auto *split = f.view->findChild<QSplitter *>(u"split"_s);
    f.view->resize(1600, 900);
    f.view->show();
    split->setSizes({600, 1000});
    QCOMPARE(sidebar->width(), 240);
    // 200 wide when squeezed, unless its texts need more at the font in use.
    split->setSizes({50, 1550});
    QCOMPARE(sidebar->width(), qMax(200, sidebar->minimumSizeHint().width()));

    // Toasts are drawn over the window's content, whatever pane is shown.
    f.stack.presenter.showError(u"Something failed"_s, u"Details"_s);
    QCOMPARE(f.view->toastOverlay()->parentWidget(), f.view.get());
    QTRY_COMPARE(f.view->toastOverlay()->cards().size(), 1);
    QVERIFY(f.view->toastOverlay()->isVisible());
}

void TstMainView::grab()
{
    Fixture f;
    f.view->resize(1100, 700);
    f.view->show();
    QVERIFY(grabToBuildFolder(*f.view, u"mainview-sites.png"_s));
    f.navigation.setSelectedSection(AppSection::logs);
    QVERIFY(grabToBuildFolder(*f.view, u"mainview-tool.png"_s));
    f.navigation.setSelectedSection(AppSection::tools);
    QVERIFY(grabToBuildFolder(*f.view, u"mainview-tools.png"_s));
}

QTEST_MAIN(TstMainView)
#include "tst_mainview.moc"
