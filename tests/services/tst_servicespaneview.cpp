// SPDX-License-Identifier: GPL-3.0-or-later
// The services monitor against a real orchestrator: rows follow the table, controls call the
// orchestrator, the pools are real php-fpm masters on a temporary folder.
#include "servicestack.h"
#include "viewtesthelpers.h"

#include "core/appappearance.h"
#include "core/filelogger.h"
#include "core/livelog.h"
#include "services/views/loglinesmodel.h"
#include "services/views/servicespaneview.h"
#include "ui/appearance.h"
#include "layoutaudit.h"
#include "waiting.h"

#include <QAbstractItemModelTester>
#include <QCheckBox>
#include <QComboBox>
#include <QListView>
#include <QScrollBar>
#include <QtTest>

using namespace Qt::StringLiterals;

// The tests share one order: build a ServiceStack, change its configuration if needed, call
// start(), then create the pane. The pane is a local declared after the stack, so it is destroyed
// first, while the manager and pools it was given still exist. Widgets are found by object name,
// so renaming one in the pane breaks the lookups here.
class TstServicesPaneView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rowsFollowTheTable_data();
    void rowsFollowTheTable();
    void portCellsFollowTheSettings();
    void restartCountShownFromOne();
    void startAndStopCallTheManager();
    void autoRestartSwitchRunsNoPass();
    void restartAll();
    void nginxReloadWarning();
    void routingBannerAndRepair();
    void aRefusedRepairAnswersInTheWindow();
    void resolverBannerFollowsTheSystem();
    void poolHeaderAndDefaultBadge_data();
    void poolHeaderAndDefaultBadge();
    void poolActions();
    void recoveryLogSelector();
    void liveLogFollowsAndClears();
    void grab();

private:
    // Returns a pane without a parent, so the caller owns it; each test puts it into a unique_ptr
    // at once. The stack's manager pointer is dereferenced here, which is why start() comes first
    // in each test.
    static ServicesPaneView *makePane(ServiceStack &stack)
    {
        return new ServicesPaneView(*stack.manager, stack.nginx, stack.fpm, stack.app.store());
    }
    // Looks a row up by its object name, the prefix followed by the service name exactly as
    // ServiceManager spells it.
    static QWidget *row(ServicesPaneView &pane, const QString &name)
    {
        return childNamed<QWidget>(&pane, u"serviceRow_"_s + name);
    }
};

// Qt Test runs this before each test function and each data row. LiveLog is shared by the whole
// process, so lines of an earlier test would otherwise show up in the next. The order matters:
// flush first, let the event loop deliver what is still pending, and clear last, or late lines
// would land in the emptied log.
void TstServicesPaneView::init()
{
    FileLogger::shared().flush();
    QCoreApplication::processEvents();
    LiveLog::shared().clear();
}

// One row per state. Running is the odd one out: it alone offers Stop and has a button that is not
// prominent, while the other three offer a prominent Start. The values must follow the order of
// the columns, and the column names must match the QFETCH names in the test.
void TstServicesPaneView::rowsFollowTheTable_data()
{
    QTest::addColumn<ServiceState>("state");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("prominent");
    QTest::newRow("running") << ServiceState::running << u"Running"_s << u"Stop"_s << false;
    QTest::newRow("stopped") << ServiceState::stopped << u"Stopped"_s << u"Start"_s << true;
    QTest::newRow("error") << ServiceState::error << u"Error"_s << u"Start"_s << true;
    QTest::newRow("unknown") << ServiceState::unknown << u"Unknown"_s << u"Start"_s << true;
}

