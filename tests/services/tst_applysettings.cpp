// SPDX-License-Identifier: GPL-3.0-or-later
// Applying a changed settings record: only what changed is reconfigured, and a failed step
// puts the previous settings back everywhere.
#include "servicestack.h"

#include <QDir>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Checks what applying changed settings touches, what it leaves alone and what a failure puts
// back, with real managers on a temporary stack. A test edits a copy of the current record,
// applies it and compares the live settings, the saved file, the generated nginx files, the log or
// the listening ports. Failures come from a stub elevation program that refuses, from folders
// placed where files must go, or from a value that nginx rejects. The queue tests start an apply
// without waiting, so that the next one arrives while it is still open. The line below is logged
// when an apply that changed something succeeds, so its absence matters after a failure.
const QString appliedLine = u"Applied settings and reconfigured affected services."_s;

// True when a loopback connection is made within two seconds, which shows a real listener rather
// than a manager's own view of its state.
bool accepts(qint64 port)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, quint16(port));
    return socket.waitForConnected(2000);
}

// Parses the file on disk instead of asking the store, so a change that reached only memory shows
// up. An empty optional equals no record, so a comparison with one then fails.
std::optional<AppConfig> savedConfig(ServiceStack &stack)
{
    return AppConfig::fromJsonBytes(TestFiles::read(stack.app.store().configPath()));
}

// An elevation program that leaves a mark each time it is asked, then does what `then` says.
QString markingPrompt(ServiceStack &stack, const QByteArray &then)
{
    const QString prompt = stack.root.filePath(u"marking-pkexec"_s);
    // `$0` is the script's own path, so the marks land in marking-pkexec.log beside it, one
    // "asked" per call. `then` comes last and so decides the exit status; "exit 126" acts as a
    // refusal.
    TestFiles::write(prompt, "#!/bin/sh\necho asked >>\"$0.log\"\n" + then + "\n");
    QFile::setPermissions(prompt, TestFiles::mode0755);
    stack.helper.setElevationCommand(prompt);
    return prompt + u".log"_s;
}

// Counts the marks, so a forward attempt and its rollback give 2. The log is made by the first
// call, and a test that expects 0 relies on an absent log reading as empty.
int promptsShown(const QString &markLog)
{
    return int(TestFiles::read(markLog).count("asked"));
}

} // namespace

// Qt Test runs the private slots as tests, in declared order. They build a stack of their own each
// time, so no settings or services pass from one to the next.
class TstApplySettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void anEqualRecordDoesNothing();
    void fieldsWithoutServicesOnlySave();
    void theLoginItemFollowsTheSetting();
    void aSettingsFileThatCannotBeWritten();
    void nginxSettingsRewriteAndReload();
    void aNewMailPortMovesOnlyWhatRuns();
    void aRefusedPromptRollsEveryStepBack();
    void aFailedNginxCheckRollsBack();
    void appliesAreQueued();
    void aFailedApplyKeepsLaterChanges();
    void aDomainQueuedDuringTheWritesIsTheOneWritten();
    void aBlockThatCannotBeWrittenRollsTheDomainBack();
    void unservedFoldersDoNotStopAnApply_data();
    void unservedFoldersDoNotStopAnApply();

private:
    // Kept out of the slots section, as Qt Test would otherwise take it for a test. Returns null
    // when the services did not reach the running state, so callers verify the pointer before
    // using it.
    std::unique_ptr<ServiceStack> runningStack(const QStringList &sites = {u"blog"_s});
};

std::unique_ptr<ServiceStack> TstApplySettings::runningStack(const QStringList &sites)
{
    auto stack = std::make_unique<ServiceStack>();
    // The sites are written before start(), so that its first scan finds them and their nginx
    // blocks exist when the test begins.
    for (const QString &site : sites)
        TestFiles::write(stack->sitesDir() + u'/' + site + u"/index.php"_s, "<?php echo 'site';");
    stack->start();
    // startStack() only says that provisioning ended in time; the state check tells whether it
    // ended well.
    if (!stack->startStack() || stack->manager->globalState() != ServiceState::running)
        return nullptr;
    return stack;
}

