// SPDX-License-Identifier: GPL-3.0-or-later
// Every window and every main-window section of the assembled application, looked over as a reader
// sees it: at its default size, at the default font and at a font two points larger, in the light
// and the dark scheme and after a switch from light to dark with the window open, no window may
// reach past the screen, no text may be cut off or stand out too little from what is behind it,
// no two widgets of a layout nor two controls may cover each other, the framed push buttons of a
// window share one font and no "&" may turn into an underlined letter. CTest runs it on a
// 1600×1000 screen and on a 1280×800 one at 125 %. Then the site pane: the wheel scrolls it
// without changing the combo boxes it passes over, a button that turns busy leaves the focus and
// the scroll position where they were, and its cards fit its width at a larger font while a
// public address shows and after.
//
// One window's problems, with every cut widget named:
//   tests/tst_windowlayout 'layout:window:settings@default'
// Screenshots of the rows go to the folder named in CALVORA_LAYOUT_SHOTS.
#include "accessibletree.h"
#include "missingtools.h"
#include "drawntext.h"
#include "layoutaudit.h"
#include "samplerequests.h"
#include "taborder.h"
#include "team/gitrepo.h"
#include "ui/appearance.h"
#include "testenvironment.h"
#include "waiting.h"

#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/onboarding/onboardingview.h"
#include "app/windowregistry.h"
#include "capture/inspector/requestinspector.h"
#include "capture/views/captureviewparts.h"
#include "capture/views/requestinspectorview.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/navigation.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "settings/views/settingsview.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"
#include "tools/tunnelmanager.h"
#include "ui/segmentedcontrol.h"
#include "ui/toastoverlayview.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

enum class Font { standard, larger };

QString fontTag(Font font)
{
    return font == Font::standard ? u"default"_s : u"+2pt"_s;
}

// `switched`: the window opens light and turns dark while it is shown, as after a choice in the
// settings; what a view coloured once by value stays in the light scheme.
enum class Scheme { light, dark, switched };

QString schemeTag(Scheme scheme)
{
    switch (scheme) {
    case Scheme::light:
        return u"light"_s;
    case Scheme::dark:
        return u"dark"_s;
    case Scheme::switched:
        return u"light>dark"_s;
    }
    return {};
}

// Turns the site's debugger switch as its card does, without nginx: the test never starts the
// stack, and an onboarded application starts nginx on the reload that follows a switch.
void switchXdebug(bool on, const Site &site)
{
    UserDefaults &defaults = UserDefaults::shared();
    const QVariant onboarded = defaults.value(u"hasCompletedOnboarding"_s);
    defaults.setValue(u"hasCompletedOnboarding"_s, false);
    QVERIFY(Waiting::succeeds(XdebugManager::shared().setEnabled(on, site)));
    defaults.setValue(u"hasCompletedOnboarding"_s, onboarded);
}

// A picture of the widget for a look, in the folder CALVORA_LAYOUT_SHOTS names, under the test
// function's name, its row's and `part`.
void saveShot(QWidget *widget, const QString &part = QString())
{
    const QString shots = qEnvironmentVariable("CALVORA_LAYOUT_SHOTS");
    if (shots.isEmpty())
        return;
    QString name = QString::fromLatin1(QTest::currentTestFunction()) + u'-'
        + QString::fromLatin1(QTest::currentDataTag()) + part;
    name.replace(QRegularExpression(u"[^A-Za-z0-9@+.-]"_s), u"_"_s);
    widget->grab().save(QDir(shots).filePath(name + u".png"_s));
}

} // namespace

class TstWindowLayout : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();
    void layout_data();
    void layout();
    void tabFollowsReading_data();
    void tabFollowsReading();
    void controlsAreNamed_data();
    void controlsAreNamed();
    void sitePaneWheelLeavesCombosAlone();
    void anotherSiteOpensAtItsTop();
    void sitePaneStaysPutWhileBusy_data();
    void sitePaneStaysPutWhileBusy();
    void sitePaneFitsItsWidth_data();
    void sitePaneFitsItsWidth();
    void settingsKeepOneWidth_data();
    void settingsKeepOneWidth();
    void switchStaysUnderThePointer_data();
    void switchStaysUnderThePointer();
    void inspectorRowsShowHostAndPath_data();
    void inspectorRowsShowHostAndPath();
    void newProjectFormShowsItsCaptions_data();
    void newProjectFormShowsItsCaptions();
    void mainWindowUnderTheOnboardingSheet_data();
    void mainWindowUnderTheOnboardingSheet();
    void toastOverTheOnboardingSheet_data();
    void toastOverTheOnboardingSheet();
    void xdebugSwitchAnswersItsAccessibleToggle();
    void unservedPaneOffersNothingToTurnOn();

private:
    QMainWindow *openMain();
    MainUnifiedView *mainContent() const;
    SiteDetailPaneView *showSitePane();
    void showRow(const QString &window, int section, int settingsTab, QWidget *&shown);
    void settle();
    // The main window opened anew as on a first run, and the onboarding sheet over it: the
    // sheet, or null when it does not show. Onboarding counts as completed again after the test.
    QWidget *openFirstRunSheet();

    // Deep enough that a path shown whole would run past a window: the user's folder may be.
    QTemporaryDir m_sites {QDir::tempPath()
                           + u"/windowlayout-sites-folder-of-a-user-who-keeps-projects-deep-"
                             u"down-in-a-tree-XXXXXX"_s};
    std::unique_ptr<CalvoraApp> m_app;
};

