// SPDX-License-Identifier: GPL-3.0-or-later
// Every window and every main-window section of the assembled application, looked over as a reader
// sees it: at its default size, at the default font and at a font two points larger, in the light
// and the dark scheme and after a switch from light to dark with the window open, no window may
// reach past the screen, no text may be cut off or stand out too little from what is behind it,
// no two widgets of a layout nor two controls may cover each other, the framed push buttons of a
// window share one font and no "&" may turn into an underlined letter. CTest runs it on a
// 1600×1000 screen and on a 1280×800 one at 125 %. Then the site pane: the wheel scrolls it without changing the combo
// boxes it passes over, and a button that turns busy leaves the focus and the scroll position
// where they were.
//
// One window's problems, with every cut widget named:
//   tests/tst_windowlayout 'layout:window:settings@default'
// Screenshots of the rows go to the folder named in CALVORA_LAYOUT_SHOTS.
#include "layoutaudit.h"
#include "team/gitrepo.h"
#include "ui/appearance.h"
#include "testenvironment.h"
#include "waiting.h"

#include "app/calvoraapp.h"
#include "app/mainview/mainunifiedview.h"
#include "app/windowregistry.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "core/navigation.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "services/servicemanager.h"
#include "settings/views/settingsview.h"
#include "sites/panes/sitedetailpaneview.h"
#include "sites/panes/sitespaneview.h"
#include "sites/sitemanager.h"
#include "ui/segmentedcontrol.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Rows where the services page at the larger font is still wider than its scroll area on the
// wide screen, since the window's minimum follows the screen: that cut, and no other problem, is
// expected there.
const QSet<QString> &knownCut()
{
    static const QSet<QString> rows {
        u"section:Services@+2pt/light"_s,
        u"section:Services@+2pt/dark"_s,
        u"section:Services@+2pt/light>dark"_s,
    };
    return rows;
}

bool isTolerated(const LayoutAudit::Problem &problem)
{
    return problem.kind == u"cut"
        && knownCut().contains(QString::fromLatin1(QTest::currentDataTag()));
}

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
    void sitePaneWheelLeavesCombosAlone();
    void anotherSiteOpensAtItsTop();
    void sitePaneStaysPutWhileBusy_data();
    void sitePaneStaysPutWhileBusy();

private:
    QMainWindow *openMain();
    MainUnifiedView *mainContent() const;
    SiteDetailPaneView *showSitePane();
    void settle();

    QTemporaryDir m_sites;
    std::unique_ptr<CalvoraApp> m_app;
};

void TstWindowLayout::initTestCase()
{
    // Each site is a git repository, so that the worktree card offers its actions.
    for (const QString &name : {u"blog"_s, u"shop"_s}) {
        QVERIFY(QDir(m_sites.path()).mkpath(name));
        QVERIFY(GitRepo::create(QDir(m_sites.path()).filePath(name), {u"index.php=<?php"_s}));
    }
    AppConfig config = ConfigStore::shared().config();
    config.webroot = m_sites.path();
    config.defaultPhpVersion = PhpVersion(8, 2);
    // A mail or dump that another program on the machine sends to the usual ports would change
    // what the windows show. The dump server listens on the port after the mail catcher's.
    config.mailSmtpPort = TestPorts::freePortPair();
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
    QVERIFY(shown);
    QVERIFY(QTest::qWaitForWindowExposed(shown));
    settle();
    if (Scheme(scheme) == Scheme::switched) {
        Appearance::apply(AppAppearance::dark);
        settle();
    }

    const QString shots = qEnvironmentVariable("CALVORA_LAYOUT_SHOTS");
    if (!shots.isEmpty()) {
        QString name = QString::fromLatin1(QTest::currentDataTag());
        name.replace(QRegularExpression(u"[^A-Za-z0-9@+.-]"_s), u"_"_s);
        shown->grab().save(QDir(shots).filePath(name + u".png"_s));
    }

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
    const qsizetype tolerated = std::count_if(problems.cbegin(), problems.cend(), isTolerated);
    if (tolerated > 0) {
        QEXPECT_FAIL("", "known problems, not mended yet", Continue);
        QVERIFY2(tolerated == 0, qPrintable(u"%1 known problems"_s.arg(tolerated)));
    }
    problems.removeIf(isTolerated);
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

    // A real click where the work is harmless in a test's private folder and outlasts the click.
    QTest::newRow("Create Snapshot")
        << u"createSnapshot"_s << QString() << true << QString() << false;
    // The audit reads the site's files within the click itself: its busy state is never seen
    // from outside, so it is set as the view sets it.
    QTest::newRow("Run Audit") << u"runAudit"_s << QString() << false << QString() << false;
    QTest::newRow("Xdebug Test") << u"xdebugTest"_s << QString() << false << QString() << false;
    QTest::newRow("Xdebug Install")
        << u"xdebugInstall"_s << QString() << false << QString() << true;
    QTest::newRow("Worktrees Refresh")
        << u"refreshButton"_s << QString() << false << u"worktreesSlot"_s << false;
    QTest::newRow("Refresh Plan") << QString() << u"Refresh Plan"_s << false << QString() << false;
    QTest::newRow("Save .env") << u"saveButton"_s << QString() << false << QString() << false;
}

void TstWindowLayout::sitePaneStaysPutWhileBusy()
{
    QFETCH(QString, objectName);
    QFETCH(QString, text);
    QFETCH(bool, click);
    QFETCH(QString, within);
    QFETCH(bool, xdebugFailed);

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
    // A card may still be loading what it offers (the worktree card lists the repository).
    if (!QTest::qWaitFor(findButton, 10000))
        QSKIP("the pane does not offer this button for the fixture's site");

    scroll->ensureWidgetVisible(button, 0, scroll->viewport()->height() / 3);
    settle();
    const int position = scroll->verticalScrollBar()->value();
    if (click) {
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY2(!button->isEnabled(), "the button did not turn busy on its click");
    } else {
        button->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(button->hasFocus());
        button->setEnabled(false);
    }
    settle();
    QCOMPARE(scroll->verticalScrollBar()->value(), position);
    QCOMPARE(QApplication::focusWidget(), button);

    if (!click)
        button->setEnabled(true);
    QTRY_VERIFY_WITH_TIMEOUT(button->isEnabled(), 60000);
    QCOMPARE(scroll->verticalScrollBar()->value(), position);
    QCOMPARE(QApplication::focusWidget(), button);
}

QTEST_MAIN(TstWindowLayout)
#include "tst_windowlayout.moc"
