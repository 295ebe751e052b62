// SPDX-License-Identifier: GPL-3.0-or-later
// The tray panel against real managers on a temporary folder: what it shows for each state of
// the stack, where every control leads, and the restart's timing.
#include "app/menubar/menubarpopup.h"
#include "app/menubar/menubarview.h"
#include "app/menubar/quickhubrow.h"
#include "app/menubar/servicegridtile.h"
#include "services/servicestack.h"
#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QElapsedTimer>
#include <QLabel>
#include <QProgressBar>
#include <QSemaphore>
#include <QSignalSpy>
#include <QtTest>

#include <atomic>
#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

// Drives the tray popup against a stack of real managers and checks the texts, states and colours
// it shows and the actions its controls trigger. The first group of tests feeds the view's static
// rules from data tables; the later ones build a Panel, change the managers and read the widgets
// back by object name. Manager changes reach the widgets through the event loop, so a test polls
// for one changed text before it compares others directly. Two tests need a start-up that stays
// unfinished, which Panel provides through a second orchestrator whose port check blocks on a
// semaphore.
Q_DECLARE_METATYPE(AppSection)

namespace {

// Holds the start-up at its first step (the port check, which runs off the main thread) until
// opened, so that the panel can be looked at while a start-up is under way.
struct StartGate
{
    // Starts with no permits, so the first acquire blocks until someone releases.
    QSemaphore open;
    // Written by the thread that runs the port check and read by the main thread while it waits,
    // hence atomic.
    std::atomic<bool> passed {false};
};

// A stack, optionally a second orchestrator whose start-ups wait at the gate, and the popup
// with its view; records what the panel asked of the application.
struct Panel
{
    // Site folders are created here, before start(), so that they already exist when the stack's
    // managers come up. A test that needs them listed still has to wait for the scan.
    explicit Panel(bool systemPrograms = true, const QStringList &siteFolders = {})
        : stack(systemPrograms)
    {
        for (const QString &folder : siteFolders)
            QDir().mkpath(stack.sitesDir() + u'/' + folder);
    }

    // Tears down in dependency order: the popup first, because it refers to the manager, then the
    // gated manager, and the stack last through normal member destruction. The explicit reset of
    // the popup also matters for its callbacks, which write to opened and quits; those members are
    // declared after it and would otherwise be destroyed before it.
    ~Panel()
    {
        popup.reset();
        if (gated) {
            // The held start-up ends quietly: stopped first, then let through.
            gated->stopAll();
            // A single permit would already do, since the check hands its permit back after taking
            // it; the large number just leaves plenty. The wait that follows pumps events until
            // the check has gone through, and gives up after 10 seconds if no start-up ever
            // reached it.
            gate->open.release(1000);
            (void)QTest::qWaitFor([this] { return gate->passed.load(); }, 10000);
            // Delivers what the finished check may have posted to the main thread while the gated
            // manager still exists.
            QCoreApplication::processEvents();
            gated.reset();
        }
    }

    // The manager the popup watches. Tests must go through this and not through stack.manager,
    // because with a gate the two are different objects.
    ServiceManager &manager() { return gated ? *gated : *stack.manager; }

    // Builds the orchestrator the panel watches: the stack's own, or one with the gate.
    void start(bool withGate = false)
    {
        // The stack's own manager is started in both cases; with a gate it stays in the background
        // and the popup is given the second one.
        ServiceManager &own = stack.start();
        if (withGate) {
            // The gate is shared between the panel and the port check's closure. The closure runs
            // off the main thread, so its own reference keeps the semaphore alive however long the
            // check takes.
            gate = std::make_shared<StartGate>();
            std::shared_ptr<StartGate> held = gate;
            // Takes the stack's own collaborators, so both orchestrators act on the same services
            // and settings. Only the last member, the port check, is replaced.
            gated = std::make_unique<ServiceManager>(ServiceCollaborators {
                stack.app.store(),
                stack.binary,
                stack.downloads,
                stack.phpDownloads,
                stack.helper,
                stack.dnsmasq,
                stack.fpm,
                stack.nginx,
                *stack.sites,
                stack.mailCatcher,
                stack.dumpServer,
                stack.webhooks,
                stack.xdebug,
                stack.databases,
                stack.sessions,
                stack.tunnels,
                stack.notifications,
                stack.loginItem,
                [held](const AppConfig &, int, const std::function<QSet<qint64>()> &) {
                    // Acquire followed by release makes the gate a door and not a counter: once
                    // one permit exists, this check and later ones all pass. The empty list
                    // returned afterwards means no port conflict, so the start-up is not turned
                    // away at this step.
                    held->open.acquire();
                    held->open.release();
                    held->passed = true;
                    return QList<PortConflict>();
                },
            });
        }
        (void)own;
        // Built last, when manager() already gives the right orchestrator and stack.sites exists.
        // The two lambdas stand in for the application: they record the requested section or count
        // the quit without doing either.
        popup = std::make_unique<MenuBarPopup>(MenuBarDependencies {
            manager(),
            *stack.sites,
            stack.databases,
            stack.dumpServer,
            stack.mailStore,
            stack.app.store(),
            stack.dnsmasq,
            [this](AppSection section) { opened.append(section); },
            [this] { ++quits; },
        });
    }

    MenuBarView &view() { return popup->view(); }
    // The anchor plays the tray icon: 24 by 24 pixels at the top edge of the screen.
    void show() { popup->showNear(QRect(400, 0, 24, 24)); }

    template<typename T = QWidget>
    T *child(const QString &name)
    {
        // A missing name gives a warning and a null pointer. Most callers use the result directly,
        // so the warning names the culprit if the test then crashes.
        T *found = popup->findChild<T *>(name);
        if (!found)
            qWarning("no child %s", qPrintable(name));
        return found;
    }
    // Looks for a label first and then for a button. A missing widget gives a marker text, so the
    // comparison fails with the name in its message where a null pointer would crash.
    QString text(const QString &name)
    {
        if (auto *label = popup->findChild<QLabel *>(name))
            return label->text();
        if (auto *button = popup->findChild<QAbstractButton *>(name))
            return button->text();
        return u"<missing %1>"_s.arg(name);
    }
    ServiceGridTile *tile(const QString &name) { return view().tile(name); }
    QuickHubRow *row(const QString &name) { return view().hubRow(name); }

