// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "missingtools.h"
#include "testenvironment.h"

#include "core/configstore.h"
#include "waiting.h"
#include "webstack/privilegedhelpermanager.h"

#include <QCoroTask>
#include <QDirIterator>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Checks the root helper and the manager that starts it by letting them work on a temporary folder
// in place of the system root, then comparing the files and the recorded commands they leave
// there. For each test row init() builds a fresh settings store, root folder and manager;
// setConfig() changes the settings, await() runs a manager call to its end and turns an error into
// a plain value. Some tests put a small shell script in place of the helper or of the elevation
// program, others start the helper directly to see its exit code and output. The last test loads
// the real firewall rules, inside a network namespace of its own.
QString sourceFile(const QString &relative)
{
    return TestFiles::sourcePath(relative);
}

// The build puts the helper beside the test programs as it does beside the application.
QString helperProgram()
{
    return QCoreApplication::applicationDirPath() + u"/calvora-root-helper"_s;
}

// Reads an expected text and puts the given root where the data file says @ROOT@, because the
// generated scripts contain absolute paths that change with each temporary folder. Without a root
// the mark is simply removed.
QString golden(const QString &name, const QString &root = {})
{
    QString text
        = QString::fromUtf8(TestFiles::read(sourceFile(u"data/privilegedhelper/"_s + name)));
    return text.replace(u"@ROOT@"_s, root);
}

QString readText(const QString &path)
{
    return QString::fromUtf8(TestFiles::read(path));
}

// What one manager call came to. On success code and message keep 0 and empty, so a table test can
// compare all three fields whichever way the call ended.
struct Outcome
{
    bool succeeded = false;
    int code = 0;
    QString message;
};

// The error is caught inside and handed back, for the test to compare.
template<typename Operation>
Outcome await(Operation operation)
{
    Outcome outcome;
    // The coroutine reaches outcome and operation through the lambda object, not through copies in
    // its own frame. The lambda therefore has a name and stays alive until awaited() below has
    // seen the coroutine finish.
    auto run = [&]() -> QCoro::Task<> {
        try {
            co_await operation();
            outcome.succeeded = true;
        } catch (const PrivilegedHelperError &error) {
            // A throw skips the line that sets succeeded, so that stays false. Errors of another
            // type are not turned into an outcome.
            outcome.code = error.code();
            outcome.message = error.message();
        }
    };
    Waiting::awaited(run());
    return outcome;
}

// Every file under root, relative to it, sorted.
QStringList filesUnder(const QString &root)
{
    QStringList files;
    // Hidden files are included so that a stray dot file is noticed. Folders are not listed, so
    // empty ones left after a removal do not count as leftovers.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        files << QDir(root).relativeFilePath(it.next());
    // The iterator promises no order, and the tests compare whole lists.
    files.sort();
    return files;
}

bool writeExecutable(const QString &path, const QByteArray &script)
{
    if (!TestFiles::write(path, script))
        return false;
    // setPermissions() replaces the whole mode, so the read and write bits have to be named along
    // with the execute ones; together they are 0755. A script needs the read bits too, since its
    // interpreter opens the file.
    return QFile::setPermissions(path,
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                     | QFile::ReadGroup | QFile::ExeGroup | QFile::ReadOther
                                     | QFile::ExeOther);
}

// A program the test needs: a failure when the test command requires every tool, else a skip.
#define REQUIRE_PROGRAM(name)                                                                      \
    do {                                                                                           \
        if (QStandardPaths::findExecutable(u"" name ""_s).isEmpty()                                \
            && QStandardPaths::findExecutable(u"" name ""_s, {u"/usr/sbin"_s, u"/sbin"_s})         \
                   .isEmpty())                                                                     \
            SKIP_OR_FAIL_MISSING_TOOL(name " is not installed");                                   \
    } while (false)

// The file name of this user's root in the system store, after its folder.
QString ownStoreName()
{
    // The user id in the name keeps the users of one computer apart: id 1000 gives
    // /calvora-root-ca-1000.crt. The leading slash lets callers append it straight to a folder.
    return u"/calvora-root-ca-%1.crt"_s.arg(getuid());
}

} // namespace

class TstPrivilegedHelper : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void nftRules_data();
    void nftRules();

    void installWritesTheSetupForResolved();
    void installWithoutSystemdWarns();
    void installForNetworkManagerDnsmasq();
    void isInstalledFollowsTheSettings();
    void uninstallRemovesEverything();
    void reinstallRemovesTheOldDomainOnlyWhenItChanged();
    void invalidSettingsAreRefusedBeforeAnyPrompt_data();
    void invalidSettingsAreRefusedBeforeAnyPrompt();
    void elevationOutcomes_data();
    void elevationOutcomes();
    void failedWriteFailsTheInstall();
    void missingHelperIsReported();
    void realSystemIsRefusedUnderTheHarness();
    void installThatLeavesNothingInPlaceFails();
    void helperValidatesItsOwnArguments_data();
    void helperValidatesItsOwnArguments();
    void trustStore_data();
    void trustStore();
    void trustRefusesWhatIsNoCertificate();
    void trustInstallsOnlyOneSelfSignedCa_data();
    void trustInstallsOnlyOneSelfSignedCa();
    void eachUserKeepsTheirOwnTrust_data();
    void eachUserKeepsTheirOwnTrust();
    void firefoxPoliciesOfSomeoneElseStay();

    void redirectWorksInsideANetworkNamespace();

private:
    void setConfig(const QString &tld, qint64 httpPort = 80, qint64 httpsPort = 443);
    // A failed QVERIFY records the failure but returns from this helper alone, so the calling test
    // goes on to its next line.
    void makeDir(const QString &relative) { QVERIFY(QDir().mkpath(m_root->filePath(relative))); }
    QStringList recordedCommands() const;

    std::unique_ptr<TempAppSupport> m_support;
    std::unique_ptr<QTemporaryDir> m_root;
    // Built from the store in m_support and the path of m_root, so it is made last in init() and
    // dropped first in cleanup().
    std::unique_ptr<PrivilegedHelperManager> m_manager;
};

// Qt Test calls this before every test function and again for every data row, so no row sees
// files, settings or recorded commands of another.
void TstPrivilegedHelper::init()
{
    m_support = std::make_unique<TempAppSupport>();
    m_root = std::make_unique<QTemporaryDir>();
    QVERIFY(m_support->isValid());
    QVERIFY(m_root->isValid());
    // The third argument is the root below which the helper works. With a temporary folder there,
    // etc/calvora means a folder inside it and the machine's own /etc is left alone.
    m_manager = std::make_unique<PrivilegedHelperManager>(m_support->store(), helperProgram(),
                                                          m_root->path());
    // An empty command means that no prompt program is put before the helper. It needs none here,
    // as the temporary root belongs to the user running the tests.
    m_manager->setElevationCommand({});
}