void TstApplySettings::anEqualRecordDoesNothing()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    // Made after start(), so that health passes of the launch are not counted.
    QSignalSpy passes(&manager, &ServiceManager::healthPassFinished);
    const ApplyOutcome outcome = applyAndWait(manager, stack.config());
    QVERIFY(outcome.succeeded);
    // No settings file is expected on disk at this point, so finding one would mean that the apply
    // had saved an unchanged record.
    QVERIFY(!QFile::exists(stack.app.store().configPath()));
    QVERIFY(manager.serviceLogs().isEmpty());
    QCOMPARE(passes.size(), 0);
}

void TstApplySettings::fieldsWithoutServicesOnlySave()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    AppConfig changed = stack.config();
    changed.autoStart = !changed.autoStart;
    changed.phpVersions.append(PhpVersion(8, 4));
    changed.lastMigrationPaths = {u"/srv/old"_s};
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    // Compares whole records, so the fields that were not edited must survive the trip through the
    // file too.
    QCOMPARE(savedConfig(stack), changed);
    QCOMPARE(stack.systemLog().last(), appliedLine);
    QVERIFY(!QFile::exists(stack.loginItem.entryPath()));
    // The services were not started, so there is no main configuration yet; one appearing here
    // would show that the apply had reconfigured nginx.
    QVERIFY(!QFile::exists(stack.nginx.mainConfigPath()));
}

void TstApplySettings::theLoginItemFollowsTheSetting()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    AppConfig changed = stack.config();
    changed.launchAtLogin = true;
    QVERIFY(applyAndWait(manager, changed).succeeded);
    QCOMPARE(stack.loginItem.status(), LoginItemManager::Status::enabled);
    QVERIFY(QFile::exists(stack.loginItem.entryPath()));
    QVERIFY(!QFile::exists(stack.nginx.mainConfigPath())); // nothing else reconfigured

    // `changed` now equals the current settings except for this field, so the second apply has a
    // single difference to act on.
    changed.launchAtLogin = false;
    QVERIFY(applyAndWait(manager, changed).succeeded);
    QCOMPARE(stack.loginItem.status(), LoginItemManager::Status::notRegistered);
    QVERIFY(!QFile::exists(stack.loginItem.entryPath()));
}

void TstApplySettings::aSettingsFileThatCannotBeWritten()
{
    ServiceStack stack;
    ServiceManager &manager = stack.start();
    const AppConfig previous = stack.config();
    // A folder where the file must go: no rename can replace it.
    QVERIFY(QDir().mkpath(stack.app.store().configPath()));
    AppConfig changed = previous;
    // A setting whose effect is a file of its own: if the entry is still absent afterwards, the
    // failed save stopped the apply before the login item was touched.
    changed.launchAtLogin = true;
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.domain, u"CalvoraSettings"_s);
    QCOMPARE(outcome.code, 1);
    QVERIFY(!outcome.message.isEmpty());
    // The store's own error text is passed on when there is one; the fixed sentence covers the
    // case without.
    QCOMPARE(
        outcome.message,
        stack.app.store().lastSaveError().value_or(u"Settings could not be written to disk."_s));
    QCOMPARE(stack.config(), previous);
    QVERIFY(!QFile::exists(stack.loginItem.entryPath()));
    // With nothing applied there is nothing to roll back, so neither a success nor a rollback line
    // is logged.
    QVERIFY(manager.serviceLogs().isEmpty());
}

void TstApplySettings::nginxSettingsRewriteAndReload()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // The stub refuses, so an unneeded prompt would show up twice: as a failed apply and as a mark
    // in the log.
    const QString marks = markingPrompt(*stack, "exit 126");
    // A reload keeps the nginx master process and its pid, while a restart would bring a new one;
    // the pid is read before the apply to compare.
    const std::optional<qint32> pid = stack->nginx.readPid();
    QVERIFY(pid);

    AppConfig changed = stack->config();
    changed.nginxWorkers = 2;
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(TestFiles::read(stack->nginx.mainConfigPath()).contains("worker_processes 2;"));
    QCOMPARE(stack->nginx.readPid(), pid); // reloaded, not restarted
    QCOMPARE(promptsShown(marks), 0);
    QCOMPARE(stack->systemLog().last(), appliedLine);
}