    // Declared first and therefore destroyed last, since the gated manager and the popup hold
    // references into it.
    ServiceStack stack;
    std::shared_ptr<StartGate> gate;
    std::unique_ptr<ServiceManager> gated;
    std::unique_ptr<MenuBarPopup> popup;
    // Sections in the order they were asked for. Comparing the whole list also catches a control
    // that opens its section twice.
    QList<AppSection> opened;
    int quits = 0;
};

// Saves a picture for people to look at; the tests check only that the file could be written, not
// what it shows. The target directory is a string literal defined by the build, joined to the
// slash at compile time.
bool grabToBuildFolder(QWidget &widget, const QString &fileName)
{
    // Lay out what the last refresh changed (banners come and go) before the picture.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
    widget.repaint();
    return widget.grab().save(QStringLiteral(CALVORA_VIEW_GRAB_DIR "/") + fileName);
}

// A message whose read state is left at its default, which the panel is expected to count as
// unread. Each call makes a new id, so three calls count as three messages.
Email unreadEmail(int n)
{
    Email email;
    email.id = QUuid::createUuid();
    email.from = u"app@example.test"_s;
    email.to = {u"user@example.test"_s};
    email.subject = u"Message %1"_s.arg(n);
    email.body = u"Hello"_s;
    email.timestamp = QDateTime::currentDateTimeUtc();
    return email;
}

// The number serves as both the line and the value, which keeps the entries distinguishable. Ids
// are unique for the same reason.
DumpEntry dumpEntry(int n)
{
    return DumpEntry(QUuid::createUuid(), QDateTime::currentDateTimeUtc(), DumpCategory::dump,
                     u"/srv/app.php"_s, n, u"value %1"_s.arg(n), u"blog"_s);
}

// Sets only name and state, the two things the state rule is asked about; the other fields keep
// what make() gives them.
ServiceInfo row(const QString &name, ServiceState state)
{
    ServiceInfo info = ServiceInfo::make(name);
    info.state = state;
    return info;
}

} // namespace

class TstMenuBar : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs each slot with the one of the same name ending in _data and runs it once per
    // row. The slots run in the order declared here.
    void statusText_data();
    void statusText();
    void serviceStateRule_data();
    void serviceStateRule();
    void bannerTexts_data();
    void bannerTexts();
    void siteChangeTitle_data();
    void siteChangeTitle();
    void iconName_data();
    void iconName();
    void placement_data();
    void placement();

    // From here on each test builds its own Panel, and with it a fresh stack, so nothing carries
    // over between tests or between data rows.
    void stoppedPanelFollowsTheManagers();
    void defaultSettingsReadAsUsual();
    void failedStartShowsStoppedAndOffersStart();
    void provisioningPanel();
    void runningPanel();
    void phpTileNamesThePoolsThatAreDown();
    void siteChangeBannerAndDismiss_data();
    void siteChangeBannerAndDismiss();
    void viewReviewsSiteChanges();
    void everyControlOpensItsSection_data();
    void everyControlOpensItsSection();
    void quitCallsTheApplication();
    void hoverFollowsThePointer();
    void appearanceChangeRecolours();
    void restartSequence();
};

void TstMenuBar::statusText_data()
{
    // Provisioning beats everything else. After that only running has its own wording; stopped,
    // error and unknown share the "configured" texts. Zero sites gets a sentence without a number,
    // and one site takes the singular: 1 gives "1 site configured", 2 gives "2 sites configured".
    QTest::addColumn<bool>("provisioning");
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<int>("sites");
    QTest::addColumn<QString>("expected");
    QTest::newRow("provisioning wins")
        << true << ServiceState::running << 3 << u"Provisioning services..."_s;
    QTest::newRow("running, none")
        << false << ServiceState::running << 0 << u"All daemons active"_s;
    QTest::newRow("running, three")
        << false << ServiceState::running << 3 << u"3 Local Sites Linked"_s;
    QTest::newRow("running, one")
        << false << ServiceState::running << 1 << u"1 Local Site Linked"_s;
    QTest::newRow("stopped, one") << false << ServiceState::stopped << 1 << u"1 site configured"_s;
    QTest::newRow("stopped, none") << false << ServiceState::stopped << 0 << u"Services idle"_s;
    QTest::newRow("error, two") << false << ServiceState::error << 2 << u"2 sites configured"_s;
    QTest::newRow("unknown, none") << false << ServiceState::unknown << 0 << u"Services idle"_s;
}

void TstMenuBar::statusText()
{
    QFETCH(bool, provisioning);
    QFETCH(ServiceState, state);
    QFETCH(int, sites);
    QFETCH(QString, expected);
    QCOMPARE(MenuBarView::statusText(provisioning, state, sites), expected);
}

void TstMenuBar::serviceStateRule_data()
{
    // The rule under test: an error row counts only while the whole stack runs and otherwise reads
    // as stopped, so a stopped stack shows no red. A running row keeps its state even then, and a
    // name with no row reads as stopped.
    QTest::addColumn<ServiceState>("global");
    QTest::addColumn<QList<ServiceInfo>>("rows");
    QTest::addColumn<QString>("name");
    QTest::addColumn<ServiceState>("expected");
    const QList<ServiceInfo> nginxError = {row(u"Nginx"_s, ServiceState::error)};
    QTest::newRow("stack stopped hides an error")
        << ServiceState::stopped << nginxError << u"Nginx"_s << ServiceState::stopped;
    QTest::newRow("stack failed hides an error")
        << ServiceState::error << nginxError << u"Nginx"_s << ServiceState::stopped;
    QTest::newRow("stack running shows an error")
        << ServiceState::running << nginxError << u"Nginx"_s << ServiceState::error;
    QTest::newRow("running row while stopped stays running")
        << ServiceState::stopped
        << QList<ServiceInfo> {row(u"MailCatcher"_s, ServiceState::running)} << u"MailCatcher"_s
        << ServiceState::running;
    QTest::newRow("unknown row while running")
        << ServiceState::running
        << QList<ServiceInfo> {row(u"MailCatcher"_s, ServiceState::unknown)} << u"MailCatcher"_s
        << ServiceState::unknown;
    QTest::newRow("missing row") << ServiceState::running << nginxError << u"DumpServer"_s
                                 << ServiceState::stopped;
    // Two rows differ only in case and in state. The name asked for matches neither exactly, so
    // the expected running shows both that case is ignored and that the search ends at the first
    // hit.
    QTest::newRow("name matched without case, first row wins")
        << ServiceState::running
        << QList<ServiceInfo> {row(u"Dnsmasq"_s, ServiceState::running),
                               row(u"DNSMASQ"_s, ServiceState::error)}
        << u"DNSmasq"_s << ServiceState::running;
}