void TstPrivilegedHelper::cleanup()
{
    // The manager goes first, while the store and the folder it was built on still exist.
    m_manager.reset();
    m_root.reset();
    m_support.reset();
}

void TstPrivilegedHelper::setConfig(const QString &tld, qint64 httpPort, qint64 httpsPort)
{
    // Starts from the stored configuration, so the settings not named here keep their values.
    AppConfig config = m_support->store().config();
    // The value is taken without a check, so callers must pass a domain that parses. Parsing also
    // normalises it: " Test\n" is stored as test.
    config.tld = LocalDomain::parse(tld).value();
    config.nginxPort = httpPort;
    config.nginxSslPort = httpsPort;
    m_support->store().setConfig(config);
}

// Reads the log the helper keeps under the temporary root, one command a line in the order of the
// calls. It keeps growing over several calls, so tests interested in one call delete the file
// first.
QStringList TstPrivilegedHelper::recordedCommands() const
{
    return readText(m_root->filePath(u"calvora-helper-commands.log"_s))
        .split(u'\n', Qt::SkipEmptyParts);
}

// A port that has to be redirected gives two rules, one for IPv4 loopback and one for IPv6. A port
// nginx can listen on directly gives none.
void TstPrivilegedHelper::nftRules_data()
{
    QTest::addColumn<qint64>("httpPort");
    QTest::addColumn<qint64>("httpsPort");
    QTest::addColumn<QStringList>("rules");
    QTest::newRow("defaults") << qint64(80) << qint64(443)
                              << QStringList {
                                     u"ip daddr 127.0.0.0/8 tcp dport 80 redirect to :8080"_s,
                                     u"ip6 daddr ::1 tcp dport 80 redirect to :8080"_s,
                                     u"ip daddr 127.0.0.0/8 tcp dport 443 redirect to :8443"_s,
                                     u"ip6 daddr ::1 tcp dport 443 redirect to :8443"_s};
    // Both ports are 1024 or higher, so nginx listens on them itself and the chain stays empty.
    QTest::newRow("no port needs a redirect") << qint64(8080) << qint64(8443) << QStringList();
    // The same listen rule as nginx: up to 1023 moves by 8000, from 1024 up stays.
    QTest::newRow("81 and 1024") << qint64(81) << qint64(1024)
                                 << QStringList {
                                        u"ip daddr 127.0.0.0/8 tcp dport 81 redirect to :8081"_s,
                                        u"ip6 daddr ::1 tcp dport 81 redirect to :8081"_s};
    // The upper end of the shifted range: 1023 plus 8000 is 9023, while 8080 adds no rule.
    QTest::newRow("1023") << qint64(8080) << qint64(1023)
                          << QStringList {
                                 u"ip daddr 127.0.0.0/8 tcp dport 1023 redirect to :9023"_s,
                                 u"ip6 daddr ::1 tcp dport 1023 redirect to :9023"_s};
}

void TstPrivilegedHelper::nftRules()
{
    QFETCH(qint64, httpPort);
    QFETCH(qint64, httpsPort);
    QFETCH(QStringList, rules);

    const QString text = PrivilegedHelperManager::nftRules(httpPort, httpsPort);
    QStringList lines = text.split(u'\n');
    // Closes the chain and the table, each on its own line. The line count below depends on this
    // ending.
    QVERIFY(text.endsWith(u"\t}\n}\n"_s));
    QCOMPARE(lines.mid(0, 3),
             (QStringList {u"table inet calvora {"_s, u"\tchain output {"_s,
                           u"\t\ttype nat hook output priority -100; policy accept;"_s}));
    QStringList ruleLines;
    // Besides the rules there are six lines: three of heading, two closing braces and the empty
    // piece after the last newline. The default ports give ten lines in all, so four are taken,
    // starting at index 3.
    for (const QString &line : lines.mid(3, lines.size() - 6))
        ruleLines << line.trimmed();
    QCOMPARE(ruleLines, rules);

    // The stored file holds the text for the default ports, so just that row can be compared as a
    // whole.
    if (httpPort == 80 && httpsPort == 443)
        QCOMPARE(text, golden(u"calvora-80-443.nft"_s));
}