// Changes one service and then compares all rows, so an update that leaks into a neighbour fails
// as surely as one that gets lost. The second half puts the same state on the first row and
// measures its contrast in both colour schemes.
void TstServicesPaneView::rowsFollowTheTable()
{
    QFETCH(ServiceState, state);
    QFETCH(QString, status);
    QFETCH(QString, action);
    QFETCH(bool, prominent);

    ServiceStack stack;
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    // Every row starts as Unknown; the change reaches only the row it names.
    for (const QString &name : ServiceManager::serviceNames())
        QCOMPARE(labelText(row(*pane, name), u"status"_s), u"Unknown"_s);
    // The mail catcher sits in the middle of the table, so there are untouched rows both above and
    // below the changed one.
    const QString changed = ServiceManager::mailCatcherName;
    manager.updateService(changed, state, u"why"_s);
    for (const QString &name : ServiceManager::serviceNames()) {
        QWidget *r = row(*pane, name);
        auto *button = childNamed<QPushButton>(r, u"action"_s);
        QVERIFY(button);
        if (name == changed) {
            QCOMPARE(labelText(r, u"status"_s), status);
            // The message says why a service is not running; a running one needs no reason.
            const auto *statusLabel = childNamed<QLabel>(r, u"status"_s);
            const QString why = state == ServiceState::running ? QString() : u"why"_s;
            QCOMPARE(statusLabel->toolTip(), why);
            QCOMPARE(statusLabel->accessibleDescription(), why);
            QCOMPARE(button->text(), action);
            // The look of the button hangs on a dynamic property, which is read by name; a
            // property that was not set reads as false.
            QCOMPARE(button->property("prominent").toBool(), prominent);
        } else {
            QCOMPARE(labelText(r, u"status"_s), u"Unknown"_s);
            QCOMPARE(button->text(), u"Start"_s);
        }
    }
    // The state's word reads on the pane in either scheme, "Stopped" as much as the others (on
    // the first row, which shows whole).
    const QString first = ServiceManager::serviceNames().constFirst();
    manager.updateService(first, state, u"why"_s);
    // The contrast check looks at the pane as it is drawn, so the window has to be exposed first.
    pane->show();
    QVERIFY(QTest::qWaitForWindowExposed(pane.get()));
    // The scheme belongs to the whole application. The guard puts light back on every way out,
    // also when a failed check returns early in the dark round, so later tests do not inherit
    // dark.
    const auto light = qScopeGuard([] { Appearance::apply(AppAppearance::light); });
    for (const AppAppearance scheme : {AppAppearance::light, AppAppearance::dark}) {
        Appearance::apply(scheme);
        // Lets the pending style and paint events of the new scheme run before the colours are
        // measured.
        QCoreApplication::processEvents();
        QList<LayoutAudit::Problem> unreadable;
        // The audit covers the whole pane, but this test answers for one row, so problems are kept
        // only if their widget text names that row.
        for (const LayoutAudit::Problem &problem : LayoutAudit::checkContrast(pane.get())) {
            if (problem.widget.contains(u"serviceRow_"_s + first))
                unreadable << problem;
        }
        QVERIFY2(unreadable.isEmpty(), qPrintable(LayoutAudit::describe(unreadable)));
    }
}

// Checks the port column twice: once for a pane built after the ports were set, and once for the
// same pane after the settings changed under it. The second part shows that the pane follows
// refreshServicePorts() without being rebuilt.
void TstServicesPaneView::portCellsFollowTheSettings()
{
    ServiceStack stack;
    // This is a copy; edits to it reach the stack through setConfig() and not before.
    AppConfig config = stack.config();
    config.nginxPort = 80;
    config.mailSmtpPort = 1025;
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    manager.refreshServicePorts();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    // dnsmasq answers on a port, the pools on sockets.
    const QStringList defaults
        = {u"80"_s,   QString::number(stack.dnsmasq.port()), u"Socket"_s, u"1025"_s,
           u"9912"_s, QString::number(stack.webhooks.port())};
    for (qsizetype i = 0; i < defaults.size(); ++i)
        QCOMPARE(labelText(row(*pane, ServiceManager::serviceNames().at(i)), u"port"_s),
                 defaults.at(i));

    // Just two settings change, yet three cells are checked: with the SMTP port at 2025 the dump
    // server's cell goes from 9912 to 2026, one above it. A change to how that port is derived
    // shows up here.
    config.nginxPort = 8081;
    config.mailSmtpPort = 2025;
    stack.setConfig(config);
    manager.refreshServicePorts();
    QCOMPARE(labelText(row(*pane, ServiceManager::nginxName), u"port"_s), u"8081"_s);
    QCOMPARE(labelText(row(*pane, ServiceManager::mailCatcherName), u"port"_s), u"2025"_s);
    QCOMPARE(labelText(row(*pane, ServiceManager::dumpServerName), u"port"_s), u"2026"_s);
}