void TstMenuBar::serviceStateRule()
{
    QFETCH(ServiceState, global);
    QFETCH(QList<ServiceInfo>, rows);
    QFETCH(QString, name);
    QFETCH(ServiceState, expected);
    // The arguments are rows first and then the global state, the reverse of the table's columns.
    QCOMPARE(MenuBarView::serviceState(rows, global, name), expected);
}

void TstMenuBar::bannerTexts_data()
{
    // The text and the bar follow different rules. The text shows the true percentage, truncated,
    // while the bar never falls below 0.05 so that something is visible from the start: progress 0
    // reads "0%" beside a bar of 0.05.
    QTest::addColumn<double>("progress");
    QTest::addColumn<QString>("percent");
    QTest::addColumn<double>("bar");
    QTest::newRow("start shows a sliver") << 0.0 << u"0%"_s << 0.05;
    QTest::newRow("at the sliver") << 0.05 << u"5%"_s << 0.05;
    // 99.9 becomes "99%", so that "100%" appears only when the work is really done.
    QTest::newRow("truncated, not rounded") << 0.999 << u"99%"_s << 0.999;
    // In binary, 0.29 * 100 comes out slightly below 29, and plain truncation would show "28%".
    // The expected "29%" demands that such noise is absorbed without rounding 99.9 up.
    QTest::newRow("binary fraction below its decimal") << 0.29 << u"29%"_s << 0.29;
    QTest::newRow("done") << 1.0 << u"100%"_s << 1.0;
    // Every comparison with NaN is false, so a simple clamp could let it through, and converting
    // it to an integer is undefined. It has to read like progress 0.
    QTest::newRow("no number") << std::numeric_limits<double>::quiet_NaN() << u"0%"_s << 0.05;
}

void TstMenuBar::bannerTexts()
{
    QFETCH(double, progress);
    QFETCH(QString, percent);
    QFETCH(double, bar);
    QCOMPARE(MenuBarView::progressPercentText(progress), percent);
    QCOMPARE(MenuBarView::progressBarValue(progress), bar);
    // These two do not depend on the row: an empty status falls back to a general text, any other
    // is passed on unchanged.
    QCOMPARE(MenuBarView::downloadStatusText(QString()), u"Downloading Services..."_s);
    QCOMPARE(MenuBarView::downloadStatusText(u"Downloading nginx (40%)..."_s),
             u"Downloading nginx (40%)..."_s);
}

void TstMenuBar::siteChangeTitle_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("title");
    // Zero is a real case and not an error: the changes may be unseen while none is pending any
    // more, and the title then leaves the number out.
    QTest::newRow("scan completed since") << 0 << u"Site changes detected"_s;
    QTest::newRow("one") << 1 << u"1 new site change detected"_s;
    QTest::newRow("two") << 2 << u"2 site changes detected"_s;
}

void TstMenuBar::siteChangeTitle()
{
    QFETCH(int, count);
    QFETCH(QString, title);
    QCOMPARE(MenuBarView::siteChangeTitle(count), title);
}

void TstMenuBar::iconName_data()
{
    // Provisioning decides before the state is looked at, as in the status text. Of the states,
    // only running gets the filled icon; error and unknown look like stopped.
    QTest::addColumn<bool>("provisioning");
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<QString>("icon");
    QTest::newRow("start-up first")
        << true << ServiceState::running << u"arrow.triangle.2.circlepath"_s;
    QTest::newRow("start-up from stopped")
        << true << ServiceState::stopped << u"arrow.triangle.2.circlepath"_s;
    QTest::newRow("running") << false << ServiceState::running << u"mountain.2.fill"_s;
    QTest::newRow("stopped") << false << ServiceState::stopped << u"mountain.2"_s;
    QTest::newRow("error") << false << ServiceState::error << u"mountain.2"_s;
    QTest::newRow("unknown") << false << ServiceState::unknown << u"mountain.2"_s;
}

void TstMenuBar::iconName()
{
    QFETCH(bool, provisioning);
    QFETCH(ServiceState, state);
    QFETCH(QString, icon);
    QCOMPARE(menuBarIconName(provisioning, state), icon);
}

void TstMenuBar::placement_data()
{
    // Horizontally the popup is centred on the anchor and then pushed into the available area. For
    // the first row that is 900 + (24 - 360) / 2 = 732. At the right edge 1890 - 168 = 1722 would
    // end at 2082, so it moves back to 1920 - 360 = 1560; at the left edge 4 - 168 = -164 becomes
    // 0.
    QTest::addColumn<QRect>("anchor");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QPoint>("expected");
    const QRect screen(0, 24, 1920, 1056); // a top bar of 24 px
    QTest::newRow("top bar, centred below")
        << QRect(900, 0, 24, 24) << QSize(360, 500) << screen << QPoint(732, 24);
    QTest::newRow("top bar, right edge")
        << QRect(1890, 0, 24, 24) << QSize(360, 500) << screen << QPoint(1560, 24);
    QTest::newRow("top bar, left edge")
        << QRect(4, 0, 24, 24) << QSize(360, 500) << screen << QPoint(0, 24);
    // Below the anchor there is no room, so the popup sits on top of it: 1040 - 500 = 540.
    QTest::newRow("bottom panel, above") << QRect(1800, 1040, 24, 40) << QSize(360, 500)
                                         << QRect(0, 0, 1920, 1040) << QPoint(1560, 540);
    // At 2000 px the popup fits neither below nor above. The top edge wins, so the header stays
    // reachable and the overflow is at the bottom.
    QTest::newRow("taller than the screen keeps its top")
        << QRect(900, 0, 24, 24) << QSize(360, 2000) << screen << QPoint(732, 24);
    // The available area starts at x = 1920, so this row fails if the clamping assumes a screen
    // that begins at 0. Centred, 2900 - 168 = 2732 already fits.
    QTest::newRow("second screen") << QRect(2900, 0, 24, 24) << QSize(360, 500)
                                   << QRect(1920, 24, 1280, 1000) << QPoint(2732, 24);
}

