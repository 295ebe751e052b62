// SPDX-License-Identifier: GPL-3.0-or-later
// The Node and Xdebug tabs over the real managers, and the release search they offer.
#include "accessibletree.h"
#include "missingtools.h"
#include "core/filelogger.h"
#include "fixtureserver.h"
#include "provisioning/nodemanager.h"
#include "services/servicestack.h"
#include "services/viewtesthelpers.h"
#include "settings/nodereleasefilter.h"
#include "settings/views/nodesettingstab.h"
#include "settings/views/phptab.h"
#include "settings/views/xdebugtab.h"
#include "updates/updatemanager.h"
#include "waiting.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoroTask>
#include <QDir>
#include <QFileInfo>
#include <QLayout>
#include <QLineEdit>
#include <QSignalSpy>
#include <QStandardItemModel>
#include <QTextDocument>
#include <QtTest>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Drives the settings tabs as a user would and checks both what they show and what the managers
// behind them hold. A test usually starts a ServiceStack, passes it through deps() to a tab, and
// then reads child widgets by object name. Confirmations are answered by a recorded callback
// instead of a dialog. Scans, checks and saves may finish later, so tests wait for them before
// comparing. The home folder is shared by the whole class, so files from one test are still there
// for the next.
NodeRelease release(const QString &version, std::optional<QString> lts = std::nullopt)
{
    NodeRelease r;
    r.version = version;
    r.date = u"2024-01-01"_s;
    r.files = {u"linux-x64"_s};
    // Without a value the release counts as one with no long-term support name, as v22.1.0 does in
    // the search test.
    r.lts = std::move(lts);
    return r;
}

// Title and message are joined so that a caller can match the whole toast as one string. Only
// toasts still active are seen.
QStringList toastTitles(const ErrorPresenter &presenter)
{
    QStringList titles;
    for (const AppToast &toast : presenter.activeToasts())
        titles << toast.title + u" - "_s + toast.message;
    return titles;
}

// The release rows the tab shows, top to bottom, and how many lines divide them.
QPair<QStringList, int> shownReleases(const QWidget &tab)
{
    const QLayout *list = childNamed<QWidget>(&tab, u"releaseList"_s)->layout();
    QStringList names;
    int dividers = 0;
    // The list's layout must hold nothing but widgets, because a spacer item would give a null
    // widget that is used at once.
    for (int i = 0; i < list->count(); ++i) {
        const QWidget *widget = list->itemAt(i)->widget();
        // isVisibleTo() tells whether the row would show if the tab did, so hidden rows are left
        // out even when the tab itself was never shown.
        if (!widget->isVisibleTo(&tab))
            continue;
        if (widget->objectName().startsWith(u"release-"_s))
            names << widget->objectName();
        else if (const auto *line = qobject_cast<const QFrame *>(widget);
                 line && line->frameShape() == QFrame::HLine)
            ++dividers;
    }
    return {names, dividers};
}

// Order is kept, so comparing the result checks the sorting as well as the selection.
QStringList versions(const QList<NodeRelease> &releases)
{
    QStringList texts;
    for (const NodeRelease &r : releases)
        texts << r.version;
    return texts;
}

} // namespace

class TstSettingsTabs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void releaseSearch_data();
    void releaseSearch();
    void nodeRuntimesNeedAConfirmation();
    void aRuntimeInstalledMeanwhileShowsOnReturn();
    void releaseRowsFollowTheSearch();
    void xdebugRowsFollowTheManager();
    void xdebugAttentionEndsWhenThePoolsRunAgain();
    void xdebugTriggerAnswersAnAssistiveToggle();
    void phpVersionsAndTheDefault();
    void phpTabInstallsTheCommandLink();

private:
    SettingsDependencies deps(ServiceStack &stack);

    QTemporaryDir m_home;
    UpdateManager m_updates;
    // The answer the confirmation callback gives. init() does not reset it, so a test that depends
    // on the answer sets it first.
    bool m_confirm = false;
    // One "title | message" entry for each confirmation asked in the running test.
    QStringList m_asked;
};

void TstSettingsTabs::init()
{
    // Must be set before a test starts its stack, so that shell files, runtimes and links land in
    // the temporary home and not in the user's own.
    qputenv("HOME", QFile::encodeName(m_home.path()));
    m_asked.clear();
}