void TstApplySettings::aNewMailPortMovesOnlyWhatRuns()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // Leaves the dump server running while the catcher is stopped. Both take their port from the
    // same setting, so one apply covers the service that must move and the one that must stay
    // down.
    manager.stopService(ServiceManager::mailCatcherName);
    const qint64 oldPort = stack->config().mailSmtpPort;

    AppConfig changed = stack->config();
    // With 24000 as the new port, the sendmail shim must say --port=24000, nothing may listen on
    // 24000, and the dump server must answer on 24001.
    changed.mailSmtpPort = freeLoopbackPort(true);
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(TestFiles::read(stack->binary.sendmailShimPath())
                .contains(
                    QByteArray(QByteArray("--port=") + QByteArray::number(changed.mailSmtpPort))));
    QVERIFY(!stack->mailCatcher.isRunning());
    QVERIFY(!accepts(changed.mailSmtpPort));
    QVERIFY(!accepts(oldPort));
    QVERIFY(stack->dumpServer.isListening());
    QVERIFY(accepts(changed.mailSmtpPort + 1));
    QCOMPARE(manager.service(ServiceManager::dumpServerName)->port, changed.mailSmtpPort + 1);
}

void TstApplySettings::aRefusedPromptRollsEveryStepBack()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const QString marks = markingPrompt(*stack, "exit 126");
    const AppConfig previous = stack->config();
    QVERIFY(QFile::exists(stack->nginx.siteConfigPath(u"blog"_s)));

    AppConfig changed = previous;
    // The port change is what needs the elevation program. The mail port is changed along with it,
    // so that the rollback has a second service to put right.
    changed.nginxPort = freeLoopbackPort();
    changed.mailSmtpPort = freeLoopbackPort(true);
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.domain, u"PrivilegedHelperManager"_s);
    QCOMPARE(outcome.message, u"Authorization cancelled or failed."_s);
    // Asked forward and again for the rollback.
    QCOMPARE(promptsShown(marks), 2);
    QCOMPARE(stack->config(), previous);
    // The file had to be written back as well, or the next launch would load the refused ports.
    QCOMPARE(savedConfig(*stack), previous);
    QVERIFY(stack->systemLog().contains(
        u"Settings rollback also encountered an error: Authorization cancelled or failed."_s));
    QVERIFY(!stack->systemLog().contains(appliedLine));
    // The steps after the refused one still ran for the previous settings.
    const QByteArray block = TestFiles::read(stack->nginx.siteConfigPath(u"blog"_s));
    QVERIFY(block.contains(
        QByteArray(QByteArray("127.0.0.1:") + QByteArray::number(previous.nginxPort))));
    // Searches for the bare digits, so the refused port may not be left anywhere in the block.
    QVERIFY(!block.contains(QByteArray::number(changed.nginxPort)));
    QVERIFY(TestFiles::read(stack->binary.sendmailShimPath())
                .contains(
                    QByteArray(QByteArray("--port=") + QByteArray::number(previous.mailSmtpPort))));
    // The mail catcher must really listen on its old port again, not just be configured for it.
    QVERIFY(accepts(previous.mailSmtpPort));
    QCOMPARE(manager.service(ServiceManager::nginxName)->port, previous.nginxPort);
}