void TstMenuBar::placement()
{
    QFETCH(QRect, anchor);
    QFETCH(QSize, size);
    QFETCH(QRect, available);
    QFETCH(QPoint, expected);
    const QPoint at = MenuBarPopup::placement(anchor, size, available);
    QCOMPARE(at, expected);
    // A popup taller than the area cannot lie inside it, so containment is asked only of sizes
    // that fit.
    if (size.height() <= available.height())
        QVERIFY(available.contains(QRect(at, size)));
}

void TstMenuBar::stoppedPanelFollowsTheManagers()
{
    // One of the folders can never be served: it counts as configured, not as active.
    Panel panel(true, {u"alpha"_s, u"beta"_s, u"my_app"_s});
    panel.start();
    // The scan runs in the background, so the site count must settle before any text is compared.
    QTRY_COMPARE_WITH_TIMEOUT(panel.stack.sites->sites().size(), 3, 20000);
    panel.show();
    const AppConfig config = panel.stack.config();
    const QString mailPort = QString::number(config.mailSmtpPort);
    const QString dumpPort = QString::number(panel.stack.dumpServer.port());
    // Guards the test itself: if the stack used the usual ports, a panel with hard-coded numbers
    // would pass as well.
    QVERIFY(config.mailSmtpPort != 1025 && config.nginxPort != 80);

    // The polled comparison waits for the refresh; the ones after it read the same settled panel
    // and need no wait.
    QTRY_COMPARE(panel.text(u"statusLine"_s), u"3 sites configured"_s);
    QCOMPARE(panel.text(u"stateBadgeText"_s), u"Stopped"_s);
    auto *toggle = panel.child<QAbstractButton>(u"toggleButton"_s);
    QCOMPARE(toggle->text(), u"Start All"_s);
    QCOMPARE(toggle->property("accent").toString(), u"green"_s);
    QVERIFY(toggle->isEnabled());
    QVERIFY(panel.child<QAbstractButton>(u"restartButton"_s)->isEnabled());
    QVERIFY(!panel.child(u"downloadBanner"_s)->isVisible());
    QVERIFY(!panel.child(u"siteChangeBanner"_s)->isVisible());
    QCOMPARE(menuBarIconName(panel.manager()), u"mountain.2"_s);

    // The tiles in grid order, with the ports actually configured.
    const QList<std::pair<QString, QString>> tiles = {
        {u"tile_nginx"_s, u"Port "_s + QString::number(config.nginxPort)},
        {u"tile_phpFpm"_s, u"v8.2 Sock"_s},
        {u"tile_dnsmasq"_s, u"Port "_s + QString::number(panel.stack.dnsmasq.port())},
        {u"tile_database"_s, u"Port 3306"_s},
        {u"tile_mailCatcher"_s, u"Port "_s + mailPort},
        {u"tile_dumpServer"_s, u"Port "_s + dumpPort},
    };
    for (const auto &[name, detail] : tiles) {
        QCOMPARE(panel.tile(name)->detail(), detail);
        QCOMPARE(panel.tile(name)->state(), ServiceState::stopped);
    }
    // Listed and servable, but nothing answers while the stack is stopped.
    QCOMPARE(panel.row(u"hub_sites"_s)->subtitle(), u"0 Sites Active"_s);
    // Nor does either catcher listen.
    QCOMPARE(panel.row(u"hub_mailbox"_s)->subtitle(), u"SMTP Stopped (:"_s + mailPort + u')');
    QVERIFY(!panel.row(u"hub_mailbox"_s)->isBadgeShown());
    QCOMPARE(panel.row(u"hub_dumps"_s)->subtitle(), u"Not Listening on "_s + dumpPort);
    QVERIFY(!panel.row(u"hub_dumps"_s)->isBadgeShown());
    QCOMPARE(panel.row(u"hub_inspector"_s)->subtitle(), u"Live Traffic Monitor"_s);
    QCOMPARE(panel.row(u"hub_tinker"_s)->subtitle(), u"Interactive Shell"_s);

    // Mail, dumps and databases arrive while the panel is open.
    for (int i = 0; i < 3; ++i)
        panel.stack.mailStore.add(unreadEmail(i));
    for (int i = 0; i < 12; ++i)
        panel.stack.dumpServer.append(dumpEntry(i));
    // Set before the wait below on purpose. The database tile already read "Port 3306" and
    // stopped, so checking it before events have run would prove nothing about redis.
    panel.stack.databases.setRunning(DatabaseKind::redis, true);
    QuickHubRow *mailbox = panel.row(u"hub_mailbox"_s);
    QTRY_COMPARE(mailbox->subtitle(), u"3 Unread"_s);
    // Redis beside no SQL server: the database tile does not take its port.
    QCOMPARE(panel.tile(u"tile_database"_s)->detail(), u"Port 3306"_s);
    QCOMPARE(panel.tile(u"tile_database"_s)->state(), ServiceState::stopped);
    panel.stack.databases.setRunning(DatabaseKind::postgresql, true);
    // With PostgreSQL running, the tile switches from the default 3306 to that server's port,
    // although redis is running too.
    QTRY_COMPARE(panel.tile(u"tile_database"_s)->detail(), u"Port 5432"_s);
    QVERIFY(mailbox->isBadgeShown());
    QCOMPARE(mailbox->badgeText(), u"3"_s);
    QCOMPARE(mailbox->badgeColor(),
             MenuBarStyle::tint(MenuBarStyle::Tint::blue, mailbox->palette()));
    // An unread or captured count replaces the port text in the row's subtitle and appears again
    // in the badge.
    QuickHubRow *dumps = panel.row(u"hub_dumps"_s);
    QCOMPARE(dumps->subtitle(), u"12 Captured"_s);
    QCOMPARE(dumps->badgeText(), u"12"_s);
    QCOMPARE(dumps->badgeColor(), MenuBarStyle::tint(MenuBarStyle::Tint::purple, dumps->palette()));
    QCOMPARE(panel.tile(u"tile_database"_s)->detail(), u"Port 5432"_s);
    QCOMPARE(panel.tile(u"tile_database"_s)->state(), ServiceState::running);
    QCOMPARE(panel.tile(u"tile_database"_s)->dotColor(),
             MenuBarStyle::tint(MenuBarStyle::Tint::green, panel.view().palette()));

    // Read and gone again.
    panel.stack.mailStore.markAllRead();
    panel.stack.dumpServer.clear();
    panel.stack.databases.setRunning(DatabaseKind::redis, false);
    panel.stack.databases.setRunning(DatabaseKind::postgresql, false);
    // Once the badge is gone, the rows must fall back to the port texts from the start of the
    // test, not to a count of zero.
    QTRY_VERIFY(!mailbox->isBadgeShown());
    QCOMPARE(dumps->subtitle(), u"Not Listening on "_s + dumpPort);
    QVERIFY(!dumps->isBadgeShown());
    QCOMPARE(panel.tile(u"tile_database"_s)->detail(), u"Port 3306"_s);
    QCOMPARE(panel.tile(u"tile_database"_s)->state(), ServiceState::stopped);
}