SettingsDependencies TstSettingsTabs::deps(ServiceStack &stack)
{
    SettingsDependencies deps {
        stack.app.store(), *stack.manager, stack.loginItem, stack.databases,      stack.webhooks,
        m_updates,         stack.helper,   stack.presenter, FileLogger::shared(), stack.defaults};
    // Takes the place of a modal dialog, which would block the test: the question is written down
    // and m_confirm is returned at once.
    deps.confirm
        = [this](QWidget *, const QString &title, const QString &message, const QString &, bool) {
              m_asked << title + u" | "_s + message;
              return m_confirm;
          };
    return deps;
}

void TstSettingsTabs::releaseSearch_data()
{
    QTest::addColumn<QString>("search");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("empty: newest per major")
        << QString() << QStringList {u"v22.1.0"_s, u"v20.11.1"_s};
    QTest::newRow("blank") << u"  "_s << QStringList {u"v22.1.0"_s, u"v20.11.1"_s};
    // "20" also finds v18.20.0 by its minor number. The rows keep the catalogue's order.
    QTest::newRow("digits anywhere")
        << u"20"_s << QStringList {u"v20.11.1"_s, u"v20.10.0"_s, u"v18.20.0"_s};
    QTest::newRow("a leading v matches nothing") << u"v20"_s << QStringList {};
    QTest::newRow("LTS name in any case")
        << u"IRON"_s << QStringList {u"v20.11.1"_s, u"v20.10.0"_s};
}

void TstSettingsTabs::releaseSearch()
{
    QFETCH(QString, search);
    QFETCH(QStringList, expected);
    const QList<NodeRelease> catalogue {release(u"v20.11.1"_s, u"Iron"_s),
                                        release(u"v20.10.0"_s, u"Iron"_s), release(u"v22.1.0"_s),
                                        release(u"v18.20.0"_s, u"Hydrogen"_s)};
    // The v18 line is left out on purpose: an empty search must return this list as given, not
    // work out the newest releases from the catalogue.
    const QList<NodeRelease> latest {catalogue.at(2), catalogue.at(0)};
    QCOMPARE(versions(NodeReleaseFilter::filtered(search, catalogue, latest)), expected);
}