void TstWindowLayout::initTestCase()
{
    // Each site is a git repository, so that the worktree card offers its actions.
    for (const QString &name : {u"blog"_s, u"shop"_s}) {
        QVERIFY(QDir(m_sites.path()).mkpath(name));
        QVERIFY(GitRepo::create(QDir(m_sites.path()).filePath(name), {u"index.php=<?php"_s}));
    }
    // The second site is a Laravel project not set up yet: the doctor offers its repairs, the
    // environment card its example file and the pane its Laravel commands.
    const QDir shop(QDir(m_sites.path()).filePath(u"shop"_s));
    for (const auto &[name, text] :
         {std::pair {u"artisan"_s, "<?php\n"_ba}, std::pair {u"composer.json"_s, "{}\n"_ba},
          std::pair {u".env.example"_s, "APP_NAME=Shop\nAPP_KEY=\n"_ba}})
        QVERIFY(TestFiles::write(shop.filePath(name), text));
    AppConfig config = ConfigStore::shared().config();
    config.webroot = m_sites.path();
    config.defaultPhpVersion = PhpVersion(8, 2);
    // A mail or dump that another program on the machine sends to the usual ports would change
    // what the windows show. The dump server listens on the port after the mail catcher's.
    config.mailSmtpPort = TestPorts::freePortPair();
    // Rows that switch HTTPS start nginx: on the usual ports it would meet the nginx of another
    // test running beside this one (this program runs once per screen size).
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    ConfigStore::shared().setConfig(config);
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, true);
    QVERIFY(WebhookReceiver::shared().setPort(TestPorts::freePort()));

    m_app = std::make_unique<CalvoraApp>();
    m_app->start({});
    // Rows close the main window to build it again at another font.
    QApplication::setQuitOnLastWindowClosed(false);
    QTRY_COMPARE(SiteManager::shared().sites().size(), 2);
}

void TstWindowLayout::cleanup()
{
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, true);
    Appearance::apply(AppAppearance::light);
    for (const QString &id : m_app->windows().registeredIds()) {
        if (QWidget *window = m_app->windows().window(id))
            window->close();
    }
    for (const QString &id : m_app->windows().registeredIds()) {
        QTRY_VERIFY(!m_app->windows().window(id));
        // Every row sees the window at its default size, not at the place the last row left.
        UserDefaults::shared().remove(WindowRegistry::placeKey(id));
    }
}

void TstWindowLayout::cleanupTestCase()
{
    // The cards start what they check (the Xdebug card a PHP-FPM pool), and the stack outlives
    // the application by design: the test stops it, or its servers would outlive the test.
    ServiceManager::shared().stopAll();
}

QWidget *TstWindowLayout::openFirstRunSheet()
{
    UserDefaults::shared().setValue(u"hasCompletedOnboarding"_s, false);
    NavigationState::shared().setSelectedSection(AppSection::sites);
    // The sheet comes with a main window that appears, not with one brought forward.
    if (QWidget *open = m_app->windows().window(u"main"_s))
        open->close();
    if (!QTest::qWaitFor([this] { return !m_app->windows().window(u"main"_s); }))
        return nullptr;
    QMainWindow *main = openMain();
    if (!main || !QTest::qWaitForWindowExposed(main))
        return nullptr;
    QWidget *sheet = nullptr;
    const auto shown = [&] {
        sheet = main->findChild<QWidget *>(u"onboardingSheet"_s);
        return sheet && sheet->isVisible();
    };
    return QTest::qWaitFor(shown, 20000) ? sheet : nullptr;
}

void TstWindowLayout::settle()
{
    // Layouts ask for their pass through posted events, a pass may post another, and work that
    // ends on a pool thread (the environment file, the doctor's audit, the worktree list) changes
    // what a card holds later still. Settled is a quarter of a second in which no widget of any
    // window moved, grew or appeared.
    const auto geometries = [] {
        QList<QRect> all;
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (!top->isVisible())
                continue;
            for (const QWidget *widget : top->findChildren<QWidget *>())
                all << (widget->isVisible() ? widget->geometry() : QRect());
        }
        return all;
    };
    QList<QRect> last = geometries();
    QElapsedTimer quiet;
    quiet.start();
    Waiting::until(
        [&] {
            QCoreApplication::sendPostedEvents();
            const QList<QRect> now = geometries();
            if (now != last) {
                last = now;
                quiet.restart();
            }
            return quiet.elapsed() >= 250;
        },
        10s);
}

QMainWindow *TstWindowLayout::openMain()
{
    if (!m_app->windows().open(u"main"_s))
        return nullptr;
    return qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
}

MainUnifiedView *TstWindowLayout::mainContent() const
{
    auto *window = qobject_cast<QMainWindow *>(m_app->windows().window(u"main"_s));
    return window ? qobject_cast<MainUnifiedView *>(window->centralWidget()) : nullptr;
}

void TstWindowLayout::layout_data()
{
    QTest::addColumn<QString>("window"); // a window id, or empty for a main-window section
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("settingsTab"); // -1: as it opens
    QTest::addColumn<int>("font");
    QTest::addColumn<int>("scheme");

    QList<std::pair<Font, Scheme>> conditions;
    for (Scheme scheme : {Scheme::light, Scheme::dark, Scheme::switched}) {
        for (Font font : {Font::standard, Font::larger})
            conditions.append({font, scheme});
    }
    for (const auto &[font, scheme] : std::as_const(conditions)) {
        const QString tag = fontTag(font) + u'/' + schemeTag(scheme);
        for (const QString &id : m_app->windows().registeredIds()) {
            if (id == u"main")
                continue;
            QTest::addRow("window:%s@%s", qPrintable(id), qPrintable(tag))
                << id << -1 << -1 << int(font) << int(scheme);
            if (id != u"settings")
                continue;
            for (SettingsTab tab : SettingsTabs::all().mid(1)) {
                QTest::addRow("window:settings/%s@%s", qPrintable(SettingsTabs::sectionTitle(tab)),
                              qPrintable(tag))
                    << id << -1 << int(tab) << int(font) << int(scheme);
            }
        }
        for (AppSection section : AppSections::allCases()) {
            const QString title = AppSections::title(section);
            QTest::addRow("section:%s@%s", qPrintable(title), qPrintable(tag))
                << QString() << int(section) << -1 << int(font) << int(scheme);
            if (section != AppSection::general)
                continue;
            for (SettingsTab tab : SettingsTabs::all().mid(1)) {
                QTest::addRow("section:%s/%s@%s", qPrintable(title),
                              qPrintable(SettingsTabs::segmentTitle(tab)), qPrintable(tag))
                    << QString() << int(section) << int(tab) << int(font) << int(scheme);
            }
        }
    }
}