void TstServicesPaneView::restartCountShownFromOne()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.setRetrySecond(std::chrono::hours(1)); // the retry must not run during the test
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    // A child of a hidden window reports itself as not visible whatever its own setting. The pane
    // must be shown, or the checks that the count is hidden would pass for the wrong reason.
    pane->show();
    QWidget *dump = row(*pane, ServiceManager::dumpServerName);
    auto *count = childNamed<QLabel>(dump, u"restartCount"_s);
    QVERIFY(count);
    QVERIFY(!count->isVisible());

    // The service is put into the error state first, then one automatic restart is counted:
    // restartCount becomes 1 and the label reads (1/5), the attempt followed by the limit.
    manager.updateService(ServiceManager::dumpServerName, ServiceState::error, u"down"_s);
    manager.autoRestart(ServiceManager::dumpServerName);
    QCOMPARE(manager.service(ServiceManager::dumpServerName)->restartCount, 1);
    QVERIFY(count->isVisible());
    QCOMPARE(count->text(), u"(1/5)"_s);

    // A reset for startup takes the label away again, so a count of zero is not shown as (0/5).
    manager.resetServicesForStartup();
    QVERIFY(!count->isVisible());
}

// Clicks the real button and checks both ends: the dump server itself and the words in the row.
// Starting finishes later and is waited for; stopping has to be complete when the click returns,
// since nothing waits there.
void TstServicesPaneView::startAndStopCallTheManager()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    QWidget *dump = row(*pane, ServiceManager::dumpServerName);
    auto *action = childNamed<QPushButton>(dump, u"action"_s);
    QVERIFY(action);

    QTest::mouseClick(action, Qt::LeftButton);
    // The socket and the row are waited for separately, because the server may listen before the
    // row has been told.
    QTRY_VERIFY_WITH_TIMEOUT(stack.dumpServer.isListening(), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(labelText(dump, u"status"_s), u"Running"_s, 10000);
    QCOMPARE(action->text(), u"Stop"_s);

    QTest::mouseClick(action, Qt::LeftButton);
    QVERIFY(!stack.dumpServer.isListening());
    // A stop by the user is recorded as a manual stop, which is the difference between this button
    // and the stop of a single pool in poolActions().
    QVERIFY(manager.manuallyStoppedServices().contains(ServiceManager::dumpServerName));
    QCOMPARE(labelText(dump, u"status"_s), u"Stopped"_s);
    QCOMPARE(action->text(), u"Start"_s);
}

void TstServicesPaneView::autoRestartSwitchRunsNoPass()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    // The spy counts health passes from here on, so that the click can be shown to cause none.
    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    auto *box = childNamed<QCheckBox>(row(*pane, ServiceManager::phpFpmName), u"autoRestart"_s);
    QVERIFY(box);
    QVERIFY(box->isChecked());
    QTest::mouseClick(box, Qt::LeftButton);
    // The switch belongs to one service; the nginx entry is compared to show that the setting was
    // not changed for the others.
    QVERIFY(!manager.service(ServiceManager::phpFpmName)->autoRestartEnabled);
    QVERIFY(manager.service(ServiceManager::nginxName)->autoRestartEnabled);
    QCOMPARE(passes.size(), 0);

    // A change from elsewhere reaches the switch without calling back into the manager.
    const qsizetype logged = manager.serviceLog(ServiceManager::phpFpmName).size();
    manager.setAutoRestart(true, ServiceManager::phpFpmName);
    QVERIFY(box->isChecked());
    QCOMPARE(manager.serviceLog(ServiceManager::phpFpmName).size(), logged + 1);
}