void TstSettingsTabs::nodeRuntimesNeedAConfirmation()
{
    ServiceStack stack;
    stack.start();
    NodeManager node(stack.app.store(), stack.defaults, stack.presenter);
    // A local server that cannot deliver an index, so the later Refresh fails without depending on
    // the network.
    node.setDistributionServer(u"http://127.0.0.1:1"_s);
    // The first scan has to end before the runtimes are set by hand, or its result would replace
    // them.
    QTRY_VERIFY_WITH_TIMEOUT(!node.isScanning(), 20000);
    NodeVersion external;
    external.version = u"20.1.0"_s;
    external.executablePath = m_home.filePath(u".volta/tools/image/node/20.1.0/bin/node"_s);
    external.source = NodeVersionSource::volta;
    NodeVersion managed;
    managed.version = u"22.0.0"_s;
    managed.executablePath = node.managedRoot() + u"/22.0.0/bin/node"_s;
    managed.source = NodeVersionSource::calvora;
    node.setInstalledVersions({managed, external});

    NodeSettingsTab tab(deps(stack), node);
    QCOMPARE(labelText(&tab, u"detectedCount"_s), u"2 detected"_s);
    // Neither program was created on disk, so two runtimes are counted while no working Node.js is
    // found.
    QCOMPARE(labelText(&tab, u"currentNode"_s), u"No working Node.js executable detected"_s);
    const QWidget *volta = childNamed<QWidget>(&tab, u"runtime-"_s + external.id());
    const QWidget *own = childNamed<QWidget>(&tab, u"runtime-"_s + managed.id());
    QVERIFY(volta->findChild<QPushButton *>(u"use"_s));
    // A runtime that belongs to another tool can be used but not deleted from here. Only the
    // managed one has the trash button.
    QVERIFY(!volta->findChild<QPushButton *>(u"trash"_s));
    QVERIFY(own->findChild<QPushButton *>(u"trash"_s));

    // Cancel leaves the shell set-up alone.
    m_confirm = false;
    volta->findChild<QPushButton *>(u"use"_s)->click();
    QCOMPARE(m_asked.last(),
             u"Activate Node.js v20.1.0? | Calvora will point its marked PATH block to Volta’s "
             "Node.js installation. The change applies to new terminal sessions."_s);
    // The shell file is the evidence that nothing was done: it must not even have been created.
    QVERIFY(!QFile::exists(m_home.filePath(u".bashrc"_s)));
    QVERIFY(node.state().is(NodeManagerState::Kind::idle));

    // Confirmed, an outside runtime is used as one, not as a managed one.
    m_confirm = true;
    // Called directly and finished on return, so the state is compared without waiting.
    tab.askToUse(external);
    QVERIFY(node.state().is(NodeManagerState::Kind::succeeded));
    QCOMPARE(node.state().message(),
             u"Node.js v20.1.0 from Volta is active for new terminal sessions."_s);
    // PATH needs the folder that holds the program, so the parent of the executable is looked for,
    // not the executable itself.
    QVERIFY(TestFiles::read(m_home.filePath(u".bashrc"_s))
                .contains(QFile::encodeName(QFileInfo(external.executablePath).path())));
    QVERIFY(childNamed<QWidget>(&tab, u"nodeBanner"_s)->isVisibleTo(&tab));
    // Dismissing puts the manager back to idle, and the banner follows that state.
    tab.dismissStatus();
    QVERIFY(node.state().is(NodeManagerState::Kind::idle));
    QVERIFY(!childNamed<QWidget>(&tab, u"nodeBanner"_s)->isVisibleTo(&tab));

    // The catalogue failed to load: the Refresh hint.
    QTRY_VERIFY(!node.isScanning());
    // Refresh asks the unreachable server. The failure shows twice: as the hint in place of the
    // rows and on the banner dismissed above.
    childNamed<QPushButton>(&tab, u"refreshNode"_s)->click();
    QTRY_VERIFY_WITH_TIMEOUT(node.state().is(NodeManagerState::Kind::failed), 20000);
    QCOMPARE(labelText(&tab, u"releasesEmpty"_s),
             u"The release catalogue could not be loaded. Press Refresh to try again."_s);
    QVERIFY(childNamed<QWidget>(&tab, u"nodeBanner"_s)->isVisibleTo(&tab));
}

void TstSettingsTabs::aRuntimeInstalledMeanwhileShowsOnReturn()
{
    ServiceStack stack;
    stack.start();
    NodeManager node(stack.app.store(), stack.defaults, stack.presenter);
    node.setDistributionServer(u"http://127.0.0.1:1"_s);
    QTRY_VERIFY_WITH_TIMEOUT(!node.isScanning(), 20000);
    NodeSettingsTab tab(deps(stack), node);
    tab.show();
    QVERIFY(QTest::qWaitForWindowExposed(&tab));
    // Showing the tab starts work of its own. It must be over before the new runtime is written,
    // or that first scan could find it and the return would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(!node.isScanning() && !node.state().isBusy(), 20000);
    // The tab's rows, not only the manager's list.
    const auto listed = [&node, &tab] {
        // True only when the manager knows v24.0.0 and the tab has a row named after that
        // runtime's id.
        const QList<NodeVersion> &found = node.installedVersions();
        return std::any_of(found.cbegin(), found.cend(), [&tab](const NodeVersion &runtime) {
            return runtime.version == u"24.0.0"_s
                && tab.findChild<QWidget *>(u"runtime-"_s + runtime.id());
        });
    };
    QVERIFY(!listed());

    // The user works in another window and installs a runtime there, then comes back.
    QWidget elsewhere;
    // A second top-level window takes the activation away, so that coming back to the tab is a
    // real change of the active window.
    elsewhere.show();
    elsewhere.activateWindow();
    QTRY_VERIFY(elsewhere.isActiveWindow());
    const QString program = node.managedRoot() + u"/24.0.0/bin/node"_s;
    QVERIFY(QDir().mkpath(QFileInfo(program).path()));
    // A small script answers with its version as Node.js would. It needs the executable mode set
    // below to be run at all.
    QVERIFY(TestFiles::write(program, "#!/bin/sh\necho v24.0.0\n"));
    QVERIFY(QFile::setPermissions(program, TestFiles::mode0755));
    // The test asks for no scan itself: activating the window must be enough to bring up the new
    // row.
    tab.activateWindow();
    QTRY_VERIFY(tab.isActiveWindow());
    QTRY_VERIFY_WITH_TIMEOUT(listed(), 20000);
}