// Opens what a row names: a registered window (on a settings tab, if one is given), or a
// section of the main window (the site pane for Sites).
void TstWindowLayout::showRow(const QString &window, int section, int settingsTab, QWidget *&shown)
{
    if (!window.isEmpty()) {
        QVERIFY(m_app->windows().open(window));
        shown = m_app->windows().window(window);
        if (auto *settings = qobject_cast<SettingsView *>(shown); settings && settingsTab >= 0)
            settings->select(SettingsTab(settingsTab));
    } else {
        NavigationState::shared().setSelectedSection(AppSection(section));
        shown = openMain();
        QVERIFY(shown);
        QCOMPARE(mainContent()->currentPaneSection(), AppSection(section));
        if (AppSection(section) == AppSection::sites)
            QVERIFY(showSitePane());
        if (settingsTab >= 0) {
            auto *pane = mainContent()->findChild<GeneralSettingsPaneView *>();
            QVERIFY(pane);
            pane->select(SettingsTab(settingsTab));
        }
    }
}

void TstWindowLayout::layout()
{
    QFETCH(QString, window);
    QFETCH(int, section);
    QFETCH(int, settingsTab);
    QFETCH(int, font);
    QFETCH(int, scheme);

    const LayoutAudit::LargerFont larger(Font(font) == Font::larger ? 2 : 0);
    Appearance::apply(Scheme(scheme) == Scheme::dark ? AppAppearance::dark : AppAppearance::light);

    QWidget *shown = nullptr;
    showRow(window, section, settingsTab, shown);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    settle();
    if (Scheme(scheme) == Scheme::switched) {
        Appearance::apply(AppAppearance::dark);
        settle();
    }

    saveShot(shown);

    QList<LayoutAudit::Problem> problems = LayoutAudit::checkScreen(shown->window());
    problems += LayoutAudit::check(shown);
    problems += LayoutAudit::checkContrast(shown->window());
    problems += LayoutAudit::checkButtonFonts(shown->window());
    const QString report = u"%1 at %2:\n%3"_s.arg(
        QString::fromLatin1(QTest::currentDataTag()),
        u"%1×%2"_s.arg(shown->width()).arg(shown->height()), LayoutAudit::describe(problems));
    // The failure message is cut short; the full list goes to the log.
    if (!problems.isEmpty())
        qInfo().noquote() << report;
    QVERIFY2(problems.isEmpty(), qPrintable(u"%1 problems, listed above"_s.arg(problems.size())));
}

void TstWindowLayout::tabFollowsReading_data()
{
    QTest::addColumn<QString>("window"); // a window id, or empty for a main-window section
    QTest::addColumn<int>("section");
    QTest::addColumn<int>("settingsTab"); // -1: as it opens

    for (const QString &id : m_app->windows().registeredIds()) {
        if (id == u"main")
            continue;
        QTest::addRow("window:%s", qPrintable(id)) << id << -1 << -1;
        if (id != u"settings")
            continue;
        for (SettingsTab tab : SettingsTabs::all().mid(1)) {
            QTest::addRow("window:settings/%s", qPrintable(SettingsTabs::sectionTitle(tab)))
                << id << -1 << int(tab);
        }
    }
    for (AppSection section : AppSections::allCases()) {
        const QString title = AppSections::title(section);
        QTest::addRow("section:%s", qPrintable(title)) << QString() << int(section) << -1;
        if (section != AppSection::general)
            continue;
        for (SettingsTab tab : SettingsTabs::all().mid(1)) {
            QTest::addRow("section:%s/%s", qPrintable(title),
                          qPrintable(SettingsTabs::segmentTitle(tab)))
                << QString() << int(section) << int(tab);
        }
    }
}

// Tab, from a window's first control, reaches every control it shows, in the order a reader
// meets them: down the page, along each row, and down one column before the next.
void TstWindowLayout::tabFollowsReading()
{
    QFETCH(QString, window);
    QFETCH(int, section);
    QFETCH(int, settingsTab);

    QWidget *shown = nullptr;
    showRow(window, section, settingsTab, shown);
    if (QTest::currentTestFailed())
        return;
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    settle();

    const QList<LayoutAudit::Problem> problems = TabOrder::check(shown->window());
    if (!problems.isEmpty()) {
        QStringList order;
        for (const QWidget *stop : TabOrder::readingOrder(shown->window()))
            order << LayoutAudit::path(stop);
        qInfo().noquote() << QTest::currentDataTag() << u"reading order:\n  "_s
                          << order.join(u"\n  "_s) << u"\n"_s << LayoutAudit::describe(problems);
    }
    QVERIFY2(problems.isEmpty(), qPrintable(u"%1 problems, listed above"_s.arg(problems.size())));
}

void TstWindowLayout::controlsAreNamed_data()
{
    tabFollowsReading_data();
    QTest::addRow("onboarding") << u"onboarding"_s << -1 << -1;
}

// What an assistive tool reads of each window: every control that shows has a name, and no
// window reads out as a filler. The count of each window goes to the log.
void TstWindowLayout::controlsAreNamed()
{
    QFETCH(QString, window);
    QFETCH(int, section);
    QFETCH(int, settingsTab);

    QWidget *shown = nullptr;
    QPointer<QWidget> sheet;
    const auto closeSheet = qScopeGuard([&sheet] {
        if (sheet)
            sheet->close();
    });
    if (window == u"onboarding") {
        shown = sheet = openFirstRunSheet();
    } else {
        showRow(window, section, settingsTab, shown);
        if (QTest::currentTestFailed())
            return;
    }
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    settle();

    const QList<LayoutAudit::Problem> problems = AccessibleTree::unnamedControls(shown->window());
    qInfo().noquote() << QTest::currentDataTag() << u"unnamed controls:"_s << problems.size();
    if (!problems.isEmpty())
        qInfo().noquote() << LayoutAudit::describe(problems);
    QVERIFY2(problems.isEmpty(), qPrintable(u"%1 problems, listed above"_s.arg(problems.size())));
}