void TstServicesPaneView::restartAll()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    manager.setRestartDelay(std::chrono::hours(1)); // the delayed start is not part of this test
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    // Leaves a manual stop behind, so that the later check for an empty list has something to
    // prove.
    manager.stopService(ServiceManager::mailCatcherName);
    // With the delay at one hour, a start request seen before the test ends would mean the delay
    // was skipped.
    QSignalSpy starts(&manager, &ServiceManager::startRequested);
    QTest::mouseClick(childNamed<QPushButton>(pane.get(), u"restartAllButton"_s), Qt::LeftButton);
    QVERIFY(stack.notifier.titles().contains(u"Calvora Stopped"_s));
    // A restart, not a stop: the user's manual stops are forgotten.
    QVERIFY(manager.manuallyStoppedServices().isEmpty());
    QCOMPARE(starts.size(), 0);
}

// Follows the warning from its source to its removal: a failed configuration test stores the error
// in the nginx object, the row shows it, and the row's button clears both.
void TstServicesPaneView::nginxReloadWarning()
{
    ServiceStack stack;
    stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    QWidget *nginxRow = row(*pane, ServiceManager::nginxName);
    auto *warning = childNamed<QWidget>(nginxRow, u"reloadWarning"_s);
    QVERIFY(warning);
    QVERIFY(!warning->isVisible());
    // Only the nginx block has the warning row.
    QVERIFY(!row(*pane, ServiceManager::dnsmasqName)->findChild<QWidget *>(u"reloadWarning"_s));

    // A broken main configuration makes nginx -t fail and leaves its output as the warning.
    QVERIFY(TestFiles::write(stack.nginx.mainConfigPath(), "this is not nginx;\n"));
    // The coroutine uses the captured stack through the lambda object, a temporary that lives
    // until this whole statement ends. Waiting::awaited() therefore has to see the task through
    // within the statement; keeping the task for later would leave its captures dangling.
    Waiting::awaited([&]() -> QCoro::Task<void> {
        // The broken file may make testConfig() throw. The exception is dropped because the test
        // reads the outcome from the error text that nginx keeps.
        try {
            QCoro::Task<void> test = stack.nginx.testConfig();
            co_await std::move(test);
        } catch (...) { }
    }());
    QVERIFY(!stack.nginx.lastReloadErrorText().isEmpty());
    // The row learns of the error through the event loop, so its appearance is waited for; the
    // text is complete once the row is visible.
    QTRY_VERIFY(warning->isVisible());
    QVERIFY(labelText(nginxRow, u"reloadError"_s).contains(u"unknown directive"_s));

    QTest::mouseClick(childNamed<QPushButton>(nginxRow, u"clearWarningButton"_s), Qt::LeftButton);
    QVERIFY(!stack.nginx.lastReloadError().has_value());
    QVERIFY(!warning->isVisible());
}