// The popup is never shown here, so this also covers that the texts follow the settings while it
// is hidden.
void TstMenuBar::defaultSettingsReadAsUsual()
{
    Panel panel;
    panel.start();
    AppConfig config = panel.stack.config();
    config.nginxPort = 80;
    config.mailSmtpPort = 1025;
    config.defaultPhpVersion = PhpVersion(8, 4);
    panel.stack.setConfig(config);
    panel.stack.dnsmasq.setPort(53535);
    // Polled first because this text differs from the stack's initial "v8.2 Sock" and so shows
    // that the new settings have arrived.
    QTRY_COMPARE(panel.tile(u"tile_phpFpm"_s)->detail(), u"v8.4 Sock"_s);
    QCOMPARE(panel.tile(u"tile_nginx"_s)->detail(), u"Port 80"_s);
    QCOMPARE(panel.tile(u"tile_dnsmasq"_s)->detail(), u"Port 53535"_s);
    QCOMPARE(panel.tile(u"tile_mailCatcher"_s)->detail(), u"Port 1025"_s);
    QCOMPARE(panel.tile(u"tile_dumpServer"_s)->detail(), u"Port 9912"_s);
    QCOMPARE(panel.row(u"hub_mailbox"_s)->subtitle(), u"SMTP Stopped (:1025)"_s);
    QCOMPARE(panel.row(u"hub_dumps"_s)->subtitle(), u"Not Listening on 9912"_s);
    QCOMPARE(panel.row(u"hub_sites"_s)->subtitle(), u"0 Sites Active"_s);

    // A minor version of two digits: treated as a decimal number, 8.10 would collapse into 8.1.
    config.defaultPhpVersion = PhpVersion(8, 10);
    panel.stack.setConfig(config);
    QTRY_COMPARE(panel.tile(u"tile_phpFpm"_s)->detail(), u"v8.10 Sock"_s);
}

void TstMenuBar::failedStartShowsStoppedAndOffersStart()
{
    // Without the system's programs the core components are missing and cannot be fetched.
    Panel panel(false);
    panel.start();
    panel.show();
    // A true result does not mean the services run: the start fails here, and the outcome is read
    // from the global state.
    QVERIFY(panel.stack.startStack());
    ServiceManager &manager = panel.manager();
    QCOMPARE(manager.globalState(), ServiceState::error);
    QTRY_COMPARE(panel.text(u"statusLine"_s), u"Services idle"_s);
    QCOMPARE(panel.text(u"stateBadgeText"_s), u"Stopped"_s);
    auto *toggle = panel.child<QAbstractButton>(u"toggleButton"_s);
    QCOMPARE(toggle->text(), u"Start All"_s);
    QCOMPARE(toggle->property("accent").toString(), u"green"_s);
    QVERIFY(toggle->isEnabled());
    QCOMPARE(menuBarIconName(manager), u"mountain.2"_s);

    // An error row of a stack that is not running shows grey.
    manager.updateService(ServiceManager::nginxName, ServiceState::error, u"down"_s);
    QTRY_COMPARE(panel.tile(u"tile_nginx"_s)->state(), ServiceState::stopped);
    // Grey is the palette's secondary colour at 40 percent opacity, the same shade an unknown row
    // gets in a running stack.
    QCOMPARE(panel.tile(u"tile_nginx"_s)->dotColor(),
             SystemColors::withOpacity(SystemColors::secondary(panel.view().palette()), 0.4));

    // The button starts again.
    QSignalSpy starts(&manager, &ServiceManager::startRequested);
    QTest::mouseClick(toggle, Qt::LeftButton);
    QCOMPARE(starts.size(), 1);
    // Lets the second attempt finish before the panel goes, so that no start-up is under way
    // during the teardown.
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isProvisioning(), 60000);
}

void TstMenuBar::provisioningPanel()
{
    Panel panel;
    panel.start(true);
    panel.show();
    ServiceManager &manager = panel.manager();
    // With the gate closed this start-up cannot get past its port check, so everything below sees
    // a steady picture and not a moment that may already be over.
    manager.startAll();
    QVERIFY(manager.isProvisioning());
    QTRY_COMPARE(panel.text(u"statusLine"_s), u"Provisioning services..."_s);
    auto *toggle = panel.child<QAbstractButton>(u"toggleButton"_s);
    QCOMPARE(toggle->text(), u"Working..."_s);
    QVERIFY(panel.child(u"spinner"_s)->isVisible());
    QVERIFY(!toggle->isEnabled());
    QVERIFY(!panel.child<QAbstractButton>(u"restartButton"_s)->isEnabled());
    QVERIFY(panel.child(u"downloadBanner"_s)->isVisible());
    QCOMPARE(panel.text(u"downloadStatus"_s), manager.provisioningStatus());
    QVERIFY(!manager.provisioningStatus().isEmpty());
    QCOMPARE(panel.text(u"downloadPercent"_s),
             MenuBarView::progressPercentText(manager.provisioningProgress()));
    auto *bar = panel.child<QProgressBar>(u"downloadProgress"_s);
    // The bar counts in thousandths, so the minimum of 0.05 appears as 50. That is where the lower
    // bound in the next check comes from.
    QCOMPARE(
        bar->value(),
        int(std::lround(MenuBarView::progressBarValue(manager.provisioningProgress()) * 1000)));
    QVERIFY(bar->value() >= 50);
    QCOMPARE(menuBarIconName(manager), u"arrow.triangle.2.circlepath"_s);
    QVERIFY(grabToBuildFolder(*panel.popup, u"menubar-provisioning.png"_s));

    // The stop ends the start-up; the banner goes and the buttons come back.
    manager.stopAll();
    QTRY_VERIFY(!panel.child(u"downloadBanner"_s)->isVisible());
    QVERIFY(toggle->isEnabled());
    QCOMPARE(toggle->text(), u"Start All"_s);
}