SiteDetailPaneView *TstWindowLayout::showSitePane()
{
    NavigationState::shared().setSelectedSection(AppSection::sites);
    if (!m_app->windows().window(u"main"_s) && !openMain())
        return nullptr;
    auto *pane = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    if (!pane)
        return nullptr;
    pane->setSelectedSiteId(SiteManager::shared().sites().constFirst().id);
    if (!QTest::qWaitFor([pane] { return pane->detailPane() != nullptr; }))
        return nullptr;
    return pane->detailPane();
}

void TstWindowLayout::sitePaneWheelLeavesCombosAlone()
{
    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QVERIFY(QTest::qWaitForWindowExposed(pane->window()));
    settle();
    auto *scroll = pane->findChild<QScrollArea *>(u"detailScroll"_s);
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY2(bar->maximum() > 0, "the pane must be taller than its window for this test");
    bar->setValue(0);

    QList<QComboBox *> combos;
    for (QComboBox *combo : pane->findChildren<QComboBox *>()) {
        if (combo->isVisibleTo(pane->window()) && combo->count() > 1)
            combos << combo;
    }
    QVERIFY2(!combos.isEmpty(), "the pane shows no combo box with a choice");
    const auto indexes = [&combos] {
        QList<int> current;
        for (QComboBox *combo : std::as_const(combos))
            current << combo->currentIndex();
        return current;
    };
    const QList<int> before = indexes();

    scroll->setFocus();
    for (QComboBox *combo : std::as_const(combos)) {
        // The wheel never gives a combo box the focus on its way.
        QVERIFY(combo->focusPolicy() != Qt::WheelFocus);
        scroll->ensureWidgetVisible(combo);
        settle();
        const int position = bar->value();
        for (const int delta : {-120, 120, -120}) {
            const QPoint centre = combo->rect().center();
            QWheelEvent wheel(centre, combo->mapToGlobal(centre), QPoint(), QPoint(0, delta),
                              Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
            QApplication::sendEvent(combo, &wheel);
        }
        QVERIFY2(bar->value() != position || position == bar->maximum(),
                 qPrintable(LayoutAudit::path(combo) + u": the wheel did not scroll the pane"_s));
    }
    QCOMPARE(indexes(), before);

    // A combo box the user chose to work with takes the wheel.
    QComboBox *chosen = combos.constFirst();
    scroll->ensureWidgetVisible(chosen);
    chosen->setFocus(Qt::MouseFocusReason);
    QTRY_VERIFY(chosen->hasFocus());
    const int first = chosen->currentIndex();
    const int delta = first + 1 < chosen->count() ? -120 : 120;
    const QPoint centre = chosen->rect().center();
    QWheelEvent wheel(centre, chosen->mapToGlobal(centre), QPoint(), QPoint(0, delta), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(chosen, &wheel);
    QVERIFY(chosen->currentIndex() != first);
    chosen->setCurrentIndex(first);
}

void TstWindowLayout::anotherSiteOpensAtItsTop()
{
    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QVERIFY(QTest::qWaitForWindowExposed(pane->window()));
    settle();
    auto *scroll = pane->findChild<QScrollArea *>(u"detailScroll"_s);
    QVERIFY(scroll);
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY2(bar->maximum() > 0, "the pane must be taller than its window for this test");
    bar->setValue(bar->maximum());

    auto *sites = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(sites);
    sites->setSelectedSiteId(SiteManager::shared().sites().at(1).id);
    QTRY_COMPARE(pane->site().id, SiteManager::shared().sites().at(1).id);
    settle();
    QCOMPARE(bar->value(), 0);
}

void TstWindowLayout::sitePaneStaysPutWhileBusy_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("text"); // for buttons without a name
    QTest::addColumn<bool>("click"); // false: the busy state is set as the view sets it
    QTest::addColumn<QString>("within"); // the object name of the card that holds it, or empty
    // The site's Xdebug runtime has failed, as when its debugger pool could not start: the card
    // offers its install.
    QTest::addColumn<bool>("xdebugFailed");
    // Xdebug is on for the site, with its debugger pool up: the card offers its test.
    QTest::addColumn<bool>("xdebugActive");

    // A real click where the work is harmless in a test's private folder and outlasts the click.
    QTest::newRow("Create Snapshot")
        << u"createSnapshot"_s << QString() << true << QString() << false << false;
    // The audit reads the site's files within the click itself: its busy state is never seen
    // from outside, so it is set as the view sets it.
    QTest::newRow("Run Audit") << u"runAudit"_s << QString() << false << QString() << false
                               << false;
    QTest::newRow("Xdebug Test") << u"xdebugTest"_s << QString() << false << QString() << false
                                 << true;
    QTest::newRow("Xdebug Install")
        << u"xdebugInstall"_s << QString() << false << QString() << true << false;
    QTest::newRow("Worktrees Refresh")
        << u"refreshButton"_s << QString() << false << u"worktreesSlot"_s << false << false;
    QTest::newRow("Refresh Plan") << QString() << u"Refresh Plan"_s << false << QString() << false
                                  << false;
    QTest::newRow("Save .env") << u"saveButton"_s << QString() << false << QString() << false
                               << false;
}

void TstWindowLayout::sitePaneStaysPutWhileBusy()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFETCH(bool, click);
    QFETCH(QString, within);
    QFETCH(bool, xdebugFailed);
    QFETCH(bool, xdebugActive);

    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QWidget *window = pane->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    settle();
    auto *scroll = pane->findChild<QScrollArea *>(u"detailScroll"_s);
    QVERIFY(scroll);

    if (xdebugFailed) {
        XdebugManager &xdebug = XdebugManager::shared();
        const Site site = pane->site();
        // The card checks the runtime as it is shown; the failure comes after that check.
        QTRY_VERIFY_WITH_TIMEOUT(!xdebug.runtimeState(site.phpVersion).isPending(), 30000);
        xdebug.recordRuntimeFallback(u"The debugger pool could not be started."_s, site);
    }
    // Switched off again at the end of the row, also a failed one: its debugger pool must not
    // outlive it, nor the switch reach the rows after it.
    std::optional<Site> switchedOn;
    const auto switchOff = qScopeGuard([&switchedOn] {
        if (switchedOn)
            switchXdebug(false, *switchedOn);
    });
    if (xdebugActive) {
        XdebugManager &xdebug = XdebugManager::shared();
        const Site site = pane->site();
        QTRY_VERIFY_WITH_TIMEOUT(!xdebug.runtimeState(site.phpVersion).isPending(), 30000);
        switchedOn = site;
        switchXdebug(true, site);
        QVERIFY2(xdebug.isActive(site),
                 qPrintable(xdebug.lastErrorText(site).value_or(u"Xdebug is not active"_s)));
    }

    QWidget *holder = within.isEmpty() ? pane : pane->findChild<QWidget *>(within);
    QVERIFY(holder);
    QAbstractButton *button = nullptr;
    const auto findButton = [&] {
        for (QAbstractButton *candidate : holder->findChildren<QAbstractButton *>()) {
            if (!candidate->isVisibleTo(window) || !candidate->isEnabled())
                continue;
            if ((!objectName.isEmpty() && candidate->objectName() == objectName)
                || (!text.isEmpty() && candidate->text() == text))
                button = candidate;
        }
        return button != nullptr;
    };
    // A card may still be loading what it offers (the worktree card lists the repository): only
    // a hang ends the wait.
    if (!Waiting::until(findButton, Waiting::taskDeadline))
        SKIP_OR_FAIL_MISSING_TOOL("the pane does not offer this button for the fixture's site");

    scroll->ensureWidgetVisible(button, 0, scroll->viewport()->height() / 3);
    settle();
    // Where the user sees the button: the page may scroll under it when a card above it changes
    // meanwhile (a list that finishes loading), which is what keeps the button in its place.
    const auto top = [&] { return button->mapTo(scroll->viewport(), QPoint(0, 0)).y(); };
    const int position = top();
    if (click) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(!button->isEnabled(), "the button did not turn busy on its click");
    } else {
        button->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(button->hasFocus());
        button->setEnabled(false);
    }
    settle();
    QCOMPARE(top(), position);
    QCOMPARE(QApplication::focusWidget(), button);

    if (!click)
        button->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
    settle();
    QCOMPARE(top(), position);
    QCOMPARE(QApplication::focusWidget(), button);
}