void TstSettingsTabs::releaseRowsFollowTheSearch()
{
    ServiceStack stack;
    stack.start();
    NodeManager node(stack.app.store(), stack.defaults, stack.presenter);
    // The index in publishing order, which is not the newest-per-major order.
    FixtureServer server;
    QVERIFY(server.start());
    server.serve(u"/dist/index.json"_s,
                 R"([{"version":"v20.11.1","date":"2024-02-13","files":["linux-x64"],"lts":"Iron"},
                     {"version":"v22.1.0","date":"2024-02-01","files":["linux-x64"],"lts":false},
                     {"version":"v20.10.0","date":"2023-11-22","files":["linux-x64"],"lts":"Iron"},
                     {"version":"v18.20.0","date":"2023-11-01","files":["linux-x64"],
                      "lts":"Hydrogen","security":true}])");
    node.setDistributionServer(server.url(u"/"_s).toString());
    // Fixed so that the linux-x64 files in the index match on whatever machine runs the test. Both
    // this and the server are set before the releases are loaded.
    node.setProcessor(u"x86_64"_s);
    QVERIFY(Waiting::succeeds(node.loadReleases()));
    QCOMPARE(node.availableReleases().size(), 4);
    // As long as a scan is running, its result could still replace the runtime set by hand below.
    QTRY_VERIFY_WITH_TIMEOUT(!node.isScanning(), 20000);
    NodeVersion managed;
    managed.version = u"20.10.0"_s;
    managed.executablePath = node.managedRoot() + u"/20.10.0/bin/node"_s;
    managed.source = NodeVersionSource::calvora;
    node.setInstalledVersions({managed});

    // Never shown: showing it would scan again and replace the runtimes set here.
    NodeSettingsTab tab(deps(stack), node);
    auto *search = childNamed<QLineEdit>(&tab, u"releaseSearch"_s);

    // Widening, narrowing, nothing, and back to the newest per major: each time exactly the
    // matching rows, in order, one line between two of them.
    const QList<QPair<QString, QStringList>> steps {
        {QString(), {u"release-22.1.0"_s, u"release-20.11.1"_s, u"release-18.20.0"_s}},
        {u"20"_s, {u"release-20.11.1"_s, u"release-20.10.0"_s, u"release-18.20.0"_s}},
        {u"2"_s,
         {u"release-20.11.1"_s, u"release-22.1.0"_s, u"release-20.10.0"_s, u"release-18.20.0"_s}},
        {u"IRON"_s, {u"release-20.11.1"_s, u"release-20.10.0"_s}},
        {u"x"_s, {}},
        {QString(), {u"release-22.1.0"_s, u"release-20.11.1"_s, u"release-18.20.0"_s}},
    };
    // The same tab is used for all the steps, so rows left from one search would show up in the
    // next. "2" matches all four and gives publishing order, with 22.1.0 second, while an empty
    // text puts 22.1.0 first and leaves out 20.10.0.
    for (const auto &[text, expected] : steps) {
        search->setText(text);
        const auto [shown, dividers] = shownReleases(tab);
        QCOMPARE(shown, expected);
        // Three rows need two lines. With no rows the count would be -1, so it is held at 0.
        QCOMPARE(dividers, std::max(0, int(expected.size()) - 1));
        // The label must be absent, not merely hidden, while there are rows. Only the search for
        // "x" leaves none, hence the fixed text below.
        const QLabel *empty = tab.findChild<QLabel *>(u"releasesEmpty"_s);
        QCOMPARE(bool(empty), expected.isEmpty());
        if (empty)
            QCOMPARE(empty->text(), u"No releases match “x”."_s);
    }

    // Rows kept from an earlier search still carry their content and act.
    search->setText(u"2"_s);
    // 20.10.0 is the runtime set as managed above, so its row carries the installed line in place
    // of a button.
    const QWidget *installed = childNamed<QWidget>(&tab, u"release-20.10.0"_s);
    QCOMPARE(labelText(installed, u"installed"_s), u"Installed"_s);
    QVERIFY(!installed->findChild<QPushButton *>(u"install"_s));
    QCOMPARE(labelText(childNamed<QWidget>(&tab, u"release-18.20.0"_s), u"releaseBadge"_s),
             u"LTS · Hydrogen"_s);
    auto *install
        = childNamed<QWidget>(&tab, u"release-22.1.0"_s)->findChild<QPushButton *>(u"install"_s);
    QVERIFY(install->isEnabled());
    install->click();
    // The click may leave the installation running or already failed. Either way the button is
    // enabled exactly when the manager is not busy.
    QVERIFY(node.state().isBusy() || node.state().is(NodeManagerState::Kind::failed));
    QCOMPARE(install->isEnabled(), !node.state().isBusy());
    // The fixture server was given only the index, so there is no archive to download and the
    // installation has to fail.
    QTRY_VERIFY_WITH_TIMEOUT(node.state().is(NodeManagerState::Kind::failed), 20000);
    // The button is looked up again, so the check does not rest on the earlier widget having
    // survived the state changes. After a failure the user can try again.
    QVERIFY(childNamed<QWidget>(&tab, u"release-22.1.0"_s)
                ->findChild<QPushButton *>(u"install"_s)
                ->isEnabled());

    // A newly managed version turns its row's button into the installed line at once, while
    // the result is still on the banner and without a new search.
    NodeVersion added = managed;
    added.version = u"22.1.0"_s;
    added.executablePath = node.managedRoot() + u"/22.1.0/bin/node"_s;
    node.setInstalledVersions({managed, added});
    const QWidget *now = childNamed<QWidget>(&tab, u"release-22.1.0"_s);
    QCOMPARE(labelText(now, u"installed"_s), u"Installed"_s);
    QVERIFY(!now->findChild<QPushButton *>(u"install"_s));
    tab.dismissStatus();
    // The search is still "2", so dismissing the banner must keep all four rows.
    QCOMPARE(shownReleases(tab).first.size(), 4);
}