// Takes the banner through its whole life: hidden before the first status reading, shown when that
// reading finds no routing, and hidden again after the repair.
void TstServicesPaneView::routingBannerAndRepair()
{
    ServiceStack stack;
    AppConfig config = stack.config();
    config.tld = LocalDomain::parse(u"localdev"_s).value();
    // The configured port is 80 while the banner text below names 8080. Mixing up the configured
    // port and the one nginx listens on would fail the comparison.
    config.nginxPort = 80;
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    auto *banner = childNamed<QWidget>(pane.get(), u"routingBanner"_s);
    QVERIFY(banner);
    QVERIFY(!banner->isVisible());

    manager.refreshServiceStatus(); // nothing is installed at the root yet
    QVERIFY(banner->isVisible());
    // The configured domain and the port nginx really listens on, not fixed ones.
    QCOMPARE(labelText(pane.get(), u"routingBannerText"_s),
             u"Calvora uses local packet filtering to route standard port 80 and *.localdev "
             "domains without typing port :8080."_s);

    QTest::mouseClick(childNamed<QPushButton>(pane.get(), u"fixRoutingButton"_s), Qt::LeftButton);
    // The repair runs after the click returns, so the banner is given up to 30 seconds to go.
    QTRY_VERIFY_WITH_TIMEOUT(!banner->isVisible(), 30000);
    // Comparing the whole list, not just looking for the title, also catches a second
    // notification.
    QCOMPARE(stack.notifier.titles(), QStringList {u"Calvora Networking Configured"_s});
}

// A refused administrator prompt: the window answers every attempt, also one refused like the
// last (a notification may be off), and the table names the port the sites answer on, as the
// tray does.
void TstServicesPaneView::aRefusedRepairAnswersInTheWindow()
{
    ServiceStack stack;
    AppConfig config = stack.config();
    config.nginxPort = 80;
    stack.setConfig(config);
    stack.refuseAdministratorPrompt();
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    // Port 80 is configured, but once this reading finds no routing the cell has to show 8080.
    manager.refreshServiceStatus(); // nothing is installed at the root
    QCOMPARE(labelText(row(*pane, ServiceManager::nginxName), u"port"_s), u"8080"_s);

    auto *fix = childNamed<QPushButton>(pane.get(), u"fixRoutingButton"_s);
    // Both attempts fail with the same reason, so the time is what tells them apart: 10:11:12 in
    // the first text, 10:11:40 in the second. A banner that ignored a repeated error would still
    // show the first time.
    for (const QTime at : {QTime(10, 11, 12), QTime(10, 11, 40)}) {
        // The time is captured by value because the manager keeps this clock after the loop
        // variable is gone.
        manager.setClock([at] { return QDateTime(QDate(2026, 5, 4), at); });
        QTest::mouseClick(fix, Qt::LeftButton);
        // Waiting for the prompt: not to be asked twice.
        QVERIFY(!fix->isEnabled());
        // The button coming back is the sign that the attempt has ended; the text is read after
        // that and not before.
        QTRY_VERIFY_WITH_TIMEOUT(fix->isEnabled(), 30000);
        const QString text = labelText(pane.get(), u"routingBannerText"_s);
        QVERIFY2(text.endsWith(u"\nThe last attempt ("_s + at.toString(u"HH:mm:ss"_s)
                               + u") failed: Authorization cancelled or failed."_s),
                 qPrintable(text));
    }
    // A refused repair changes nothing in the routing, so the cell keeps the port it had.
    QCOMPARE(labelText(row(*pane, ServiceManager::nginxName), u"port"_s), u"8080"_s);
}

// No repair of ours can give the system a resolver for the local domain: the banner says what
// to install, beside the routing banner, and goes once the system has one.
void TstServicesPaneView::resolverBannerFollowsTheSystem()
{
    ServiceStack stack;
    AppConfig config = stack.config();
    // The domain is set before the pane is built, and it has to appear in both the title and the
    // text of the banner.
    config.tld = LocalDomain::parse(u"localdev"_s).value();
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    // No status refresh is asked for here: unlike the routing banner, this one is expected as soon
    // as the pane is shown.
    pane->show();
    auto *banner = childNamed<QWidget>(pane.get(), u"resolverBanner"_s);
    QVERIFY(banner);
    // The stack's system root holds neither resolver backend.
    QVERIFY(banner->isVisible());
    QVERIFY(labelText(pane.get(), u"resolverBannerText"_s)
                .startsWith(u"Neither systemd-resolved nor NetworkManager's dnsmasq runs on this "
                            "computer, so *.localdev names never reach Calvora's DNS service"_s));
    // The title is looked for by its text among all labels of the banner.
    const QList<QLabel *> labels = banner->findChildren<QLabel *>();
    QVERIFY(std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
        return label->text() == u"*.localdev Domains Do Not Resolve"_s;
    }));

    // NetworkManager is set to run its own dnsmasq: the next health pass takes the banner away.
    QVERIFY(TestFiles::write(stack.root.filePath(u"etc/NetworkManager/conf.d/dns.conf"_s),
                             "[main]\ndns=dnsmasq\n"));
    // The file above was written below the stack's own root, so the settings of the computer
    // running the test are untouched. The refresh reads it again, and the banner follows through
    // the event loop.
    manager.refreshServiceStatus();
    QTRY_VERIFY(!banner->isVisible());
}