void TstWindowLayout::sitePaneFitsItsWidth_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    QTest::addColumn<int>("listWidth"); // the site list's width; 0: as the window opens
    QTest::newRow("+2pt") << 2 << 0;
    QTest::newRow("+4pt") << 4 << 0;
    QTest::newRow("+2pt, wide list") << 2 << 400;
}

// The pane of a Laravel site the doctor has repairs for, with its public address shown: every
// card lays out in the width it is given, and nothing lies beyond the pane's right edge, neither
// while the address shows nor after sharing stops.
void TstWindowLayout::sitePaneFitsItsWidth()
{
    QFETCH(int, larger);
    QFETCH(int, listWidth);
    const LayoutAudit::LargerFont font(larger);
    const Site shop = SiteManager::shared().sites().at(1);
    QCOMPARE(shop.name, u"shop"_s);

    // A stand-in for the tunnel program that reports an address as long as the real ones are.
    const QString program = BinaryManager::shared().binDir() + u"/cloudflared"_s;
    QVERIFY(QDir().mkpath(BinaryManager::shared().binDir()));
    QVERIFY(TestFiles::write(program,
                             "#!/bin/sh\necho '2025 INF |  "
                             "https://considerably-longer-address-words-here.trycloudflare.com"
                             "  |'\nexec sleep 600\n"));
    QVERIFY(QFile::setPermissions(program, TestFiles::mode0755));
    const auto cleanup = qScopeGuard([&] {
        TunnelManager::shared().stopTunnel(shop.id);
        QFile::remove(program);
    });

    NavigationState::shared().setSelectedSection(AppSection::sites);
    QVERIFY(openMain());
    auto *sites = qobject_cast<SitesPaneView *>(mainContent()->currentPane());
    QVERIFY(sites);
    if (listWidth > 0) {
        auto *split = sites->findChild<QSplitter *>(u"split"_s);
        QVERIFY(split);
        const int total = split->sizes().value(0) + split->sizes().value(1);
        split->setSizes({listWidth, total - listWidth});
    }
    sites->setSelectedSiteId(shop.id);
    QTRY_VERIFY(sites->detailPane() && sites->detailPane()->site().id == shop.id);
    SiteDetailPaneView *pane = sites->detailPane();
    QVERIFY(QTest::qWaitForWindowExposed(pane->window()));
    TunnelManager::shared().startTunnel(shop, 8080);
    auto *address = pane->findChild<QLabel *>(u"publicAddress"_s);
    QVERIFY(address);
    QTRY_VERIFY_WITH_TIMEOUT(address->isVisible() && !address->text().isEmpty(), 20000);
    for (const QString &name : {u"laravelActionsCard"_s, u"xdebugSwitch"_s, u"secureSwitch"_s})
        QTRY_VERIFY2(pane->findChild<QWidget *>(name)
                         && pane->findChild<QWidget *>(name)->isVisible(),
                     qPrintable(name));
    settle();

    auto *scroll = pane->findChild<QScrollArea *>(u"detailScroll"_s);
    QVERIFY(scroll);
    const auto fits = [&](const QString &when) {
        QList<LayoutAudit::Problem> problems = LayoutAudit::check(pane);
        QString report = LayoutAudit::describe(problems);
        if (scroll->horizontalScrollBar()->value() != 0)
            report += u"\nscrolled sideways by %1 px"_s.arg(scroll->horizontalScrollBar()->value());
        const QString shots = qEnvironmentVariable("CALVORA_LAYOUT_SHOTS");
        if (!shots.isEmpty()) {
            QString name
                = u"sitepane-"_s + QString::fromLatin1(QTest::currentDataTag()) + u'-' + when;
            name.replace(QRegularExpression(u"[^A-Za-z0-9@+.-]"_s), u"_"_s);
            scroll->widget()->grab().save(QDir(shots).filePath(name + u".png"_s));
        }
        return report.isEmpty() ? QString()
                                : when + u" at "_s + QString::number(scroll->viewport()->width())
                + u" px:\n"_s + report;
    };
    // The failure message is cut short; the full list goes to the log.
    QString report = fits(u"sharing"_s);
    if (!report.isEmpty())
        qInfo().noquote() << report;
    QVERIFY2(report.isEmpty(), "the pane does not fit while sharing, listed above");

    QTest::mouseClick(pane->findChild<QPushButton *>(u"stopSharing"_s), Qt::LeftButton);
    QTRY_VERIFY(TunnelManager::shared().tunnelState(shop.id).is(TunnelState::Kind::stopped));
    settle();
    report = fits(u"stopped"_s);
    if (!report.isEmpty())
        qInfo().noquote() << report;
    QVERIFY2(report.isEmpty(), "the pane does not fit after sharing stopped, listed above");
}