void TstPrivilegedHelper::installWritesTheSetupForResolved()
{
    // This folder exists under /run while systemd is running. Without it, as in the next test, the
    // enable step is left out and the user gets a warning.
    makeDir(u"run/systemd/system"_s);
    makeDir(u"run/systemd/resolve"_s);
    // Stored as typed: only the normalised form may reach a root-level file name.
    setConfig(u" Test\n"_s);

    const Outcome outcome = await([this] { return m_manager->install(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));

    const QString root = m_root->path() + u'/';
    // The list is exact, so a file the helper wrote anywhere else under the root would fail here.
    // The command log is part of it because it lies in the same folder.
    QCOMPARE(filesUnder(m_root->path()),
             (QStringList {u"calvora-helper-commands.log"_s, u"etc/calvora/calvora-nft-apply.sh"_s,
                           u"etc/calvora/calvora.nft"_s,
                           u"etc/systemd/resolved.conf.d/calvora-test.conf"_s,
                           u"etc/systemd/system/calvora-nft.service"_s}));
    QCOMPARE(readText(root + u"etc/systemd/resolved.conf.d/calvora-test.conf"_s),
             u"[Resolve]\nDNS=127.0.0.1:53535\nDomains=~test\n"_s);
    QCOMPARE(readText(root + u"etc/calvora/calvora.nft"_s), golden(u"calvora-80-443.nft"_s));
    QCOMPARE(readText(root + u"etc/calvora/calvora-nft-apply.sh"_s),
             golden(u"calvora-nft-apply.sh"_s, m_root->path()));
    QCOMPARE(readText(root + u"etc/systemd/system/calvora-nft.service"_s),
             golden(u"calvora-nft.service"_s, m_root->path()));
    // The boot service starts the script as a program, so its content alone is not enough.
    QVERIFY(QFileInfo(root + u"etc/calvora/calvora-nft-apply.sh"_s).isExecutable());

    // Loaded at once, kept across restarts, and the resolver told about the new domain.
    QCOMPARE(recordedCommands(),
             (QStringList {root + u"etc/calvora/calvora-nft-apply.sh"_s,
                           u"systemctl daemon-reload"_s, u"systemctl enable calvora-nft.service"_s,
                           u"systemctl try-reload-or-restart systemd-resolved"_s,
                           u"resolvectl flush-caches"_s}));
    QVERIFY(m_manager->lastWarnings().isEmpty());
    QVERIFY(m_manager->isInstalled());
}

// A system without systemd still gets a working redirect for now; what it lacks is the service
// that would load the rules again at boot.
void TstPrivilegedHelper::installWithoutSystemdWarns()
{
    setConfig(u"test"_s);
    const Outcome outcome = await([this] { return m_manager->install(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));

    QVERIFY(!recordedCommands().contains(u"systemctl enable calvora-nft.service"_s));
    // The script itself is still run, so the rules take effect at once.
    QVERIFY(recordedCommands().contains(m_manager->applyScriptPath()));
    const QString warnings = m_manager->lastWarnings().join(u'\n');
    QVERIFY2(warnings.contains(u"systemd is not running"_s), qPrintable(warnings));
    // Missing systemd does not make the setup count as absent. The warning is what tells the user
    // that something was left out.
    QVERIFY(m_manager->isInstalled());
}

void TstPrivilegedHelper::installForNetworkManagerDnsmasq()
{
    makeDir(u"run/systemd/system"_s);
    // This setting makes NetworkManager run its own dnsmasq, and the helper must then choose that
    // program's folder for the resolver file.
    QVERIFY(TestFiles::write(m_root->filePath(u"etc/NetworkManager/conf.d/dns.conf"_s),
                             "[main]\ndns=dnsmasq\n"));
    setConfig(u"test"_s);

    const Outcome outcome = await([this] { return m_manager->install(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));

    const QString dropIn = m_root->filePath(u"etc/NetworkManager/dnsmasq.d/calvora-test.conf"_s);
    // A default LocalDomain is the domain test, which is why the path ends in calvora-test.conf.
    QCOMPARE(m_manager->resolverFilePath(LocalDomain()), dropIn);
    QCOMPARE(readText(dropIn), u"server=/test/127.0.0.1#53535\n"_s);
    // The two resolver setups exclude each other, so nothing may be left for resolved.
    QVERIFY(!QFileInfo::exists(m_root->filePath(u"etc/systemd/resolved.conf.d"_s)));
    QVERIFY(recordedCommands().contains(u"systemctl try-reload-or-restart NetworkManager"_s));
    QVERIFY(m_manager->isInstalled());
}

// isInstalled() compares the files on disk with what the present settings call for. Each step
// changes one side and expects the answer to follow.
void TstPrivilegedHelper::isInstalledFollowsTheSettings()
{
    setConfig(u"test"_s);
    QVERIFY(!m_manager->isInstalled());
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);
    QVERIFY(m_manager->isInstalled());

    // Other lines in the resolver file are fine.
    const QString resolver = m_manager->resolverFilePath(LocalDomain());
    // The file is rewritten with a comment and a further option around the two lines that matter.
    // A check for identical text would wrongly ask for a new installation.
    QVERIFY(TestFiles::write(resolver,
                             "# local\n[Resolve]\nDNS=127.0.0.1:53535\nDomains=~test\n"
                             "DNSSEC=no\n"));
    QVERIFY(m_manager->isInstalled());

    // HTTP on 8080 needs no redirect, so the rules on disk, written for 80 and 443, no longer
    // match.
    setConfig(u"test"_s, 8080, 443);
    QVERIFY(!m_manager->isInstalled());
    setConfig(u"other"_s);
    QVERIFY(!m_manager->isInstalled());
    // Returning to the old settings is enough and no installation happens in between, so the
    // answer comes from the files and not from a remembered state.
    setConfig(u"test"_s);
    QVERIFY(m_manager->isInstalled());

    // The domain is right but the port is 5353 where 53535 is needed, so names under test would be
    // sent to the wrong server.
    QVERIFY(TestFiles::write(resolver, "[Resolve]\nDNS=127.0.0.1:5353\nDomains=~test\n"));
    QVERIFY(!m_manager->isInstalled());
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);
    // Each file is deleted from a complete installation, so one missing piece alone has to change
    // the answer.
    QVERIFY(QFile::remove(m_manager->serviceUnitPath()));
    QVERIFY(!m_manager->isInstalled());
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);
    QVERIFY(QFile::remove(m_manager->applyScriptPath()));
    QVERIFY(!m_manager->isInstalled());
}