// Covers the plural and the singular of the header, and a default version with and without a pool
// of its own. In the row without a runtime the badge value is not used, because the test returns
// before it gets there.
void TstServicesPaneView::poolHeaderAndDefaultBadge_data()
{
    QTest::addColumn<bool>("systemPrograms");
    QTest::addColumn<PhpVersion>("defaultVersion");
    QTest::addColumn<QString>("countText");
    QTest::addColumn<bool>("badge");
    QTest::newRow("no runtime") << false << PhpVersion(8, 2) << u"0 configured pools"_s << false;
    QTest::newRow("8.2 is the default")
        << true << PhpVersion(8, 2) << u"1 configured pool"_s << true;
    QTest::newRow("another default") << true << PhpVersion(8, 3) << u"1 configured pool"_s << false;
}

void TstServicesPaneView::poolHeaderAndDefaultBadge()
{
    QFETCH(bool, systemPrograms);
    QFETCH(PhpVersion, defaultVersion);
    QFETCH(QString, countText);
    QFETCH(bool, badge);

    ServiceStack stack(systemPrograms);
    AppConfig config = stack.config();
    config.defaultPhpVersion = defaultVersion;
    stack.setConfig(config);
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    QCOMPARE(labelText(pane.get(), u"poolCountLabel"_s), countText);
    const QList<QWidget *> pools
        = pane->findChildren<QWidget *>(QRegularExpression(u"^poolRow_"_s));
    // The number of rows is compared with what the manager serves, so the header text and the list
    // cannot drift apart unnoticed.
    QCOMPARE(pools.size(), manager.phpVersionsToServe().size());
    if (pools.isEmpty())
        return;
    QWidget *pool = pools.first();
    QCOMPARE(pool->objectName(), u"poolRow_8.2"_s);
    // The badge is judged by visibility, which needs the pane shown above.
    QCOMPARE(childNamed<QLabel>(pool, u"defaultBadge"_s)->isVisible(), badge);
    // The socket the pool file really makes php-fpm listen on.
    const QString socket = childNamed<QLabel>(pool, u"socketPath"_s)->toolTip();
    QVERIFY(socket.startsWith(stack.app.store().fpmDir() + u'/'));
    // The line break at the end makes this a match of the whole rest of the line; a path that is
    // just the beginning of the real one would not pass.
    QVERIFY(
        stack.fpm.poolConfig(PhpVersion(8, 2), false).contains(u"listen = "_s + socket + u'\n'));
}