void TstWindowLayout::settingsKeepOneWidth_data()
{
    QTest::addColumn<int>("larger"); // points added to the font
    QTest::newRow("default font") << 0;
    QTest::newRow("+2pt") << 2;
}

// The settings window opens as wide as its widest tab needs, within the screen, and keeps that
// width on every tab: it does not change width from one tab to the next.
void TstWindowLayout::settingsKeepOneWidth()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    QVERIFY(m_app->windows().open(u"settings"_s));
    auto *settings = qobject_cast<SettingsView *>(m_app->windows().window(u"settings"_s));
    QVERIFY(settings);
    QVERIFY(QTest::qWaitForWindowExposed(settings));
    settle();
    const int opened = settings->width();
    const QRect area = settings->screen()->availableGeometry();

    QStringList widths {u"General "_s + QString::number(opened)};
    bool changed = false;
    QList<SettingsTab> tabs = SettingsTabs::all().mid(1);
    tabs << SettingsTab::general;
    for (SettingsTab tab : std::as_const(tabs)) {
        settings->select(tab);
        settle();
        widths << SettingsTabs::sectionTitle(tab) + u" "_s + QString::number(settings->width());
        changed |= settings->width() != opened;
        QVERIFY2(area.contains(settings->frameGeometry()), qPrintable(widths.join(u", "_s)));
        // The tab has the room it needs: nothing is cut on the right.
        const QString cut = LayoutAudit::report(settings->currentTab());
        QVERIFY2(cut.isEmpty(), qPrintable(widths.join(u", "_s) + u"\n"_s + cut));
    }
    QVERIFY2(!changed, qPrintable(widths.join(u", "_s)));
}

void TstWindowLayout::switchStaysUnderThePointer_data()
{
    QTest::addColumn<QString>("objectName");
    // The HTTPS switch has the doctor's card above it audit the site again; the Xdebug switch
    // gives way to a progress line while its pool restarts.
    QTest::newRow("HTTPS") << u"secureSwitch"_s;
    QTest::newRow("Xdebug") << u"xdebugSwitch"_s;
}

// A switch flipped in a pane scrolled part way stays where it was in the viewport while the cards
// around it change, and after.
void TstWindowLayout::switchStaysUnderThePointer()
{
    QFETCH(QString, objectName);
    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QWidget *window = pane->window();
    QVERIFY(QTest::qWaitForWindowExposed(window));
    window->activateWindow();
    QTRY_VERIFY(window->isActiveWindow());
    auto *scroll = pane->findChild<QScrollArea *>(u"detailScroll"_s);
    QVERIFY(scroll);
    auto *toggle = pane->findChild<QCheckBox *>(objectName);
    QVERIFY(toggle);
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isVisible() && toggle->isEnabled(), 30000);
    settle();
    scroll->ensureWidgetVisible(toggle, 0, scroll->viewport()->height() / 2);
    settle();
    QScrollBar *bar = scroll->verticalScrollBar();
    QVERIFY2(bar->value() > 0, "the pane must be scrolled part way for this test");
    const auto top = [&] {
        return toggle->mapTo(scroll->viewport(), QPoint(0, 0)).y();
    };
    const int before = top();

    const bool wasOn = toggle->isChecked();
    const auto flipped = [&] {
        return toggle->isVisible() && toggle->isEnabled() && toggle->isChecked() != wasOn;
    };
    const auto flipBack = qScopeGuard([&] {
        if (toggle->isChecked() == wasOn)
            return;
        QTest::mouseClick(toggle, Qt::LeftButton);
        (void)QTest::qWaitFor([&] { return toggle->isEnabled() && toggle->isChecked() == wasOn; },
                              60000);
        settle();
    });
    QTest::mouseClick(toggle, Qt::LeftButton);
    // While the work runs, the cards around change; each pass keeps the switch in place.
    QList<int> moved;
    const bool done = Waiting::until(
        [&] {
            if (toggle->isVisible() && top() != before)
                moved << top();
            return flipped();
        },
        60s);
    QVERIFY2(done, "the switch did not come back flipped");
    settle();
    QVERIFY2(
        moved.isEmpty(),
        qPrintable(u"at %1, it went to %2"_s.arg(before).arg(QString::number(moved.value(0)))));
    QCOMPARE(top(), before);
}

void TstWindowLayout::inspectorRowsShowHostAndPath_data()
{
    LayoutAudit::addFontRows();
}