void TstSettingsTabs::xdebugRowsFollowTheManager()
{
    ServiceStack stack;
    stack.start();
    XdebugTab empty(deps(stack), *stack.sites, stack.xdebug);
    empty.show();
    QCOMPARE(labelText(&empty, u"noSites"_s), u"No sites to configure"_s);
    QCOMPARE(empty.findChildren<QFrame *>(u"siteDivider"_s).size(), 0);
    // Showing the tab refreshes it once. The count is compared again below to catch both missing
    // and repeated refreshes.
    QCOMPARE(empty.refreshCount(), 1);

    // A site no block answers for has no row: it gets no request to debug.
    for (const QString &name : {u"alpha"_s, u"beta"_s, u"gamma"_s, u"my_app"_s})
        TestFiles::write(stack.sitesDir() + u'/' + name + u"/index.php"_s, "<?php");
    stack.sites->refreshSites();
    QTRY_COMPARE(stack.sites->sites().size(), 4);
    // A new site list is a new refresh key.
    QTRY_COMPARE(empty.refreshCount(), 2);
    // Four sites give three rows, since my_app has none, and three rows have two lines between
    // them.
    QTRY_COMPARE(empty.findChildren<QFrame *>(u"siteDivider"_s).size(), 2);
    QVERIFY(!childNamed<QWidget>(&empty, u"site-my_app"_s));

    const QWidget *alpha = childNamed<QWidget>(&empty, u"site-alpha"_s);
    QVERIFY(alpha);
    // Until the check of the version ends, the state says nothing about whether Xdebug is usable,
    // so it is read only afterwards.
    QTRY_VERIFY_WITH_TIMEOUT(
        !stack.xdebug.runtimeState(stack.sites->sites().first().phpVersion).isPending(), 30000);
    const XdebugRuntimeState state
        = stack.xdebug.runtimeState(stack.sites->sites().first().phpVersion);
    // The rows are drawn anew once the check's result reaches the tab, after the manager has it.
    const auto settledToggle = [&]() -> const QCheckBox * {
        // The row is looked up on each try because a redraw replaces it. alpha is captured by
        // reference, so the checks below also use the new row and not a deleted one.
        alpha = childNamed<QWidget>(&empty, u"site-alpha"_s);
        const auto *toggle = alpha ? alpha->findChild<QCheckBox *>(u"siteSwitch"_s) : nullptr;
        // A switch that does not yet match the manager's state counts as not ready, which keeps
        // the wait going.
        return toggle && toggle->isEnabled() == state.isUsable() ? toggle : nullptr;
    };
    QTRY_VERIFY(settledToggle());
    const QCheckBox *toggle = settledToggle();
    QCOMPARE(labelText(alpha, u"siteBadge"_s), u"Site disabled"_s);
    // Whether Xdebug is there depends on the machine, so both outcomes are checked against what
    // the manager reported.
    if (state.isUsable()) {
        QVERIFY(toggle->isEnabled());
        QCOMPARE(toggle->toolTip(), u"Enable or disable Xdebug for alpha.test"_s);
    } else {
        QVERIFY(!toggle->isEnabled());
        QCOMPARE(toggle->toolTip(),
                 u"Install Xdebug for PHP "_s + stack.sites->sites().first().phpVersion.toString()
                     + u" first"_s);
        // The install button is offered only when the extension is missing. Xdebug can be unusable
        // for other reasons, and then there is no button.
        QCOMPARE(bool(alpha->findChild<QPushButton *>(u"installXdebug"_s)), state.needsInstall());
    }
    QCOMPARE(labelText(&empty, u"triggerText"_s),
             u"Only requests carrying XDEBUG_TRIGGER will start debugging. Use your IDE or an "
             "Xdebug browser extension."_s);
}