void TstApplySettings::aFailedNginxCheckRollsBack()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const AppConfig previous = stack->config();
    AppConfig changed = previous;
    changed.nginxWorkers = -1; // nginx refuses this
    const ApplyOutcome outcome = applyAndWait(manager, changed);
    QVERIFY(!outcome.succeeded);
    // The domain shows that the failure came from nginx and not from saving or from the elevation
    // program.
    QCOMPARE(outcome.domain, u"NginxManager"_s);
    QCOMPARE(stack->config(), previous);
    QCOMPARE(savedConfig(*stack), previous);
    // The rejected value had been written into the main configuration, so the rollback has to
    // rewrite that file too.
    QVERIFY(TestFiles::read(stack->nginx.mainConfigPath())
                .contains(QByteArray(QByteArray("worker_processes ")
                                     + QByteArray::number(previous.nginxWorkers) + ';')));
    QVERIFY(!stack->systemLog().contains(appliedLine));
    // nginx keeps serving with the previous files.
    QVERIFY(stack->nginx.ownMasterPid());
}

void TstApplySettings::appliesAreQueued()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // A prompt the user answers after a moment.
    markingPrompt(*stack, "sleep 1\nexec \"$@\"");
    const AppConfig start = stack->config();
    AppConfig first = start;
    // An nginx port change goes through the stub, whose one-second sleep keeps this apply open
    // while the second is queued. Its `exec "$@"` then runs the requested command, so the request
    // is granted.
    first.nginxSslPort = freeLoopbackPort();
    ApplyOutcome firstOutcome;
    startApply(manager, first, &firstOutcome);
    // startApply() returns at the first suspension, so the apply is known to be open before the
    // second one is made.
    QVERIFY(manager.isApplyingSettings());

    // Edited from the settings a tab loaded before the first apply began.
    AppConfig second = start;
    second.launchAtLogin = true;
    ApplyOutcome secondOutcome;
    // between() carries only the difference, here launchAtLogin. Applying the whole `second`
    // record would put back the SSL port from `start` and undo the first apply.
    runChange(manager, SettingsChange::between(start, second), &secondOutcome);
    // The event loop has not turned since the first apply began, so the second must still be
    // waiting.
    QVERIFY(!secondOutcome.finished);

    QTRY_VERIFY_WITH_TIMEOUT(secondOutcome.finished, 30000);
    // Waiting for the second is enough: in a queue the first must have ended before it.
    QVERIFY(firstOutcome.finished);
    QVERIFY2(firstOutcome.succeeded, qPrintable(firstOutcome.message));
    QVERIFY2(secondOutcome.succeeded, qPrintable(secondOutcome.message));
    // Neither undid the other.
    QCOMPARE(stack->config().nginxSslPort, first.nginxSslPort);
    QVERIFY(stack->config().launchAtLogin);
    QCOMPARE(savedConfig(*stack), stack->config());
    QVERIFY(QFile::exists(stack->loginItem.entryPath()));
    QVERIFY(!manager.isApplyingSettings());
}

void TstApplySettings::aFailedApplyKeepsLaterChanges()
{
    const auto stack = runningStack();
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // The prompt is refused, after a moment.
    markingPrompt(*stack, "sleep 1\nexit 126");
    const AppConfig start = stack->config();
    AppConfig failing = start;
    // The refused setting. The two changes queued below touch other fields, so the rollback of
    // this one must leave them room to succeed.
    failing.nginxPort = freeLoopbackPort();
    ApplyOutcome failingOutcome;
    startApply(manager, failing, &failingOutcome);

    // While the first waits for its prompt, a version is added and another setting is edited.
    ApplyOutcome addedOutcome;
    // Describes an addition rather than a full list of versions, so it does not depend on the
    // record it will meet when its turn comes.
    runChange(manager, SettingsChange::addingPhpVersion(PhpVersion(7, 4)), &addedOutcome);
    AppConfig workers = start;
    workers.autoStart = !start.autoStart;
    ApplyOutcome workersOutcome;
    runChange(manager, SettingsChange::between(start, workers), &workersOutcome);

    // The last in the queue; once it has finished, the two before it must have finished as well.
    QTRY_VERIFY_WITH_TIMEOUT(workersOutcome.finished, 30000);
    QVERIFY(failingOutcome.finished && addedOutcome.finished);
    QVERIFY(!failingOutcome.succeeded);
    QCOMPARE(failingOutcome.message, u"Authorization cancelled or failed."_s);
    QVERIFY2(addedOutcome.succeeded, qPrintable(addedOutcome.message));
    QVERIFY2(workersOutcome.succeeded, qPrintable(workersOutcome.message));
    const AppConfig reached = stack->config();
    // Only the failed apply's own field is back at its old value. A rollback that restored the
    // whole `start` record after the others would lose the autoStart edit and PHP 7.4.
    QCOMPARE(reached.nginxPort, start.nginxPort);
    QCOMPARE(reached.autoStart, !start.autoStart);
    QVERIFY(reached.phpVersions.contains(PhpVersion(7, 4)));
    QCOMPARE(savedConfig(*stack), reached);
}