void TstMenuBar::runningPanel()
{
    Panel panel(true, {u"alpha"_s, u"beta"_s, u"gamma"_s});
    panel.start();
    ServiceManager &manager = panel.manager();
    // No health pass may repair the rows this test marks.
    manager.setHealthInterval(std::chrono::hours(1));
    QTRY_COMPARE_WITH_TIMEOUT(panel.stack.sites->sites().size(), 3, 20000);
    QVERIFY(panel.stack.startStack());
    QCOMPARE(manager.globalState(), ServiceState::running);
    panel.show();

    QTRY_COMPARE(panel.text(u"stateBadgeText"_s), u"Running"_s);
    QCOMPARE(panel.text(u"statusLine"_s), u"3 Local Sites Linked"_s);
    auto *toggle = panel.child<QAbstractButton>(u"toggleButton"_s);
    QCOMPARE(toggle->text(), u"Stop All"_s);
    QCOMPARE(toggle->property("accent").toString(), u"red"_s);
    QCOMPARE(menuBarIconName(manager), u"mountain.2.fill"_s);
    // The database tile is left out: it follows the database manager, where this test has set
    // nothing running.
    for (const QString &name : {u"tile_nginx"_s, u"tile_phpFpm"_s, u"tile_dnsmasq"_s,
                                u"tile_mailCatcher"_s, u"tile_dumpServer"_s})
        QCOMPARE(panel.tile(name)->state(), ServiceState::running);
    QCOMPARE(panel.row(u"hub_sites"_s)->subtitle(), u"3 Sites Active"_s);
    const QString mailPort = QString::number(panel.stack.config().mailSmtpPort);
    const QString dumpPort = QString::number(panel.stack.dumpServer.port());
    QCOMPARE(panel.row(u"hub_mailbox"_s)->subtitle(), u"SMTP Active (:"_s + mailPort + u')');
    QCOMPARE(panel.row(u"hub_dumps"_s)->subtitle(), u"Listening on "_s + dumpPort);
    QVERIFY(grabToBuildFolder(*panel.popup, u"menubar-running.png"_s));

    // While the stack runs, a failed row shows red and an unknown one grey.
    manager.updateService(ServiceManager::nginxName, ServiceState::error, u"down"_s);
    // Unlike an error in a stopped stack, unknown is kept as its own state here; only the dot's
    // colour is the same as for stopped.
    manager.updateService(ServiceManager::mailCatcherName, ServiceState::unknown);
    const QPalette pal = panel.view().palette();
    QTRY_COMPARE(panel.tile(u"tile_nginx"_s)->state(), ServiceState::error);
    QCOMPARE(panel.tile(u"tile_nginx"_s)->dotColor(),
             MenuBarStyle::tint(MenuBarStyle::Tint::red, pal));
    QCOMPARE(panel.tile(u"tile_mailCatcher"_s)->state(), ServiceState::unknown);
    QCOMPARE(panel.tile(u"tile_mailCatcher"_s)->dotColor(),
             SystemColors::withOpacity(SystemColors::secondary(pal), 0.4));
    // Without nginx no site answers: the header does not read "Running".
    QTRY_COMPARE(panel.text(u"stateBadgeText"_s), u"Nginx Down"_s);

    // The button stops the stack.
    QTest::mouseClick(toggle, Qt::LeftButton);
    // Compared without waiting because the stop takes effect within the click. The widgets follow
    // through the event loop, so the badge is polled.
    QCOMPARE(manager.globalState(), ServiceState::stopped);
    QTRY_COMPARE(panel.text(u"stateBadgeText"_s), u"Stopped"_s);
    QCOMPARE(toggle->text(), u"Start All"_s);
    QCOMPARE(panel.text(u"statusLine"_s), u"3 sites configured"_s);
    QCOMPARE(panel.row(u"hub_sites"_s)->subtitle(), u"0 Sites Active"_s);
    // The catchers stopped with the rest: their rows no longer promise a port.
    QCOMPARE(panel.row(u"hub_mailbox"_s)->subtitle(), u"SMTP Stopped (:"_s + mailPort + u')');
    QCOMPARE(panel.row(u"hub_dumps"_s)->subtitle(), u"Not Listening on "_s + dumpPort);
}

void TstMenuBar::phpTileNamesThePoolsThatAreDown()
{
    Panel panel;
    // The broken version is installed and entered in the settings before the start, so the
    // start-up itself meets one pool that works and one that does not.
    panel.stack.installBrokenPhp(PhpVersion(8, 4));
    AppConfig config = panel.stack.config();
    config.phpVersions = {PhpVersion(8, 2), PhpVersion(8, 4)};
    panel.stack.setConfig(config);
    panel.start();
    ServiceManager &manager = panel.manager();
    manager.setHealthInterval(std::chrono::hours(1));
    QVERIFY(panel.stack.startStack());
    panel.show();
    // 8.2 serves while 8.4 can never start: the tile says which one is down, not that PHP-FPM is.
    QCOMPARE(manager.service(ServiceManager::phpFpmName)->state, ServiceState::error);
    QTRY_COMPARE(panel.tile(u"tile_phpFpm"_s)->detail(), u"PHP 8.4 stopped"_s);
    // The tiles read stopped until the stack as a whole is seen running, which the panel may
    // hear of after the table's row.
    QTRY_COMPARE(panel.tile(u"tile_phpFpm"_s)->state(), ServiceState::error);

    // Every pool down is PHP-FPM down, under the default version's socket.
    panel.stack.fpm.stopEveryPool();
    manager.updateService(ServiceManager::phpFpmName, ServiceState::error,
                          u"Not running: 8.2, 8.4"_s);
    // Naming single versions helps only while others still serve. With all of them down the detail
    // returns to the socket text and the state alone carries the failure.
    QTRY_COMPARE(panel.tile(u"tile_phpFpm"_s)->detail(),
                 u"v"_s + config.defaultPhpVersion.toString() + u" Sock"_s);
}