void TstSettingsTabs::xdebugAttentionEndsWhenThePoolsRunAgain()
{
    ServiceStack stack;
    ServiceManager &services = stack.start();
    TestFiles::write(stack.sitesDir() + u"/alpha/index.php"_s, "<?php");
    stack.sites->refreshSites();
    QTRY_COMPARE(stack.sites->sites().size(), 1);
    const Site site = stack.sites->sites().constFirst();
    XdebugTab tab(deps(stack), *stack.sites, stack.xdebug);
    tab.show();
    QTRY_VERIFY_WITH_TIMEOUT(!stack.xdebug.runtimeState(site.phpVersion).isPending(), 30000);
    // If the check fails by itself, the badge would keep asking for attention after the pools
    // return, and the test could not tell the two causes apart.
    if (stack.xdebug.runtimeState(site.phpVersion).kind() == XdebugRuntimeState::Kind::failed)
        SKIP_OR_FAIL_MISSING_TOOL("the version's Xdebug check fails on this machine by itself");
    const auto badge = [&tab] {
        // Gives an empty text while the row is missing, so a wait that runs during a redraw simply
        // tries again.
        const QWidget *row = childNamed<QWidget>(&tab, u"site-alpha"_s);
        return row ? labelText(row, u"runtimeBadge"_s) : QString();
    };

    // The pools went down and the site fell back to its regular pool.
    services.updateService(ServiceManager::phpFpmName, ServiceState::error, u"Not running"_s);
    stack.xdebug.recordRuntimeFallback(u"The debugger pool could not be started."_s, site);
    QTRY_COMPARE(badge(), u"Needs attention"_s);
    // Back up: the version is checked again at once, without waiting for a health pass.
    services.updateService(ServiceManager::phpFpmName, ServiceState::running);
    // The old warning being gone is not enough. A missing row and a check still under way are
    // excluded too, so a final result must have arrived.
    QTRY_VERIFY_WITH_TIMEOUT(
        badge() != u"Needs attention"_s && !badge().isEmpty() && badge() != u"Checking…"_s, 30000);
}

// The auto-trigger switch toggled by an assistive tool, which sends no click, reaches the
// manager both ways.
void TstSettingsTabs::xdebugTriggerAnswersAnAssistiveToggle()
{
    ServiceStack stack;
    stack.start();
    XdebugTab tab(deps(stack), *stack.sites, stack.xdebug);
    tab.show();
    auto *trigger = childNamed<QCheckBox>(&tab, u"autoTrigger"_s);
    QVERIFY(trigger);
    QVERIFY(!stack.xdebug.autoTriggerEnabled());
    QVERIFY(AccessibleTree::activate(trigger));
    // The manager is waited for first and the checkbox after it, so the switch must settle on the
    // value the manager took.
    QTRY_VERIFY_WITH_TIMEOUT(stack.xdebug.autoTriggerEnabled(), 30000);
    QTRY_VERIFY(trigger->isChecked());
    QVERIFY(AccessibleTree::activate(trigger));
    QTRY_VERIFY_WITH_TIMEOUT(!stack.xdebug.autoTriggerEnabled(), 30000);
    QTRY_VERIFY(!trigger->isChecked());
}