// The request inspector at its first size with requests listed: host and path show whole while
// no request is chosen and beside a chosen one, nothing in a row is cut mid-letter, and the
// window fits.
void TstWindowLayout::inspectorRowsShowHostAndPath()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    RequestInspector &inspector = RequestInspector::shared();
    inspector.clear();
    const auto cleared = qScopeGuard([&] { inspector.clear(); });
    inspector.appendRequests(SampleRequests::wideRows());
    QVERIFY(m_app->windows().open(u"inspector"_s));
    auto *view = m_app->windows().window(u"inspector"_s)->findChild<RequestInspectorView *>();
    if (!view)
        view = qobject_cast<RequestInspectorView *>(m_app->windows().window(u"inspector"_s));
    QVERIFY(view);
    QVERIFY(QTest::qWaitForWindowExposed(view->window()));
    settle();
    CaptureRowList *list = view->list();
    QCOMPARE(list->model()->rowCount(), 2);

    const auto rowsWhole = [&](const QString &state) {
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const HttpRequest &request = inspector.visibleRequests().at(row);
            const QStringList drawn = DrawnText::ofRow(list, index);
            QVERIFY2(drawn.contains(request.host) && drawn.contains(request.path),
                     qPrintable(state + u": "_s + drawn.join(u" | "_s)));
            const QStringList cut = DrawnText::cutOfRow(list, index);
            QVERIFY2(cut.isEmpty(), qPrintable(state + u": "_s + cut.join(u" | "_s)));
        }
    };
    rowsWhole(u"nothing chosen"_s);
    if (QTest::currentTestFailed())
        return;
    QVERIFY2(LayoutAudit::report(view->window()).isEmpty(),
             qPrintable(LayoutAudit::report(view->window())));
    const int width = view->window()->width();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(1).center());
    settle();
    rowsWhole(u"one chosen"_s);
    // The detail takes the room beside the list; the window keeps the size it had.
    QCOMPARE(view->window()->width(), width);
    QVERIFY2(LayoutAudit::report(view->window()).isEmpty(),
             qPrintable(LayoutAudit::report(view->window())));
}

void TstWindowLayout::newProjectFormShowsItsCaptions_data()
{
    LayoutAudit::addFontRows();
}

// The New Project section with a template chosen: its captions and pickers at the font's width.
void TstWindowLayout::newProjectFormShowsItsCaptions()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    NavigationState::shared().setSelectedSection(AppSection::templates);
    QMainWindow *main = openMain();
    QVERIFY(main);
    QVERIFY(QTest::qWaitForWindowExposed(main));
    auto *blank = main->findChild<QToolButton *>(u"template:Blank PHP"_s);
    QVERIFY(blank);
    blank->click();
    settle();
    QVERIFY2(LayoutAudit::report(main).isEmpty(), qPrintable(LayoutAudit::report(main)));
}

void TstWindowLayout::mainWindowUnderTheOnboardingSheet_data()
{
    LayoutAudit::addFontRows();
}

// A first run: the main window shows whole under the sheet, and so does the sheet.
void TstWindowLayout::mainWindowUnderTheOnboardingSheet()
{
    QFETCH(int, larger);
    const LayoutAudit::LargerFont font(larger);
    QWidget *sheet = openFirstRunSheet();
    QVERIFY(sheet);
    QWidget *main = sheet->parentWidget()->window();
    const auto closed = qScopeGuard([sheet] { sheet->close(); });
    settle();
    saveShot(main, u"-window"_s);
    saveShot(sheet, u"-sheet"_s);
    QList<LayoutAudit::Problem> problems = LayoutAudit::check(main);
    problems += LayoutAudit::check(sheet);
    QVERIFY2(problems.isEmpty(), qPrintable(LayoutAudit::describe(problems)));
}

void TstWindowLayout::toastOverTheOnboardingSheet_data()
{
    QTest::addColumn<int>("larger");
    QTest::addColumn<bool>("dark");
    for (const Font font : {Font::standard, Font::larger}) {
        for (const bool dark : {false, true}) {
            const QString tag = fontTag(font) + (dark ? u" dark"_s : u" light"_s);
            QTest::newRow(qPrintable(tag)) << (font == Font::larger ? 2 : 0) << dark;
        }
    }
}