void TstMenuBar::siteChangeBannerAndDismiss_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("title");
    // The banner depends on the unseen flag and not on the count, so it has to appear even with
    // zero pending.
    QTest::newRow("none pending") << 0 << u"Site changes detected"_s;
    QTest::newRow("one") << 1 << u"1 new site change detected"_s;
    QTest::newRow("two") << 2 << u"2 site changes detected"_s;
}

void TstMenuBar::siteChangeBannerAndDismiss()
{
    QFETCH(int, count);
    QFETCH(QString, title);
    Panel panel;
    panel.start();
    panel.show();
    SiteManager &sites = *panel.stack.sites;
    sites.setHasUnseenChanges(true);
    sites.setPendingChangeCount(count);
    QTRY_VERIFY(panel.child(u"siteChangeBanner"_s)->isVisible());
    QCOMPARE(panel.text(u"siteChangeTitle"_s), title);

    QTest::mouseClick(panel.child<QAbstractButton>(u"dismissSiteChanges"_s), Qt::LeftButton);
    // Dismissing clears the flag and the count within the click; only the banner's disappearance
    // needs the event loop.
    QVERIFY(!sites.hasUnseenChanges());
    QCOMPARE(sites.pendingChangeCount(), 0);
    QTRY_VERIFY(!panel.child(u"siteChangeBanner"_s)->isVisible());
    // Dismissing is not reviewing: no section opens and the popup stays where it is.
    QVERIFY(panel.opened.isEmpty());
    QVERIFY(panel.popup->isVisible());
}

void TstMenuBar::viewReviewsSiteChanges()
{
    Panel panel;
    panel.start();
    panel.show();
    SiteManager &sites = *panel.stack.sites;
    // The scan from the start-up must be over first. Otherwise its end would be counted by the spy
    // below and mistaken for part of the rescan.
    QTRY_VERIFY(!sites.isScanning());
    sites.setHasUnseenChanges(true);
    sites.setPendingChangeCount(2);
    QTRY_VERIFY(panel.child(u"siteChangeBanner"_s)->isVisible());
    QSignalSpy scans(&sites, &SiteManager::isScanningChanged);

    QTest::mouseClick(panel.child<QAbstractButton>(u"viewSiteChanges"_s), Qt::LeftButton);
    // All of it before the rescan has ended.
    QVERIFY(!sites.hasUnseenChanges());
    QCOMPARE(sites.pendingChangeCount(), 0);
    QCOMPARE(panel.opened, QList<AppSection> {AppSection::sites});
    QVERIFY(!panel.popup->isVisible());
    // The rescan began within the action and ends on its own.
    QVERIFY(!scans.isEmpty());
    QTRY_VERIFY_WITH_TIMEOUT(!sites.isScanning(), 20000);
    // One change for the beginning and one for the end. More are allowed, because another scan may
    // follow.
    QVERIFY(scans.size() >= 2);
}

void TstMenuBar::everyControlOpensItsSection_data()
{
    // Several controls share a section: the web server, PHP-FPM and DNS tiles lead to the
    // services, while the mail and dump tiles lead to the same place as their hub rows. The window
    // button has no section of its own and opens the sites.
    QTest::addColumn<QString>("control");
    QTest::addColumn<AppSection>("section");
    QTest::newRow("Manage") << u"manageServices"_s << AppSection::services;
    QTest::newRow("Nginx") << u"tile_nginx"_s << AppSection::services;
    QTest::newRow("PHP-FPM") << u"tile_phpFpm"_s << AppSection::services;
    QTest::newRow("DNSmasq") << u"tile_dnsmasq"_s << AppSection::services;
    QTest::newRow("databases") << u"tile_database"_s << AppSection::databases;
    QTest::newRow("MailCatcher") << u"tile_mailCatcher"_s << AppSection::mailbox;
    QTest::newRow("DumpServer") << u"tile_dumpServer"_s << AppSection::dumps;
    QTest::newRow("Sites hub") << u"hub_sites"_s << AppSection::sites;
    QTest::newRow("Mailbox hub") << u"hub_mailbox"_s << AppSection::mailbox;
    QTest::newRow("Dump hub") << u"hub_dumps"_s << AppSection::dumps;
    QTest::newRow("Inspector hub") << u"hub_inspector"_s << AppSection::inspector;
    QTest::newRow("Tinker hub") << u"hub_tinker"_s << AppSection::tinker;
    QTest::newRow("Open window") << u"openWindowButton"_s << AppSection::sites;
    QTest::newRow("Settings") << u"settingsButton"_s << AppSection::general;
}

void TstMenuBar::everyControlOpensItsSection()
{
    QFETCH(QString, control);
    QFETCH(AppSection, section);
    Panel panel;
    panel.start();
    panel.show();
    QVERIFY(panel.popup->isVisible());
    auto *button = panel.child<QAbstractButton>(control);
    QVERIFY(button);
    // Off the texts: the space before the dot or the chevron answers as well.
    const QPoint spot(button->width() - 24, button->height() / 2);
    QTest::mouseClick(button, Qt::LeftButton, {}, spot);
    QCOMPARE(panel.opened, QList<AppSection> {section});
    // Every control that leads to the main window also closes the popup.
    QVERIFY(!panel.popup->isVisible());
    QCOMPARE(panel.quits, 0);
}

void TstMenuBar::quitCallsTheApplication()
{
    Panel panel;
    panel.start();
    panel.show();
    auto *quit = panel.child<QAbstractButton>(u"quitButton"_s);
    QCOMPARE(quit->toolTip(), u"Quit Calvora (Ctrl+Q)"_s);
    QCOMPARE(panel.child<QAbstractButton>(u"settingsButton"_s)->toolTip(),
             u"Open Preferences (Ctrl+,)"_s);
    QTest::mouseClick(quit, Qt::LeftButton);
    QCOMPARE(panel.quits, 1);
    QVERIFY(panel.opened.isEmpty());
    // Quitting stops nothing itself.
    QVERIFY(panel.manager().manuallyStoppedServices().isEmpty());
}