void TstPrivilegedHelper::uninstallRemovesEverything()
{
    // Makes systemd appear to be running, so that the service is enabled on installation and the
    // disable command is expected on removal.
    makeDir(u"run/systemd/system"_s);
    setConfig(u"test"_s);
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);
    // Clears the commands of the installation, so that those read below come from the removal.
    QVERIFY(QFile::remove(m_root->filePath(u"calvora-helper-commands.log"_s)));

    const Outcome outcome = await([this] { return m_manager->uninstall(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    // The log of the removal itself is the one file that may remain.
    QCOMPARE(filesUnder(m_root->path()), QStringList {u"calvora-helper-commands.log"_s});
    QVERIFY(!m_manager->isInstalled());
    const QStringList commands = recordedCommands();
    QVERIFY(commands.contains(u"systemctl disable calvora-nft.service"_s));
    QVERIFY(commands.contains(u"nft delete table inet calvora"_s));
    QVERIFY(commands.contains(u"resolvectl flush-caches"_s));

    // Nothing left to remove is no failure.
    QVERIFY(await([this] { return m_manager->uninstall(); }).succeeded);
}

// The argument of reinstall() is the domain that was installed before, while the new one comes
// from the settings. When both agree the files are just written again; when they differ the old
// setup is taken down first.
void TstPrivilegedHelper::reinstallRemovesTheOldDomainOnlyWhenItChanged()
{
    setConfig(u"test"_s);
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);
    QVERIFY(QFile::remove(m_root->filePath(u"calvora-helper-commands.log"_s)));

    // A port change with the same domain. Deleting the table would be needless here, as the apply
    // script replaces the rules.
    setConfig(u"test"_s, 8081, 443);
    Outcome outcome = await([this] { return m_manager->reinstall(LocalDomain()); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(!recordedCommands().contains(u"nft delete table inet calvora"_s));
    QVERIFY(m_manager->isInstalled());

    setConfig(u"dev2"_s);
    // The settings now say dev2 while the argument is still test. The old resolver file has to go,
    // or names under test would still be sent to the local DNS server.
    outcome = await([this] { return m_manager->reinstall(LocalDomain()); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(recordedCommands().contains(u"nft delete table inet calvora"_s));
    QVERIFY(!QFileInfo::exists(m_manager->resolverFilePath(LocalDomain())));
    QVERIFY(QFileInfo::exists(m_manager->resolverFilePath(LocalDomain::parse(u"dev2"_s).value())));
    QVERIFY(m_manager->isInstalled());
}

// Ports must lie between 1 and 65535. The codes tell the two settings apart: 4 stands for the HTTP
// port and 5 for the HTTPS port.
void TstPrivilegedHelper::invalidSettingsAreRefusedBeforeAnyPrompt_data()
{
    QTest::addColumn<QString>("tld");
    QTest::addColumn<qint64>("httpPort");
    QTest::addColumn<qint64>("httpsPort");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("http 0") << u"test"_s << qint64(0) << qint64(443) << 4
                            << u"Invalid nginx port: 0"_s;
    QTest::newRow("http 70000") << u"test"_s << qint64(70000) << qint64(443) << 4
                                << u"Invalid nginx port: 70000"_s;
    QTest::newRow("https 0") << u"test"_s << qint64(80) << qint64(0) << 5
                             << u"Invalid nginx SSL port: 0"_s;
    QTest::newRow("https 70000") << u"test"_s << qint64(80) << qint64(70000) << 5
                                 << u"Invalid nginx SSL port: 70000"_s;
}

void TstPrivilegedHelper::invalidSettingsAreRefusedBeforeAnyPrompt()
{
    QFETCH(QString, tld);
    QFETCH(qint64, httpPort);
    QFETCH(qint64, httpsPort);
    QFETCH(int, code);
    QFETCH(QString, message);

    // An elevation program that leaves a mark shows whether a prompt would have appeared.
    QTemporaryDir bin;
    const QString prompt = bin.filePath(u"fake-pkexec"_s);
    // The script notes that it was started and then runs the command it was given, like a prompt
    // the user confirms. A missing check in the manager would therefore show up both as a mark and
    // as changed files.
    QVERIFY(writeExecutable(prompt, "#!/bin/sh\ntouch \"$0.ran\"\nexec \"$@\"\n"));
    m_manager->setElevationCommand(prompt);
    setConfig(tld, httpPort, httpsPort);

    Outcome outcome = await([this] { return m_manager->install(); });
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);
    // A reinstallation must make the same check before it removes anything, or bad settings would
    // cost the user the setup that still works.
    outcome = await([this] { return m_manager->reinstall(LocalDomain()); });
    QCOMPARE(outcome.code, code);

    QVERIFY(!QFileInfo::exists(prompt + u".ran"_s));
    // Not even the command log exists, so the helper did no work either.
    QCOMPARE(filesUnder(m_root->path()), QStringList());
}

// The scripts imitate the ways a pkexec call can end: 126 when the user dismisses the dialog, 127
// when authorisation is not obtained, and the helper's own result when it is granted.
void TstPrivilegedHelper::elevationOutcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("dismissed") << QByteArray("#!/bin/sh\nexit 126\n") << 1
                               << u"Authorization cancelled or failed."_s;
    // The text on standard error is carried into the message in brackets, because it is the one
    // clue to why no authorisation was given.
    QTest::newRow("not authorised")
        << QByteArray("#!/bin/sh\necho 'Error executing command as another user: Not authorized' "
                      ">&2\nexit 127\n")
        << 1
        << u"Authorization cancelled or failed: nothing was changed. Try again and confirm with "
           "an administrator's password; if no prompt appears, start your desktop's "
           "authentication agent. (Error executing command as another user: Not authorized)"_s;
    // Runs its arguments in its own place, so the helper's exit status reaches the manager
    // unchanged.
    QTest::newRow("granted") << QByteArray("#!/bin/sh\nexec \"$@\"\n") << 0 << QString();
}

void TstPrivilegedHelper::elevationOutcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(int, code);
    QFETCH(QString, message);

    QTemporaryDir bin;
    const QString prompt = bin.filePath(u"fake-pkexec"_s);
    QVERIFY(writeExecutable(prompt, script));
    m_manager->setElevationCommand(prompt);
    setConfig(u"test"_s);

    const Outcome outcome = await([this] { return m_manager->install(); });
    // Code 0 in the table stands for success, so no further column is needed.
    QCOMPARE(outcome.succeeded, code == 0);
    QCOMPARE(outcome.code, code);
    QCOMPARE(outcome.message, message);
    // A refusal must leave nothing installed, and a grant must leave everything in place.
    QCOMPARE(m_manager->isInstalled(), code == 0);
}

void TstPrivilegedHelper::failedWriteFailsTheInstall()
{
    // A file where the folder of the redirect belongs makes every write into it fail.
    QVERIFY(TestFiles::write(m_root->filePath(u"etc/calvora"_s), "in the way"));
    setConfig(u"test"_s);

    const Outcome outcome = await([this] { return m_manager->install(); });
    QVERIFY(!outcome.succeeded);
    QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperFailed));
    // The message has to name the path, since that is what the user needs to find the obstacle.
    QVERIFY2(outcome.message.contains(u"etc/calvora"_s), qPrintable(outcome.message));
    // It stopped at the failure: nothing was loaded or enabled.
    QCOMPARE(recordedCommands(), QStringList());
    QVERIFY(!m_manager->isInstalled());
}

void TstPrivilegedHelper::missingHelperIsReported()
{
    // A manager of its own is built because the helper's path is fixed on construction.
    PrivilegedHelperManager manager(m_support->store(), m_root->filePath(u"no-helper"_s),
                                    m_root->path());
    manager.setElevationCommand({});
    setConfig(u"test"_s);
    const Outcome outcome = await([&manager] { return manager.install(); });
    QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperNotStarted));
    // Only the beginning is compared; what follows gives the reason in words that may differ from
    // system to system.
    QVERIFY(outcome.message.startsWith(u"Failed to start the root helper"_s));
}

void TstPrivilegedHelper::realSystemIsRefusedUnderTheHarness()
{
    // A helper that would leave a mark: on the real "/" it must not even start.
    const QString marker = m_root->filePath(u"ran"_s);
    const QString helper = m_root->filePath(u"marking-helper"_s);
    QVERIFY(writeExecutable(helper, "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n"));
    PrivilegedHelperManager manager(m_support->store(), helper, u"/"_s);
    manager.setElevationCommand({});
    setConfig(u"test"_s);
    // Stops before the first call if the variable is set, since the refusal tested below applies
    // only without it.
    QVERIFY(!qEnvironmentVariableIsSet(PrivilegedHelperManager::realSystemUnderTestVariable));

    // The three calls are all made while the list is built, before the first comparison. The
    // script's own path serves as the certificate: the refusal has to come before anything is done
    // with the file.
    for (const Outcome &outcome :
         {await([&manager] { return manager.install(); }),
          await([&manager] { return manager.uninstall(); }),
          await([&manager, &helper] { return manager.trustRootCertificate(helper); })}) {
        QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperNotStarted));
        QCOMPARE(outcome.message,
                 u"Failed to start the root helper: tests may change the real system only with "
                 u"CALVORA_TEST_REAL_SYSTEM set"_s);
    }
    // An error code alone would not show that the helper stayed unstarted; the absent mark does.
    QVERIFY(!QFileInfo::exists(marker));
}

// The manager does not rely on the exit status. After a run that ended with 0 it looks at the
// files, as isInstalled() does, and reports an error of its own if they are not there.
void TstPrivilegedHelper::installThatLeavesNothingInPlaceFails()
{
    // A helper that reports success without writing anything must not make install succeed.
    const QString helper = m_root->filePath(u"quiet-helper"_s);
    QVERIFY(writeExecutable(helper, "#!/bin/sh\nexit 0\n"));
    PrivilegedHelperManager manager(m_support->store(), helper, m_root->path());
    manager.setElevationCommand({});
    setConfig(u"test"_s);

    Outcome outcome = await([&manager] { return manager.install(); });
    QCOMPARE(outcome.code, int(PrivilegedHelperError::NotInstalledAfterInstall));
    outcome = await([&manager] { return manager.reinstall(LocalDomain()); });
    QCOMPARE(outcome.code, int(PrivilegedHelperError::NotInstalledAfterInstall));
}