// Walks one real pool through restart, stop and plain start. Each step relies on the state the one
// before it left, so the steps cannot be reordered freely.
void TstServicesPaneView::poolActions()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->resize(900, 700);
    pane->show();
    const PhpVersion version = PhpVersion(8, 2);
    auto *pool = childNamed<QWidget>(pane.get(), u"poolRow_8.2"_s);
    QVERIFY(pool);
    auto *stopStart = childNamed<QPushButton>(pool, u"poolStopStart"_s);
    auto *dot = childNamed<QWidget>(pool, u"poolDot"_s);
    QCOMPARE(stopStart->text(), u"Start"_s);
    QCOMPARE(dot->property("state").toString(), u"stopped"_s);

    // Restart writes the pool file and starts the pool.
    const QString poolFile = stack.fpm.poolConfigPath(version, false);
    // The file must be missing at first, or finding it after the restart would prove nothing.
    QVERIFY(!QFile::exists(poolFile));
    // Connected before the click, so that a pass ending early is not missed.
    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    QTest::mouseClick(childNamed<QPushButton>(pool, u"poolRestart"_s), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!passes.isEmpty(), 30000);
    QVERIFY(QFile::exists(poolFile));
    // A periodic health pass may finish before the restart has; the pool comes up after it.
    QTRY_VERIFY2_WITH_TIMEOUT(!stack.fpm.isStopped(version),
                              qPrintable(stack.systemLog().join(u'\n')), 30000);
    // Only the button is waited for. The dot is compared straight after it, so both have to change
    // in the same redraw.
    QTRY_COMPARE(stopStart->text(), u"Stop"_s);
    QCOMPARE(dot->property("state").toString(), u"running"_s);

    // Stop ends only the regular pool and records no manual stop. The row's layout may not have
    // settled after the redraw yet; a click on a button without a size goes nowhere.
    QTRY_VERIFY(!stopStart->rect().isEmpty());
    QTest::mouseClick(stopStart, Qt::LeftButton);
    // Checked without waiting: stopping a pool is finished when the click returns.
    QVERIFY(stack.fpm.isStopped(version));
    QVERIFY(!manager.manuallyStoppedServices().contains(ServiceManager::phpFpmName));
    QCOMPARE(stopStart->text(), u"Start"_s);

    // Start keeps the pool file as it is.
    const QByteArray marked = TestFiles::read(poolFile) + "; kept by a plain start\n";
    QVERIFY(TestFiles::write(poolFile, marked));
    // Passes from the restart are still in the spy and would end the next wait at once.
    passes.clear();
    QTRY_VERIFY(!stopStart->rect().isEmpty());
    QTest::mouseClick(stopStart, Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(!passes.isEmpty(), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(!stack.fpm.isStopped(version), 30000);
    QCOMPARE(TestFiles::read(poolFile), marked);
    QTRY_COMPARE(stopStart->text(), u"Stop"_s);

    // Ends the php-fpm process this test started before the stack is taken down.
    stack.fpm.stop(version, false);
}

void TstServicesPaneView::recoveryLogSelector()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->show();
    // Watches the model for the rest of the test and turns any broken row signal into a test
    // failure. It is declared after the pane, so it goes before the model it watches.
    QAbstractItemModelTester tester(pane->recoveryLogModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *selector = childNamed<QComboBox>(pane.get(), u"serviceLogSelector"_s);
    QStringList entries;
    for (int i = 0; i < selector->count(); ++i)
        entries.append(selector->itemText(i));
    // The system log comes first, then the services in table order.
    QCOMPARE(entries,
             QStringList({u"System"_s, u"Nginx"_s, u"Dnsmasq"_s, u"PHP-FPM"_s, u"Mail Catcher"_s,
                          u"Dump Server"_s, u"Webhook Receiver"_s}));
    QCOMPARE(pane->selectedServiceLog(), u"System"_s);

    auto *empty = childNamed<QLabel>(pane.get(), u"recoveryEmptyLabel"_s);
    manager.log(u"pool down"_s, ServiceManager::phpFpmName);
    manager.log(u"pool down"_s, ServiceManager::phpFpmName);
    // Without a service name the line goes to the system log, the one selected now; the two pool
    // lines before it must not show up there.
    manager.log(u"system line"_s);
    QCOMPARE(pane->recoveryLogModel()->lines(), QStringList {u"system line"_s});

    // On a list that cannot be edited, an unknown text leaves the selection alone, so the check
    // that follows also catches a renamed entry.
    selector->setCurrentText(u"PHP-FPM"_s);
    QCOMPARE(pane->selectedServiceLog(), u"PHP-FPM"_s);
    // Equal lines stay two rows.
    QCOMPARE(pane->recoveryLogModel()->rowCount(), 2);
    QVERIFY(!empty->isVisible());

    // A key with no lines yet shows the empty text.
    selector->setCurrentText(u"Webhook Receiver"_s);
    QCOMPARE(pane->selectedServiceLog(), ServiceManager::webhookReceiverName);
    QVERIFY(empty->isVisible());
    QCOMPARE(empty->text(), u"No service events recorded yet."_s);

    // Clear empties only the selected log; the selection stays.
    selector->setCurrentText(u"PHP-FPM"_s);
    QTest::mouseClick(childNamed<QPushButton>(pane.get(), u"clearRecoveryLogButton"_s),
                      Qt::LeftButton);
    QVERIFY(manager.serviceLog(ServiceManager::phpFpmName).isEmpty());
    QCOMPARE(manager.serviceLog(ServiceManager::systemLogName), QStringList {u"system line"_s});
    QCOMPARE(pane->selectedServiceLog(), u"PHP-FPM"_s);
    QVERIFY(empty->isVisible());
}

void TstServicesPaneView::liveLogFollowsAndClears()
{
    ServiceStack stack;
    stack.start();
    // init() has emptied the log already, but starting the stack may have written new lines since.
    // They would spoil the exact count of 60 below.
    FileLogger::shared().flush();
    QCoreApplication::processEvents();
    LiveLog::shared().clear();
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->resize(900, 700);
    pane->show();
    QAbstractItemModelTester tester(pane->liveLogModel(),
                                    QAbstractItemModelTester::FailureReportingMode::QtTest);
    auto *list = childNamed<QListView>(pane.get(), u"liveLogList"_s);
    QStringList lines;
    for (int i = 0; i < 60; ++i)
        lines.append(u"[t] line %1"_s.arg(i % 30)); // every text twice
    LiveLog::shared().append(lines);
    QCOMPARE(pane->liveLogModel()->rowCount(), 60);
    QScrollBar *bar = list->verticalScrollBar();
    // Without something to scroll, value and maximum would both be 0 and the next check would pass
    // without any following.
    QVERIFY(bar->maximum() > 0);
    QTRY_COMPARE(bar->value(), bar->maximum());

    // Clear Console empties the shared list without asking.
    QTest::mouseClick(childNamed<QPushButton>(pane.get(), u"clearConsoleButton"_s), Qt::LeftButton);
    QVERIFY(LiveLog::shared().messages().isEmpty());
    QCOMPARE(pane->liveLogModel()->rowCount(), 0);
}

// Fills the pane with a mix of states and log lines and saves a picture of it. The result of the
// saving is its one check.
void TstServicesPaneView::grab()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // The real status is read first and the chosen states are laid over it; the other way round,
    // the reading could replace them.
    manager.refreshServiceStatus();
    manager.updateService(ServiceManager::nginxName, ServiceState::running);
    manager.updateService(ServiceManager::dnsmasqName, ServiceState::error, u"x"_s);
    manager.updateService(ServiceManager::mailCatcherName, ServiceState::stopped);
    manager.log(u"Nginx became stopped"_s, ServiceManager::nginxName);
    LiveLog::shared().append(QStringList {u"[2026-01-01 10:00:00.000] Starting nginx"_s,
                                          u"[2026-01-01 10:00:01.000] nginx ready"_s});
    // Created last, so here the pane has to pick up states and log lines that were there before
    // it.
    std::unique_ptr<ServicesPaneView> pane(makePane(stack));
    pane->resize(900, 1100);
    QVERIFY(grabToBuildFolder(*pane, u"servicespaneview.png"_s));
}

// Supplies main() with the application object that widgets need. The moc file is included below
// because a class with Q_OBJECT is defined in this source file itself.
QTEST_MAIN(TstServicesPaneView)
#include "tst_servicespaneview.moc"