void TstSettingsTabs::phpVersionsAndTheDefault()
{
    ServiceStack stack;
    stack.start();
    AppConfig config = stack.config();
    config.phpVersions = {PhpVersion(8, 2), PhpVersion(8, 5)};
    config.defaultPhpVersion = PhpVersion(8, 2);
    stack.setConfig(config);
    SettingsDependencies settings = deps(stack);
    // deps() leaves these two unset, so the PHP tab's test adds them itself. They point into the
    // stack, which must outlive the tab.
    settings.binaries = &stack.binary;
    settings.phpDownloads = &stack.phpDownloads;
    PhpTab tab(settings);
    tab.show();
    // Only 8.2 is found as installed, which leaves 8.5 as the single version to download.
    QTRY_COMPARE_WITH_TIMEOUT(labelText(&tab, u"installedCount"_s), u"1/2 installed"_s, 20000);
    QVERIFY(childNamed<QPushButton>(&tab, u"downloadAll"_s));
    QCOMPARE(childNamed<QPushButton>(&tab, u"downloadAll"_s)->text(), u"Download All (1)"_s);

    auto *picker = childNamed<QComboBox>(&tab, u"defaultPhp"_s);
    QCOMPARE(picker->currentText(), u"PHP 8.2"_s);
    QCOMPARE(picker->itemText(1), u"PHP 8.5 (Not Installed)"_s);
    // Where PHP comes from in this build: no pinned download source is promised.
    QStringList texts;
    for (const QLabel *label : tab.findChildren<QLabel *>())
        texts << label->text();
    const QString shown = texts.join(u'\n');
    QVERIFY2(shown.contains(u"installed through Homebrew"_s)
                 && shown.contains(u"the distribution's packages"_s),
             qPrintable(shown));
    QVERIFY(!shown.contains(u"downloaded only from"_s));
    QVERIFY(!qobject_cast<QStandardItemModel *>(picker->model())->item(1)->isEnabled());
    // The picker's entry is disabled and cannot be chosen, so the method is called directly: it
    // has to refuse a version that is not installed by itself.
    tab.changeDefaultVersion(PhpVersion(8, 5));
    QVERIFY(
        toastTitles(stack.presenter)
            .contains(
                u"PHP Not Installed - Install PHP 8.5 before making it the default runtime."_s));
    QCOMPARE(stack.config().defaultPhpVersion, PhpVersion(8, 2));

    auto *field = childNamed<QLineEdit>(&tab, u"newVersion"_s);
    field->setText(u"   "_s);
    // Blanks alone count as no input, so there is nothing to add.
    QVERIFY(!childNamed<QPushButton>(&tab, u"addVersion"_s)->isEnabled());
    field->setText(u"8.x"_s);
    tab.addVersion();
    QVERIFY(
        toastTitles(stack.presenter)
            .contains(u"Invalid PHP Version - Enter a major.minor version such as 8.3 or 7.4."_s));
    // A rejected text stays in the field for the user to correct. It is cleared only after a
    // version was added, as checked below.
    QCOMPARE(field->text(), u"8.x"_s);
    field->setText(u" 08.10 "_s);
    tab.addVersion();
    // The blanks and the leading zero are dropped, which gives 8.10. The list is in text order, so
    // 8.10 stands before 8.2 although 10 is the larger number.
    QTRY_COMPARE(PhpVersion::toStringList(stack.config().phpVersions),
                 (QStringList {u"8.10"_s, u"8.2"_s, u"8.5"_s}));
    QVERIFY(field->text().isEmpty());
    // Read back from disk, so the new version is known to be saved and not only held in memory.
    QCOMPARE(AppConfig::fromJsonBytes(TestFiles::read(stack.app.store().configPath()))->phpVersions,
             stack.config().phpVersions);

    // A list that cannot be saved says so, and nothing stored changes.
    QVERIFY(QFile::remove(stack.app.store().configPath()));
    // A folder in the place of the configuration file makes the write fail, whatever permissions
    // the test runs with.
    QVERIFY(QDir().mkpath(stack.app.store().configPath()));
    field->setText(u"7.4"_s);
    tab.addVersion();
    QTRY_VERIFY(
        std::any_of(stack.presenter.activeToasts().cbegin(), stack.presenter.activeToasts().cend(),
                    [](const AppToast &t) { return t.title == u"PHP Settings Not Saved"_s; }));
    QVERIFY(!stack.config().phpVersions.contains(PhpVersion(7, 4)));

    // Underscores become blanks and the first letter is raised, while capitals already in the name
    // are kept.
    QCOMPARE(PhpTab::extensionDisplayName(u"PDO_MySQL"_s), u"PDO MySQL"_s);
    QCOMPARE(PhpTab::extensionDisplayName(u"mbstring"_s), u"Mbstring"_s);
}