// The helper runs as root and can be started without the manager, so it has to refuse bad
// arguments by itself. Each row breaks one rule and names the message for it.
void TstPrivilegedHelper::helperValidatesItsOwnArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error");
    QTest::newRow("reserved") << QStringList {u"install"_s, u"dev"_s, u"80"_s, u"443"_s}
                              << u"Invalid TLD configuration"_s;
    // The manager normalises a domain before passing it on; the helper does not, and accepts it
    // only in the finished lower-case form.
    QTest::newRow("upper case") << QStringList {u"install"_s, u"Test"_s, u"80"_s, u"443"_s}
                                << u"Invalid TLD configuration"_s;
    // The domain becomes part of a file name written as root, so dots and slashes that lead out of
    // the folder have to be refused.
    QTest::newRow("path in tld") << QStringList {u"uninstall"_s, u"../../x"_s}
                                 << u"Invalid TLD configuration"_s;
    QTest::newRow("shell in tld") << QStringList {u"install"_s, u"t$(id)"_s, u"80"_s, u"443"_s}
                                  << u"Invalid TLD configuration"_s;
    // A DNS label holds at most 63 characters, so this one is a single character too long.
    QTest::newRow("64 characters")
        << QStringList {u"uninstall"_s, QString(64, u'a')} << u"Invalid TLD configuration"_s;
    QTest::newRow("port 0") << QStringList {u"install"_s, u"test"_s, u"0"_s, u"443"_s}
                            << u"Invalid nginx port: 0"_s;
    // The value 80 would be in range, but the text has to be a plain number without a leading
    // zero.
    QTest::newRow("leading zero") << QStringList {u"install"_s, u"test"_s, u"080"_s, u"443"_s}
                                  << u"Invalid nginx port: 080"_s;
    QTest::newRow("port 65536") << QStringList {u"install"_s, u"test"_s, u"80"_s, u"65536"_s}
                                << u"Invalid nginx SSL port: 65536"_s;
    // Characters after the digits must not be ignored: a parser that stopped at the semicolon
    // would accept this as 80.
    QTest::newRow("port text") << QStringList {u"install"_s, u"test"_s, u"80;rm"_s, u"443"_s}
                               << u"Invalid nginx port: 80;rm"_s;
    QTest::newRow("too many") << QStringList {u"install"_s, u"test"_s, u"80"_s, u"443"_s, u"x"_s}
                              << u"install needs TLD HTTP_PORT HTTPS_PORT"_s;
    QTest::newRow("unknown verb") << QStringList {u"exec"_s, u"/bin/sh"_s}
                                  << u"Unknown verb: exec"_s;
}

void TstPrivilegedHelper::helperValidatesItsOwnArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);

    // The temporary root is passed before the verb, so that even a wrongly accepted command would
    // write there and nowhere else.
    const ChildRun run
        = runChild(helperProgram(), QStringList {u"--root"_s, m_root->path()} + arguments);
    // Refused arguments end with 2.
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(QString::fromUtf8(run.stdErr).trimmed(), error);
    QCOMPARE(filesUnder(m_root->path()), QStringList());

    // Through pkexec the writes can never be sent to another folder.
    const ChildRun elevated
        = runChild(helperProgram(), {u"--root"_s, m_root->path(), u"uninstall"_s, u"test"_s}, {},
                   {{u"PKEXEC_UID"_s, u"1000"_s}});
    // pkexec puts the caller's user id into PKEXEC_UID, which is how the helper can tell that it
    // was elevated. The verb and the domain are valid in this call, so --root alone is the reason
    // for the refusal.
    QCOMPARE(elevated.exitCode, 2);
    QCOMPARE(QString::fromUtf8(elevated.stdErr).trimmed(),
             u"--root is not accepted through pkexec"_s);
}

// Each family of distributions has its own folder for added authorities and its own command to
// rebuild the store from it.
void TstPrivilegedHelper::trustStore_data()
{
    QTest::addColumn<QString>("storeDir");
    QTest::addColumn<QString>("update");
    QTest::newRow("Debian") << u"usr/local/share/ca-certificates"_s << u"update-ca-certificates"_s;
    QTest::newRow("Fedora") << u"etc/pki/ca-trust/source/anchors"_s << u"update-ca-trust"_s;
}