// A toast raised while the first-run sheet is up shows on the sheet, whole, above its buttons and
// clear of the step (its red feedback line), and not in the window beneath it; once the sheet is
// gone, the window shows the toasts again.
void TstWindowLayout::toastOverTheOnboardingSheet()
{
    QFETCH(int, larger);
    QFETCH(bool, dark);
    const LayoutAudit::LargerFont font(larger);
    Appearance::apply(dark ? AppAppearance::dark : AppAppearance::light);
    ErrorPresenter &presenter = ErrorPresenter::shared();
    const auto cleared = qScopeGuard([&presenter] {
        const QList<AppToast> toasts = presenter.activeToasts();
        for (const AppToast &toast : toasts)
            presenter.dismiss(toast.id);
    });
    QPointer<QWidget> sheet = openFirstRunSheet();
    QVERIFY(sheet);
    QWidget *main = sheet->parentWidget()->window();
    const auto closed = qScopeGuard([&sheet] {
        if (sheet)
            sheet->close();
    });
    settle();

    // The step says what failed on a red line of its own.
    auto *view = sheet->findChild<OnboardingView *>();
    QVERIFY(view);
    QTemporaryDir scratch;
    const QString file = scratch.filePath(u"notes.txt"_s);
    QVERIFY(TestFiles::write(file, "notes"));
    view->model().setSelectedWebroot(file);
    view->primaryButton()->click();
    QVERIFY(!view->webrootErrorText().isEmpty());
    settle();

    // As a step that failed raises it: a title, two lines of reason and a button.
    const QUuid raised = presenter.showError(
        u"Services Failed to Start"_s,
        u"nginx could not listen on port 443: another program on this computer holds it."_s,
        u"View Logs"_s);
    auto *overlay = sheet->findChild<ToastOverlayView *>();
    QVERIFY(overlay);
    QTRY_VERIFY(overlay->card(raised) && overlay->card(raised)->isVisible());
    settle();
    QWidget *card = overlay->card(raised);
    QVERIFY(card);
    saveShot(sheet);
    const QRect placed(card->mapTo(sheet, QPoint(0, 0)), card->size());
    const auto text = [](const QRect &r) {
        return u"%1,%2 %3x%4"_s.arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height());
    };
    QVERIFY2(sheet->rect().contains(placed),
             qPrintable(u"card at "_s + text(placed) + u" outside the sheet "_s
                        + text(sheet->rect())));
    auto *steps = view->findChild<QStackedWidget *>();
    QVERIFY(steps);
    const QRect step(steps->mapTo(sheet, QPoint(0, 0)), steps->size());
    QVERIFY2(!placed.intersects(step),
             qPrintable(u"card at "_s + text(placed) + u" over the step at "_s + text(step)));
    int buttons = 0;
    for (QPushButton *button : {view->previousButton(), view->primaryButton(), view->startButton(),
                                view->retryButton(), view->openButton()}) {
        if (!button->isVisible())
            continue;
        ++buttons;
        const QRect place(button->mapTo(sheet, QPoint(0, 0)), button->size());
        QVERIFY2(placed.bottom() < place.top(),
                 qPrintable(button->text() + u" at y %1 under a card reaching y %2"_s
                                                 .arg(place.top())
                                                 .arg(placed.bottom())));
    }
    QVERIFY(buttons > 0);
    // Read as a toast in the window reads: none of its text cut.
    QVERIFY2(LayoutAudit::report(card).isEmpty(), qPrintable(LayoutAudit::report(card)));
    // The window beneath holds none of them meanwhile.
    QVERIFY(mainContent()->toastOverlay()->cards().isEmpty());

    // Closed, the sheet hands the toast that still shows on to the window, which shows new ones.
    const QUuid lasting = presenter.showWarning(u"Port Taken"_s, u"Port 443 is in use."_s);
    QTRY_VERIFY(overlay->card(lasting));
    sheet->close();
    QTRY_VERIFY(!sheet || !sheet->isVisible());
    ToastOverlayView *beneath = mainContent()->toastOverlay();
    QTRY_VERIFY(beneath->card(lasting) && beneath->card(lasting)->isVisible());
    const QUuid later = presenter.showSuccess(u"Services Started"_s, QString());
    QTRY_VERIFY(beneath->card(later) && beneath->card(later)->isVisible());
    // Once it has come in from the window's edge, it lies inside the window.
    const auto shown = [&] {
        const QWidget *card = beneath->card(later);
        return card ? QRect(card->mapTo(main, QPoint(0, 0)), card->size()) : QRect();
    };
    QTRY_VERIFY2(main->rect().contains(shown()), qPrintable(text(shown())));
}

// An assistive tool turns a switch with its "Toggle" action, which sends no click: the site's
// debugger turns on as it does for a click, and back off.
void TstWindowLayout::xdebugSwitchAnswersItsAccessibleToggle()
{
    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QVERIFY(QTest::qWaitForWindowExposed(pane->window()));
    auto *toggle = pane->findChild<QCheckBox *>(u"xdebugSwitch"_s);
    QVERIFY(toggle);
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isVisible() && toggle->isEnabled(), 30000);
    const Site site = pane->site();
    XdebugManager &xdebug = XdebugManager::shared();
    const auto on = [&] { return xdebug.enabledSiteNames().contains(site.name); };
    const bool wasOn = on();
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(toggle);
    QVERIFY(face && face->actionInterface());
    const QString action = QAccessibleActionInterface::toggleAction();
    QVERIFY(face->actionInterface()->actionNames().contains(action));
    const auto back = qScopeGuard([&] {
        if (on() != wasOn)
            switchXdebug(wasOn, site);
    });
    face->actionInterface()->doAction(action);
    QTRY_VERIFY_WITH_TIMEOUT(on() != wasOn, 60000);
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isVisible() && toggle->isEnabled()
                                 && toggle->isChecked() != wasOn,
                             60000);
    face = QAccessible::queryAccessibleInterface(toggle);
    face->actionInterface()->doAction(action);
    QTRY_VERIFY_WITH_TIMEOUT(on() == wasOn, 60000);
    // The toasts the switch raised would lie over the next rows' windows.
    ErrorPresenter &presenter = ErrorPresenter::shared();
    const QList<AppToast> toasts = presenter.activeToasts();
    for (const AppToast &toast : toasts)
        presenter.dismiss(toast.id);
    settle();
}

// A site nginx cannot serve: what needs its address is greyed with its title, and no hint asks
// for a switch that is not offered.
void TstWindowLayout::unservedPaneOffersNothingToTurnOn()
{
    SiteDetailPaneView *pane = showSitePane();
    QVERIFY(pane);
    QVERIFY(QTest::qWaitForWindowExposed(pane->window()));
    auto *toggle = pane->findChild<QCheckBox *>(u"xdebugSwitch"_s);
    QVERIFY(toggle);
    QTRY_VERIFY_WITH_TIMEOUT(toggle->isVisible() && toggle->isEnabled(), 30000);
    const Site served = pane->site();
    if (XdebugManager::shared().enabledSiteNames().contains(served.name))
        switchXdebug(false, served);
    auto *hint = pane->findChild<QWidget *>(u"xdebugOffText"_s);
    QVERIFY(hint);
    QTRY_VERIFY(hint->isVisible());

    Site unserved = served;
    unserved.unservedReason = u"the folder name is not a valid host name"_s;
    pane->setSite(unserved);
    const auto again = qScopeGuard([&] { pane->setSite(served); });
    QVERIFY(!toggle->isEnabled());
    QVERIFY(!hint->isVisible());
    const QWidget *secure = pane->findChild<QWidget *>(u"secureRow"_s);
    QVERIFY(secure && !secure->isEnabled());
    if (auto *install = pane->findChild<QPushButton *>(u"installCloudflared"_s);
        install && install->isVisible())
        QVERIFY(!install->isEnabled());

    pane->setSite(served);
    QTRY_VERIFY(hint->isVisible());
}

QTEST_MAIN(TstWindowLayout)
#include "tst_windowlayout.moc"