void TstApplySettings::aDomainQueuedDuringTheWritesIsTheOneWritten()
{
    // Enough sites that the blocks take a while to write.
    QStringList names;
    // Pads the number to three digits, giving site000 to site199.
    for (int i = 0; i < 200; ++i)
        names << u"site%1"_s.arg(i, 3, 10, QChar(u'0'));
    const auto stack = runningStack(names);
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    const AppConfig start = stack->config();
    AppConfig first = start;
    first.tld = LocalDomain::parse(u"first"_s).value();
    ApplyOutcome firstOutcome;
    startApply(manager, first, &firstOutcome);
    const QString firstBlock = stack->nginx.siteConfigPath(names.first());
    // The first apply has begun writing blocks once site000 shows the new domain, so the second
    // change arrives with many of the 200 probably still to write.
    QVERIFY(QTest::qWaitFor([&] { return TestFiles::read(firstBlock).contains("site000.first"); },
                            30000));

    AppConfig second = start;
    second.tld = LocalDomain::parse(u"second"_s).value();
    ApplyOutcome secondOutcome;
    // `second` was edited from `start`, not from `first`; the change holds just the new domain.
    runChange(manager, SettingsChange::between(start, second), &secondOutcome);
    QTRY_VERIFY_WITH_TIMEOUT(secondOutcome.finished, 60000);
    // The first apply counts as successful even though its domain has been replaced by the second.
    QVERIFY2(firstOutcome.succeeded, qPrintable(firstOutcome.message));
    QVERIFY2(secondOutcome.succeeded, qPrintable(secondOutcome.message));
    QCOMPARE(stack->config().tld.text(), u"second"_s);
    // Goes through the 200 blocks, because a mix of both domains is the failure to catch: site120
    // on .first beside site000 on .second, for instance.
    for (const QString &name : std::as_const(names)) {
        const QByteArray block = TestFiles::read(stack->nginx.siteConfigPath(name));
        QVERIFY2(block.contains(QByteArray(name.toUtf8() + ".second;")), qPrintable(name));
        QVERIFY2(!block.contains(".first"), qPrintable(name));
    }
}

void TstApplySettings::aBlockThatCannotBeWrittenRollsTheDomainBack()
{
    // Three sites, so that there is one on either side of the block that fails.
    const auto stack = runningStack({u"alpha"_s, u"bravo"_s, u"charlie"_s});
    QVERIFY(stack);
    ServiceManager &manager = *stack->manager;
    // A folder where the middle site's block goes: no file can replace it.
    const QString blocked = stack->nginx.siteConfigPath(u"bravo"_s);
    // The running stack has already written this block, and mkpath() cannot make a folder where a
    // file stands.
    QVERIFY(QFile::remove(blocked));
    QVERIFY(QDir().mkpath(blocked));
    const AppConfig previous = stack->config();
    AppConfig changed = previous;
    changed.tld = LocalDomain::parse(u"elsewhere"_s).value();

    const ApplyOutcome outcome = applyAndWait(manager, changed);
    // Checking `finished` too tells a real failure from an apply that ran out of time.
    QVERIFY(outcome.finished && !outcome.succeeded);
    QCOMPARE(outcome.domain, u"QFileDevice"_s);
    QVERIFY2(outcome.message.startsWith(blocked + u": "_s), qPrintable(outcome.message));
    QCOMPARE(stack->config(), previous);
    QCOMPARE(savedConfig(*stack), previous);
    // The rollback meets the same folder, so the log repeats the message that the apply itself
    // reported.
    QVERIFY(stack->systemLog().contains(u"Settings rollback also encountered an error: "_s
                                        + outcome.message));
    // Whatever was written for the new domain was written back.
    for (const QString &name : {u"alpha"_s, u"charlie"_s}) {
        const QByteArray block = TestFiles::read(stack->nginx.siteConfigPath(name));
        // The stack starts with the default domain, so alpha must be served as alpha.test again.
        // The semicolon makes sure that the name ends there.
        QVERIFY2(block.contains(QByteArray(name.toUtf8() + ".test;")), qPrintable(name));
        QVERIFY2(!block.contains(".elsewhere"), qPrintable(name));
    }
    QVERIFY(stack->nginx.ownMasterPid());
}