void TstPrivilegedHelper::trustStore()
{
    QFETCH(QString, storeDir);
    QFETCH(QString, update);
    REQUIRE_PROGRAM("openssl");

    // An existing anchors folder is what selects the Fedora way. The Debian row creates nothing,
    // so it also shows that the Debian folder is the choice when no such folder is found.
    if (update == u"update-ca-trust")
        makeDir(storeDir);
    QTemporaryDir work;
    const QString pem = work.filePath(u"CalvoraRootCA.pem"_s);
    // Makes a self-signed certificate valid for one day. With -nodes the key is stored without a
    // passphrase, so openssl does not stop to ask for one.
    const ChildRun made = runChild(u"/usr/bin/openssl"_s,
                                   {u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s,
                                    u"-days"_s, u"1"_s, u"-subj"_s, u"/CN=Calvora Test CA"_s,
                                    u"-keyout"_s, work.filePath(u"ca.key"_s), u"-out"_s, pem});
    QVERIFY2(made.succeeded(), made.stdErr.constData());

    Outcome outcome = await([this, pem] { return m_manager->trustRootCertificate(pem); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    const QString installed = m_root->filePath(storeDir + ownStoreName());
    // The bytes agree because openssl wrote this file with nothing around the certificate.
    QCOMPARE(TestFiles::read(installed), TestFiles::read(pem));
    QCOMPARE(recordedCommands(), QStringList {update});

    outcome = await([this] { return m_manager->untrustRootCertificate(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(!QFileInfo::exists(installed));
    // The removal must rebuild the store as well, or the system would go on trusting a root whose
    // file is gone. The log now holds one update for each of the two calls.
    QCOMPARE(recordedCommands(), (QStringList {update, update}));
}

// The helper can read files the caller cannot, so what it copies into a world-readable folder must
// be a certificate. The first file has the form of a password file.
void TstPrivilegedHelper::trustRefusesWhatIsNoCertificate()
{
    REQUIRE_PROGRAM("openssl");
    QTemporaryDir work;
    const QString notPem = work.filePath(u"shadow"_s);
    QVERIFY(TestFiles::write(notPem, "root:x:0:0::/root:/bin/sh\n"));

    Outcome outcome = await([this, notPem] { return m_manager->trustRootCertificate(notPem); });
    QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperFailed));
    QCOMPARE(outcome.message, u"Not a PEM certificate: "_s + notPem);
    outcome = await(
        [this, &work] { return m_manager->trustRootCertificate(work.filePath(u"missing.pem"_s)); });
    // A path that does not exist is an error of the helper like any other, and leaves neither a
    // certificate nor a log behind.
    QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperFailed));
    QCOMPARE(filesUnder(m_root->path()), QStringList());
}

namespace {

// openssl with the arguments; the test fails on an error.
QByteArray openssl(const QStringList &arguments)
{
    const ChildRun run = runChild(u"/usr/bin/openssl"_s, arguments);
    if (!run.succeeded())
        qWarning("openssl %s: %s", qPrintable(arguments.join(u' ')), run.stdErr.constData());
    // A call without -out prints its result here, which is how the tests get openssl's own
    // encoding of a certificate. Calls with -out are made for the file they write.
    return run.stdOut;
}

// A self-signed certificate (a CA one unless `ca` is false) and its key in `folder`.
QString selfSigned(const QString &folder, const QString &name, bool ca)
{
    const QString pem = folder + u'/' + name + u".pem"_s;
    // The name serves both as the subject and as the file name, so several certificates can lie in
    // one folder. The constraint is written out in both cases because it decides whether the
    // certificate counts as a CA.
    openssl({u"req"_s, u"-x509"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-days"_s, u"1"_s,
             u"-subj"_s, u"/CN="_s + name, u"-addext"_s,
             ca ? u"basicConstraints=critical,CA:TRUE"_s : u"basicConstraints=critical,CA:FALSE"_s,
             u"-keyout"_s, folder + u'/' + name + u".key"_s, u"-out"_s, pem});
    return pem;
}

} // namespace

// The refusal is the beginning of the message, to which the test adds the path of the file. The
// rows fall into wrong content, wrong kind of certificate, wrong kind of file and wrong size.
void TstPrivilegedHelper::trustInstallsOnlyOneSelfSignedCa_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal"); // empty: installed
    QTest::newRow("comment around one CA") << u"commented"_s << QString();
    QTest::newRow("second certificate") << u"two"_s << u"Not a PEM certificate: "_s;
    // A private key beside the certificate must stop the whole file, since the store folder is
    // readable by every user.
    QTest::newRow("certificate and key") << u"key"_s << u"Not a PEM certificate: "_s;
    QTest::newRow("key only") << u"keyonly"_s << u"Not a PEM certificate: "_s;
    QTest::newRow("not a CA") << u"leaf"_s << u"Not a self-signed CA certificate: "_s;
    // This one is allowed to sign others, but its issuer is not itself, so it is no root.
    QTest::newRow("CA signed by another")
        << u"intermediate"_s << u"Not a self-signed CA certificate: "_s;
    // Opening a FIFO to read normally waits for a writer, so a helper that did not look at the
    // file type first could hang here.
    QTest::newRow("FIFO") << u"fifo"_s << u"Not a regular file: "_s;
    // A read of this device never ends, and the link has an ordinary name, so the type that counts
    // is that of the target.
    QTest::newRow("link to /dev/zero") << u"zero"_s << u"Not a regular file: "_s;
    QTest::newRow("far too large") << u"large"_s << u"Too large for a CA certificate: "_s;
}