void TstMenuBar::hoverFollowsThePointer()
{
    Panel panel;
    panel.start();
    panel.show();
    // One of each kind. The two classes share no hover method through the button type, so the
    // lambda below has to tell them apart.
    const QList<QAbstractButton *> targets
        = {panel.tile(u"tile_nginx"_s), panel.row(u"hub_mailbox"_s)};
    for (QAbstractButton *target : targets) {
        const auto hovering = [target] {
            if (auto *tile = qobject_cast<ServiceGridTile *>(target))
                return tile->isHovering();
            // The unchecked cast holds only while the list contains nothing but tiles and hub
            // rows; another kind of button needs its own branch.
            return static_cast<QuickHubRow *>(target)->isHovering();
        };
        QVERIFY(!hovering());
        // The events are sent straight to the widget, so the result does not depend on where the
        // real pointer is or on the window having focus. The three positions are local, scene and
        // global.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), target->mapToGlobal(QPointF(5, 5)));
        QCoreApplication::sendEvent(target, &enter);
        QVERIFY(hovering());
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(target, &leave);
        QVERIFY(!hovering());
    }
}

void TstMenuBar::appearanceChangeRecolours()
{
    Panel panel;
    panel.start();
    panel.show();
    panel.stack.mailStore.add(unreadEmail(1));
    QuickHubRow *mailbox = panel.row(u"hub_mailbox"_s);
    QTRY_VERIFY(mailbox->isBadgeShown());

    QPalette dark = panel.popup->palette();
    dark.setColor(QPalette::Window, QColor(30, 30, 30));
    dark.setColor(QPalette::WindowText, QColor(230, 230, 230));
    dark.setColor(QPalette::Base, QColor(40, 40, 40));
    dark.setColor(QPalette::Text, QColor(230, 230, 230));
    // Two checks on the test's own data: the palette must count as dark, and its green must differ
    // from the present one. Otherwise the colour comparisons below would pass with no recolouring
    // at all.
    QVERIFY(SystemColors::isDark(dark));
    QVERIFY(MenuBarStyle::tint(MenuBarStyle::Tint::green, dark)
            != MenuBarStyle::tint(MenuBarStyle::Tint::green, panel.view().palette()));
    panel.popup->setPalette(dark);
    // Taken from the view after the change, which also relies on the popup's palette reaching its
    // child.
    const QPalette now = panel.view().palette();
    QCOMPARE(panel.tile(u"tile_nginx"_s)->iconColor(),
             MenuBarStyle::tint(MenuBarStyle::Tint::green, now));
    QCOMPARE(panel.row(u"hub_dumps"_s)->iconColor(),
             MenuBarStyle::tint(MenuBarStyle::Tint::purple, now));
    QTRY_COMPARE(mailbox->badgeColor(), MenuBarStyle::tint(MenuBarStyle::Tint::blue, now));
    QVERIFY(grabToBuildFolder(*panel.popup, u"menubar-dark.png"_s));
}

void TstMenuBar::restartSequence()
{
    Panel panel;
    // The gate keeps the start-up from ending by itself, so the end of the restart phase and the
    // end of provisioning can be told apart.
    panel.start(true);
    panel.show();
    ServiceManager &manager = panel.manager();
    MenuBarView &view = panel.view();
    auto *restart = panel.child<QAbstractButton>(u"restartButton"_s);
    auto *toggle = panel.child<QAbstractButton>(u"toggleButton"_s);
    QSignalSpy starts(&manager, &ServiceManager::startRequested);
    QSignalSpy restarting(&view, &MenuBarView::isRestartingChanged);
    // Counts the stops through the system log, which keeps one entry for each.
    const auto stops = [&manager] {
        return manager.serviceLog(ServiceManager::systemLogName).count(u"Stopping Calvora..."_s);
    };

    // Started before the click, so the measured time covers the whole pause between the stop and
    // the start.
    QElapsedTimer clock;
    clock.start();
    QTest::mouseClick(restart, Qt::LeftButton);
    // At once: stopped, both buttons off, the arrow turning, the label still from the state.
    QCOMPARE(stops(), 1);
    QVERIFY(view.isRestarting());
    QCOMPARE(restarting.size(), 1);
    QVERIFY(!restart->isEnabled());
    QVERIFY(!toggle->isEnabled());
    QVERIFY(restart->property("spinning").toBool());
    QCOMPARE(toggle->text(), u"Start All"_s);
    QCOMPARE(starts.size(), 0);

    // A second press meanwhile does nothing.
    view.restartAllServices();
    QCOMPARE(stops(), 1);

    QTRY_COMPARE_WITH_TIMEOUT(starts.size(), 1, 10000);
    const qint64 startedAt = clock.elapsed();
    // The stack must stay down for at least 700 ms before the start is requested. The 10 second
    // wait above is the only upper limit.
    QVERIFY2(startedAt >= 700, qPrintable(QString::number(startedAt)));
    QVERIFY(view.isRestarting());
    QVERIFY(manager.isProvisioning());
    QTRY_COMPARE(toggle->text(), u"Working..."_s);

    QTRY_VERIFY_WITH_TIMEOUT(!view.isRestarting(), 10000);
    // The restarting state outlasts the start request by at least another second, which keeps the
    // arrow turning long enough to be seen.
    QVERIFY2(clock.elapsed() - startedAt >= 1000, qPrintable(QString::number(clock.elapsed())));
    // Once on and once off; the ignored second press must not have added a change.
    QCOMPARE(restarting.size(), 2);
    QVERIFY(!restart->property("spinning").toBool());
    // The start-up still runs, so the buttons stay off until it ends.
    QVERIFY(!restart->isEnabled());
    QVERIFY(!toggle->isEnabled());
    // Ends the held start-up, the last thing keeping the buttons off. The final count shows that
    // this stop did not set off another start.
    manager.stopAll();
    QTRY_VERIFY(restart->isEnabled());
    QVERIFY(toggle->isEnabled());
    QCOMPARE(starts.size(), 1);
}

// Supplies main() with the application object that widgets need. The generated moc source is
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_MAIN(TstMenuBar)
#include "tst_menubar.moc"