// The text of a row picks the branch in the test below. "sites folder" is handled by the final
// else, so a new row without a branch of its own would change the webroot instead.
void TstApplySettings::unservedFoldersDoNotStopAnApply_data()
{
    QTest::addColumn<QString>("field");
    QTest::newRow("workers") << u"workers"_s;
    QTest::newRow("port") << u"port"_s;
    QTest::newRow("domain") << u"domain"_s;
    QTest::newRow("sites folder") << u"sites folder"_s;
}

void TstApplySettings::unservedFoldersDoNotStopAnApply()
{
    QFETCH(QString, field);
    // Listed but not served: a folder whose name is no host name, and a project whose
    // calvora.yml may not be read.
    ServiceStack stack;
    const QString otherSites = stack.app.path(u"Elsewhere"_s);
    // Both folders get the same three projects, so that the checks at the end also hold for the
    // row that moves the webroot.
    for (const QString &folder : {stack.sitesDir(), otherSites}) {
        for (const QString &site : {u"blog"_s, u"a b"_s, u"odd"_s})
            TestFiles::write(folder + u'/' + site + u"/index.php"_s, "<?php echo 'site';");
        // A folder named calvora.yml: it exists, but cannot be read as a file.
        QVERIFY(QDir().mkpath(folder + u"/odd/calvora.yml"_s));
    }
    stack.start();
    QVERIFY(stack.startStack());
    QCOMPARE(stack.manager->globalState(), ServiceState::running);
    // Makes sure that the two odd projects were noticed before the apply; otherwise the test would
    // pass without meeting the case it is about.
    QCOMPARE(stack.sites->unservedSiteNames(), (QStringList {u"a b"_s, u"odd"_s}));

    AppConfig changed = stack.config();
    if (field == u"workers")
        changed.nginxWorkers = 2;
    else if (field == u"port")
        changed.nginxPort = freeLoopbackPort();
    else if (field == u"domain")
        changed.tld = LocalDomain::parse(u"elsewhere"_s).value();
    else
        changed.webroot = otherSites;
    const ApplyOutcome outcome = applyAndWait(*stack.manager, changed);
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(stack.config(), changed);
    // Holds for the four rows: `changed.nginxPort` is the new port in the "port" row and the
    // unchanged one in the others.
    QVERIFY(TestFiles::read(stack.nginx.siteConfigPath(u"blog"_s))
                .contains(QByteArray(QByteArray("listen 127.0.0.1:")
                                     + QByteArray::number(changed.nginxPort) + ';')));
    // The apply must skip these projects, not write blocks for them.
    for (const QString &unserved : {u"a b"_s, u"odd"_s})
        QVERIFY2(!QFile::exists(stack.nginx.siteConfigPath(unserved)), qPrintable(unserved));
}

// A QCoreApplication is enough: the stack needs its event loop and paths but no display.
QTEST_GUILESS_MAIN(TstApplySettings)
#include "tst_applysettings.moc"