void TstPrivilegedHelper::trustInstallsOnlyOneSelfSignedCa()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    REQUIRE_PROGRAM("openssl");
    QTemporaryDir work;
    // Every row starts from a valid root, so a refusal comes from what the branch below adds or
    // changes.
    const QString ca = selfSigned(work.path(), u"ca"_s, true);
    const QByteArray caBytes = TestFiles::read(ca);
    const QString given = work.filePath(u"given.pem"_s);
    if (kind == u"commented") {
        QVERIFY(TestFiles::write(given, "Calvora Root CA\n" + caBytes + "trailing text\n"));
    } else if (kind == u"two") {
        QVERIFY(TestFiles::write(
            given, caBytes + TestFiles::read(selfSigned(work.path(), u"other"_s, true))));
    } else if (kind == u"key") {
        QVERIFY(TestFiles::write(given, caBytes + TestFiles::read(work.filePath(u"ca.key"_s))));
    } else if (kind == u"keyonly") {
        QVERIFY(TestFiles::write(given, TestFiles::read(work.filePath(u"ca.key"_s))));
    } else if (kind == u"leaf") {
        QVERIFY(QFile::copy(selfSigned(work.path(), u"leaf"_s, false), given));
    } else if (kind == u"intermediate") {
        const QString csr = work.filePath(u"sub.csr"_s);
        const QString ext = work.filePath(u"sub.ext"_s);
        // Marks the certificate as a CA, so that the foreign signature is the only thing left to
        // refuse.
        QVERIFY(TestFiles::write(ext, "basicConstraints=critical,CA:TRUE\n"));
        openssl({u"req"_s, u"-new"_s, u"-newkey"_s, u"rsa:2048"_s, u"-nodes"_s, u"-subj"_s,
                 u"/CN=sub"_s, u"-keyout"_s, work.filePath(u"sub.key"_s), u"-out"_s, csr});
        // Signs the request with the key of the first root. The serial number file this needs is
        // created on the way.
        openssl({u"x509"_s, u"-req"_s, u"-in"_s, csr, u"-CA"_s, ca, u"-CAkey"_s,
                 work.filePath(u"ca.key"_s), u"-CAcreateserial"_s, u"-days"_s, u"1"_s,
                 u"-extfile"_s, ext, u"-out"_s, given});
    } else if (kind == u"fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(given).constData(), 0600), 0);
    } else if (kind == u"zero") {
        QVERIFY(QFile::link(u"/dev/zero"_s, given));
    } else {
        // The certificate at the start is valid and just newlines follow, so the 20000 added bytes
        // are the sole reason for the refusal.
        QVERIFY(TestFiles::write(given, caBytes + QByteArray(20000, '\n')));
    }

    // The helper leaves no copy in the temporary folder, whatever the outcome.
    QTemporaryDir helperTemp;
    const QByteArray savedTemp = qgetenv("TMPDIR");
    // The helper inherits this setting when it is started, so its temporary files go to a folder
    // that nothing else uses and that can be listed afterwards.
    qputenv("TMPDIR", QFile::encodeName(helperTemp.path()));
    const Outcome outcome = await([this, given] { return m_manager->trustRootCertificate(given); });
    qputenv("TMPDIR", savedTemp);
    QCOMPARE(
        QDir(helperTemp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());

    const QString installed
        = m_root->filePath(u"usr/local/share/ca-certificates"_s + ownStoreName());
    if (refusal.isEmpty()) {
        QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
        // openssl's own encoding of the one certificate, nothing around it.
        QCOMPARE(TestFiles::read(installed),
                 openssl({u"x509"_s, u"-in"_s, ca, u"-outform"_s, u"PEM"_s}));
        // The mode is 0644: programs of all users have to read the root, and the owner alone may
        // change it.
        QCOMPARE(TestFiles::mode(installed),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    } else {
        QVERIFY(!outcome.succeeded);
        QCOMPARE(outcome.code, int(PrivilegedHelperError::HelperFailed));
        QCOMPARE(outcome.message, refusal + given);
        QVERIFY(!QFileInfo::exists(installed));
        // A refused file must not cause the store to be rebuilt.
        QVERIFY(recordedCommands().isEmpty());
    }
}

void TstPrivilegedHelper::eachUserKeepsTheirOwnTrust_data()
{
    QTest::addColumn<QString>("storeDir");
    QTest::addColumn<QString>("update");
    QTest::newRow("Debian") << u"usr/local/share/ca-certificates"_s << u"update-ca-certificates"_s;
    QTest::newRow("Fedora") << u"etc/pki/ca-trust/source/anchors"_s << u"update-ca-trust"_s;
}

// Two users of one computer each trust their own root: the second one's trust keeps the first
// one's, and an untrust removes the asking user's alone (and the one name every user shared
// before, which the asking user's trust also replaces when it held that user's root).
void TstPrivilegedHelper::eachUserKeepsTheirOwnTrust()
{
    QFETCH(QString, storeDir);
    QFETCH(QString, update);
    REQUIRE_PROGRAM("openssl");
    REQUIRE_PROGRAM("unshare");
    // Made in both rows; for Debian the test itself has to place a file there first.
    makeDir(storeDir);
    QTemporaryDir work;
    const QString mine = selfSigned(work.path(), u"mine"_s, true);
    const QString theirs = selfSigned(work.path(), u"theirs"_s, true);
    // The helper installs openssl's encoding and not the file it was given, so the comparisons
    // need that same form.
    const QByteArray mineInstalled = openssl({u"x509"_s, u"-in"_s, mine, u"-outform"_s, u"PEM"_s});
    const QByteArray theirsInstalled
        = openssl({u"x509"_s, u"-in"_s, theirs, u"-outform"_s, u"PEM"_s});
    const QString store = m_root->filePath(storeDir);
    const QString shared = store + u"/calvora-root-ca.crt"_s;
    // Sets up a computer where the common name holds this user's root. The trust that follows has
    // to move it to the name with the user id and remove this file.
    QVERIFY(TestFiles::write(shared, mineInstalled));

    Outcome outcome = await([this, mine] { return m_manager->trustRootCertificate(mine); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QCOMPARE(TestFiles::read(store + ownStoreName()), mineInstalled);
    QVERIFY(!QFileInfo::exists(shared));
    // Firefox installs each user's root into every profile, also one made later.
    const QString policies = m_root->filePath(u"etc/firefox/policies/policies.json"_s);
    const auto installed = [&policies] {
        // Read anew on every call, since each trust and untrust rewrites the file. A missing file
        // or key gives empty objects along the way and ends as an empty list.
        const QJsonObject certificates = QJsonDocument::fromJson(TestFiles::read(policies))
                                             .object()[u"policies"_s]
                                             .toObject()[u"Certificates"_s]
                                             .toObject();
        QStringList paths;
        for (const QJsonValue &path : certificates[u"Install"_s].toArray())
            paths << path.toString();
        return paths;
    };
    // The policy is read by Firefox on the running system, so its paths start at / and do not
    // contain the temporary root.
    const QString storePath = u'/' + storeDir + u'/';
    const QString minePath = storePath + u"calvora-root-ca-%1.crt"_s.arg(getuid());
    QCOMPARE(installed(), QStringList {minePath});

    // The other user, as the helper sees a user: by the user id it runs under.
    const uint other = getuid() == 4242 ? 4243 : 4242;
    // Inside the user namespace the helper sees the mapped id, while the kernel still treats its
    // file access as that of the real user. It can therefore write to the same temporary root
    // without a second account.
    const ChildRun theirTrust
        = runChild(u"/usr/bin/unshare"_s,
                   {u"--user"_s, u"--map-user=%1"_s.arg(other), u"--map-group=%1"_s.arg(other),
                    helperProgram(), u"--root"_s, m_root->path(), u"trust-ca"_s, theirs});
    QVERIFY2(theirTrust.succeeded(), theirTrust.stdErr.constData());
    const QString theirsPath = store + u"/calvora-root-ca-%1.crt"_s.arg(other);
    QCOMPARE(TestFiles::read(theirsPath), theirsInstalled);
    // The second user's trust must leave the first user's file as it was.
    QCOMPARE(TestFiles::read(store + ownStoreName()), mineInstalled);
    const QString theirsInPolicy = storePath + u"calvora-root-ca-%1.crt"_s.arg(other);
    const QStringList both = installed();
    // Compared as sets, because the order of the entries is of no importance.
    QCOMPARE(QSet<QString>(both.begin(), both.end()), (QSet<QString> {minePath, theirsInPolicy}));

    // Now the common name holds the other user's root. The removal below takes it away all the
    // same, while that user's own file stays.
    QVERIFY(TestFiles::write(shared, theirsInstalled));
    outcome = await([this] { return m_manager->untrustRootCertificate(); });
    QVERIFY2(outcome.succeeded, qPrintable(outcome.message));
    QVERIFY(!QFileInfo::exists(store + ownStoreName()));
    QVERIFY(!QFileInfo::exists(shared));
    QCOMPARE(TestFiles::read(theirsPath), theirsInstalled);
    QCOMPARE(installed(), QStringList {theirsInPolicy});
    // One update each for the two trusts and the untrust.
    QCOMPARE(recordedCommands(), (QStringList {update, update, update}));

    // The last untrust takes the policy away.
    const ChildRun theirUntrust
        = runChild(u"/usr/bin/unshare"_s,
                   {u"--user"_s, u"--map-user=%1"_s.arg(other), u"--map-group=%1"_s.arg(other),
                    helperProgram(), u"--root"_s, m_root->path(), u"untrust-ca"_s});
    QVERIFY2(theirUntrust.succeeded(), theirUntrust.stdErr.constData());
    // With no root left to list, the file itself is removed and no empty policy remains.
    QVERIFY(!QFileInfo::exists(policies));
}

// Firefox reads one policy file: one the helper did not write (an administrator's) is left byte
// for byte, and the trust says where the root would have to be listed; the store still trusts.
void TstPrivilegedHelper::firefoxPoliciesOfSomeoneElseStay()
{
    REQUIRE_PROGRAM("openssl");
    QTemporaryDir work;
    const QString mine = selfSigned(work.path(), u"mine"_s, true);
    const QString policies = m_root->filePath(u"etc/firefox/policies/policies.json"_s);
    const QByteArray theirs = R"({"policies": {"DisableTelemetry": true}})";
    QVERIFY(TestFiles::write(policies, theirs));

    // Started directly and not through the manager, because the notice is looked for in the
    // helper's standard output.
    const ChildRun trusted
        = runChild(helperProgram(), {u"--root"_s, m_root->path(), u"trust-ca"_s, mine});
    QVERIFY2(trusted.succeeded(), trusted.stdErr.constData());
    QVERIFY(
        trusted.stdOut.contains("/etc/firefox/policies/policies.json holds policies of its own"));
    QCOMPARE(TestFiles::read(policies), theirs);
    QVERIFY(
        QFileInfo::exists(m_root->filePath(u"usr/local/share/ca-certificates"_s + ownStoreName())));

    // The untrust also meets the foreign policy file and must neither clean it up nor delete it.
    const ChildRun untrusted
        = runChild(helperProgram(), {u"--root"_s, m_root->path(), u"untrust-ca"_s});
    QVERIFY2(untrusted.succeeded(), untrusted.stdErr.constData());
    QCOMPARE(TestFiles::read(policies), theirs);
}

// Shows that the generated rules do their work: a request to port 80 gets no answer before they
// are loaded, reaches the server on 8080 while they are in place, and gets none again after the
// removal.
void TstPrivilegedHelper::redirectWorksInsideANetworkNamespace()
{
    // Creating a network namespace needs root. Where the test command insists on every tool,
    // running as another user counts as a failure and not as a skip.
    if (geteuid() != 0) {
        if (missingToolsFail())
            QFAIL("network namespaces need root, and the test command runs the tests as root");
        QSKIP("network namespaces need root");
    }
    REQUIRE_PROGRAM("nft");
    REQUIRE_PROGRAM("ip");
    REQUIRE_PROGRAM("python3");
    REQUIRE_PROGRAM("curl");

    setConfig(u"test"_s);
    // The files go to the temporary root as before, and the command to load them is merely
    // recorded. Loading happens further down, inside the namespace.
    QVERIFY(await([this] { return m_manager->install(); }).succeeded);

    // Everything below happens inside a namespace of its own: the host firewall is never touched.
    const QString ns = u"calvora-test-%1"_s.arg(QCoreApplication::applicationPid());
    const QString ip = QStandardPaths::findExecutable(
        u"ip"_s, {u"/usr/sbin"_s, u"/sbin"_s, u"/usr/bin"_s, u"/bin"_s});
    QVERIFY(runChild(ip, {u"netns"_s, u"add"_s, ns}, {}, {}, 10000).succeeded());
    // A failing check returns from the function at once, so the cleanup hangs on the scope. The
    // guard for the server is declared later and therefore runs earlier, which ends the server
    // before its namespace is deleted.
    const auto removeNamespace = qScopeGuard([&] { runChild(ip, {u"netns"_s, u"del"_s, ns}); });
    const auto inNamespace = [&](const QStringList &command) {
        return runChild(ip, QStringList {u"netns"_s, u"exec"_s, ns} + command, {}, {}, 15000);
    };
    QVERIFY(inNamespace({u"ip"_s, u"link"_s, u"set"_s, u"lo"_s, u"up"_s}).succeeded());

    // A web server on the port nginx would listen on, for IPv4 and IPv6.
    QTemporaryDir docroot;
    QVERIFY(TestFiles::write(docroot.filePath(u"index.html"_s), "hello"));
    QProcess server;
    server.setWorkingDirectory(docroot.path());
    // One IPv6 socket with IPV6_V6ONLY off answers IPv4 requests too, so a single server covers
    // both kinds of rule. It prints its word after the port is bound, and flushes it because
    // output to a pipe is otherwise held back.
    server.start(ip,
                 {u"netns"_s, u"exec"_s, ns, u"python3"_s, u"-c"_s,
                  u"import http.server, socket, sys\n"
                  "class Server(http.server.ThreadingHTTPServer):\n"
                  "    address_family = socket.AF_INET6\n"
                  "    def server_bind(self):\n"
                  "        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)\n"
                  "        super().server_bind()\n"
                  "s = Server(('::', 8080), http.server.SimpleHTTPRequestHandler)\n"
                  "print('ready', flush=True)\n"
                  "s.serve_forever()\n"_s});
    const auto stopServer = qScopeGuard([&] {
        server.kill();
        server.waitForFinished(5000);
    });
    QByteArray serverOutput;
    // The output may arrive in pieces, so each attempt adds to what was read before.
    QTRY_VERIFY_WITH_TIMEOUT((serverOutput += server.readAllStandardOutput()).contains("ready"),
                             10000);

    // Returns the HTTP status of one request made in the namespace. curl writes 000 when it got no
    // response at all, which is how a missing redirect shows.
    const auto status = [&](const QString &url) {
        const ChildRun run
            = inNamespace({u"curl"_s, u"-s"_s, u"-o"_s, u"/dev/null"_s, u"--max-time"_s, u"5"_s,
                           u"-w"_s, u"%{http_code}"_s, u"-H"_s, u"Host: blog.test"_s, url});
        return QString::fromUtf8(run.stdOut);
    };
    // Proves that the server works by itself, so that the failure on port 80 in the next line can
    // come only from the missing redirect.
    QCOMPARE(status(u"http://127.0.0.1:8080/"_s), u"200"_s);
    QCOMPARE(status(u"http://127.0.0.1/"_s), u"000"_s);

    // What the boot service runs; twice, because it must be safe to run again.
    for (int i = 0; i < 2; ++i) {
        const ChildRun applied = inNamespace({m_manager->applyScriptPath()});
        QVERIFY2(applied.succeeded(), applied.stdErr.constData());
    }
    QCOMPARE(status(u"http://127.0.0.1/"_s), u"200"_s);
    QCOMPARE(status(u"http://[::1]/"_s), u"200"_s);

    // The removal the helper performs on the real system, replayed inside the namespace.
    QVERIFY(QFile::remove(m_root->filePath(u"calvora-helper-commands.log"_s)));
    QVERIFY(await([this] { return m_manager->uninstall(); }).succeeded);
    const QStringList commands = recordedCommands();
    QVERIFY(commands.contains(u"nft delete table inet calvora"_s));
    for (const QString &command : commands) {
        // The log holds other commands as well, and those must not be run here. Splitting at
        // spaces is enough because the recorded nft command has no argument that contains one.
        if (command.startsWith(u"nft "_s))
            QVERIFY(inNamespace(command.split(u' ')).succeeded());
    }
    // The server is still running on 8080, so the lost connection shows that the redirect is gone
    // for IPv4, and the next line shows it for IPv6.
    QCOMPARE(status(u"http://127.0.0.1/"_s), u"000"_s);
    QCOMPARE(status(u"http://[::1]/"_s), u"000"_s);
}

// A QCoreApplication is enough for the processes and the event loop used here, so no display is
// needed.
QTEST_GUILESS_MAIN(TstPrivilegedHelper)
#include "tst_privilegedhelper.moc"