// What the onboarding's third step leaves for later is here: the link to this executable, made
// and verified, and a file in its place left alone.
void TstSettingsTabs::phpTabInstallsTheCommandLink()
{
    ServiceStack stack;
    stack.start();
    PhpTab tab(deps(stack));
    const QString link = m_home.filePath(u"bin/calvora"_s);
    // The home folder is shared between the tests, so a link left there would spoil the "not
    // installed" state expected first.
    QFile::remove(link);
    tab.show();
    QCOMPARE(labelText(&tab, u"commandLinkStatus"_s), u"CLI Not Installed"_s);
    // The command reads in code style, not between backticks.
    QTextDocument explanation;
    // Passed through a document to compare the words without the markup. The code tag is checked
    // separately on the raw text.
    explanation.setHtml(labelText(&tab, u"commandLinkExplanation"_s));
    QCOMPARE(explanation.toPlainText(),
             u"Symlink the calvora command-line companion into ~/bin/calvora so you can open "
             "sites, tail logs, and inspect services directly from your terminal."_s);
    QVERIFY(labelText(&tab, u"commandLinkExplanation"_s).contains(u"<code>calvora</code>"_s));
    auto *install = childNamed<QPushButton>(&tab, u"installCommandLink"_s);
    QCOMPARE(install->text(), u"Install calvora CLI Symlink"_s);

    QVERIFY(TestFiles::write(link, "#!/bin/sh\n"));
    install->click();
    QCOMPARE(labelText(&tab, u"commandLinkFeedback"_s),
             u"A regular file already exists at "_s + link
                 + u". Move it aside before installing the Calvora CLI."_s);
    QVERIFY(childNamed<QLabel>(&tab, u"commandLinkFeedback"_s)->isVisibleTo(&tab));
    QVERIFY(toastTitles(stack.presenter).contains(u"CLI Installation Failed - "_s
                                                  + labelText(&tab, u"commandLinkFeedback"_s)));
    // The refusal must leave the user's file byte for byte as it was.
    QCOMPARE(TestFiles::read(link), QByteArray("#!/bin/sh\n"));
    QCOMPARE(labelText(&tab, u"commandLinkStatus"_s), u"CLI Not Installed"_s);

    QVERIFY(QFile::remove(link));
    install->click();
    // The link leads to the running program, which here is the test executable itself.
    QCOMPARE(QFileInfo(link).symLinkTarget(), QCoreApplication::applicationFilePath());
    QCOMPARE(labelText(&tab, u"commandLinkStatus"_s), u"CLI Installed (~/bin/calvora)"_s);
    QCOMPARE(labelText(&tab, u"commandLinkFeedback"_s),
             u"Verified executable symlink at "_s + link + u'.');
    // A doubled ampersand is how a button shows one; a single one would mark a shortcut key.
    QCOMPARE(install->text(), u"Reinstall && Verify"_s);
    QVERIFY(toastTitles(stack.presenter).contains(u"Calvora CLI Installed - "_s + link));

    // Shown again, the tab looks at the link as it is now.
    tab.hide();
    // Removed while the tab is hidden, so the old "installed" text can only change through the new
    // look taken on showing.
    QVERIFY(QFile::remove(link));
    tab.show();
    QCOMPARE(labelText(&tab, u"commandLinkStatus"_s), u"CLI Not Installed"_s);
}

// These tests create real widgets, so they need the full application object and not the one
// without a GUI.
QTEST_MAIN(TstSettingsTabs)
#include "tst_settingstabs.moc"
