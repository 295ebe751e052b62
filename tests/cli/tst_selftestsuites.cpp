// SPDX-License-Identifier: GPL-3.0-or-later
// The built-in suites against the real components, and against components with a fault seeded
// in: each fault must show as the check that names it, in that check's message shape.
#include "capture/dumps/dumpserver.h"
#include "capture/mail/mailstore.h"
#include "cli/selftest/calvoratestsuite.h"
#include "core/configstore.h"
#include "core/navigation.h"
#include "platform/paths.h"
#include "platform/userdefaults.h"
#include "tools/tinkermanager.h"
#include "updates/updatemanager.h"
#include "waiting.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace CalvoraTestSuite;

// Each fault test makes a components object, whose defaults are the real parts, replaces one or
// more members and runs that suite with it. Comparing the full error list shows both that the
// fault is caught and that no unrelated check fails with it, and the passed count shows how many
// checks still hold.
class TestSelfTestSuites : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void realComponentsPass_data();
    void realComponentsPass();
    void queryGuardFaults();
    void nginxFaults();
    void environmentFaults();
    void yamlFaults();
    void integrityFaults();
    void deepLinkFaults();
    void integrationFaults();
    void integrationWithoutSqlite();
    void screenSmokeLeavesUserStateAsItWas();

private:
    // A member, so the folder exists before initTestCase and is removed with the test object,
    // after the last slot has run.
    QTemporaryDir m_temp;
};

void TestSelfTestSuites::initTestCase()
{
    // The smoke suite sets and reads the shared managers: theirs must be a test folder's, also
    // when this runs outside the harness.
    qputenv("XCTestConfigurationFilePath", "tst_selftestsuites");
    // The shared managers' folder is made first, in the run's temporary folder where the harness
    // removes it: they write into it until the program ends, after the folder below is gone,
    // and would make that again around it.
    QVERIFY(!PlatformPaths::testModeFolder().isEmpty());
    // A temporary folder of its own: the suites' fixture folders are counted there, where the
    // tests running beside this one make and remove none.
    QVERIFY(m_temp.isValid());
    // On Unix QDir::tempPath reads TMPDIR, so from here on the folder-counting helpers below look
    // into m_temp. The two steps above must come first: the shared folder would otherwise be made
    // inside this one.
    qputenv("TMPDIR", QFile::encodeName(m_temp.path()));
}

// Adds a row for each of the eight suites, named after it, so a failure shows which suite broke.
void TestSelfTestSuites::realComponentsPass_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<qint64>("passed");
    // Passed checks in the order of suites(). They agree with the fault tests: row 3, the YAML
    // parser, has 10, and yamlFaults sees 6 passed and 4 failed. Adding or removing a check in a
    // suite means changing its number here.
    const qint64 counts[] = {9, 10, 9, 10, 3, 5, 51, 95};
    // The bound matches the length of counts. A further suite needs both extended before it is run
    // here.
    for (int row = 0; row < 8; ++row)
        QTest::newRow(qPrintable(suites().at(row).name)) << row << counts[row];
}

void TestSelfTestSuites::realComponentsPass()
{
    QFETCH(int, row);
    QFETCH(qint64, passed);
    const SuiteResult result = Waiting::awaited(suites().at(row).runner());
    // The errors are checked before the counters, so a failing run prints the messages of the
    // suite and not just a wrong number.
    QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(u'\n')));
    QCOMPARE(result.failed, 0);
    QCOMPARE(result.passed, passed);
}

// Two opposite faults split the nine checks between them. Flagging everything fails the 4 that
// want a harmless query and passes 5. Flagging nothing turns this round, with 4 passed and 5
// failed.
void TestSelfTestSuites::queryGuardFaults()
{
    QueryGuardComponents everything;
    everything.isDestructive = [](const QString &) { return true; };
    const SuiteResult flagged = runDestructiveGuardSuite(everything);
    QCOMPARE(flagged.passed, 5);
    QCOMPARE(flagged.errors,
             (QStringList{QStringLiteral("FAIL: SELECT is non-destructive — Expected true, got false"),
                          QStringLiteral("FAIL: Filtered SELECT is non-destructive — Expected true, got false"),
                          QStringLiteral("FAIL: DELETE with WHERE is allowed — Expected true, got false"),
                          QStringLiteral("FAIL: UPDATE with WHERE is allowed — Expected true, got false")}));

    QueryGuardComponents nothing;
    nothing.isDestructive = [](const QString &) { return false; };
    const SuiteResult missed = runDestructiveGuardSuite(nothing);
    QCOMPARE(missed.passed, 4);
    QCOMPARE(missed.failed, 5);
}

void TestSelfTestSuites::nginxFaults()
{
    NginxComponents spaces;
    // The original is copied out before the member is replaced. Calling spaces.isValidHostname
    // from inside the new function would end up calling itself.
    const auto real = spaces.isValidHostname;
    spaces.isValidHostname = [real](const QString &name) {
        // Accepts a name with a space and asks the real check about the rest, so just the one
        // hostname check about spaces fails.
        return name.contains(u' ') || real(name);
    };
    spaces.quotedConfigValue = [](const QString &text) {
        QString escaped = text;
        escaped.replace(u'"', QStringLiteral("\\\""));
        return escaped.prepend(u'"').append(u'"'); // backslashes forgotten
    };
    const SuiteResult result = runNginxSuite(spaces);
    // With the two errors below this makes 9, the count of the first row in
    // realComponentsPass_data.
    QCOMPARE(result.passed, 7);
    QCOMPARE(result.errors,
             (QStringList{QStringLiteral("FAIL: Invalid domain with spaces — Expected true, got false"),
                          QStringLiteral("FAIL: Escape backslashes — Expected: '\"path\\\\with\\\\slashes\"', "
                                         "Got: '\"path\\with\\slashes\"'")}));
}

void TestSelfTestSuites::environmentFaults()
{
    // An editor that keeps only the line it writes.
    EnvironmentComponents forgetful;
    // The unnamed third argument is dropped, and the answer is the one new line, such as
    // KEY=value. The checks on keys that should have been retained fail, four in all.
    forgetful.settingEnvValue = [](const QString &key, const QString &value, const QString &) {
        return std::optional<QString>(key + u'=' + value);
    };
    // Reports Redis as found whatever the text says, and gives no details. That causes two
    // separate errors: the port reads as nil, and the environment without Redis is not recognised.
    forgetful.detectRedis = [](const QString &) { return RedisDetection{true, {}, {}, {}}; };
    const SuiteResult result = runSiteEnvironmentSuite(forgetful);
    QCOMPARE(result.errors,
             (QStringList{QStringLiteral("FAIL: Retained APP_NAME — Expected true, got false"),
                          QStringLiteral("FAIL: Retained APP_KEY — Expected true, got false"),
                          QStringLiteral("FAIL: Preserved original keys — Expected true, got false"),
                          QStringLiteral("FAIL: Retained DB_PORT — Expected true, got false"),
                          QStringLiteral("FAIL: Detected Redis port 6379 — Expected: 'Optional(\"6379\")', Got: 'nil'"),
                          QStringLiteral("FAIL: Correctly reported non-Redis environment — Expected true, got false")}));
    QCOMPARE(result.passed, 4);
}

void TestSelfTestSuites::yamlFaults()
{
    YamlComponents quoting;
    quoting.parse = [](const QString &text) {
        // The real parser does the work and its result is spoilt afterwards, so the remaining
        // fields are right and their checks still pass.
        CalvoraYamlConfig config = CalvoraYamlConfig::parse(text);
        // Puts the quotes back around the version, but just for the text that has it in double
        // quotes. In the message they appear escaped, as Optional("\"8.3\"").
        if (config.php && text.contains(u"\"8.3\""))
            config.php = QStringLiteral("\"8.3\"");
        // Clearing these two gives three of the four errors, since the secured value is checked
        // both for the flag itself and for "yes". Missing services are shown as an empty list, not
        // as nil.
        config.services.reset();
        config.secured.reset();
        return config;
    };
    const SuiteResult result = runYamlParserSuite(quoting);
    QCOMPARE(result.errors,
             (QStringList{QStringLiteral("FAIL: Parsed PHP version — Expected: 'Optional(\"8.3\")', Got: 'Optional(\"\\\"8.3\\\"\")'"),
                          QStringLiteral("FAIL: Parsed secured flag — Expected: 'Optional(true)', Got: 'nil'"),
                          QStringLiteral("FAIL: Parsed services list — Expected: '[\"mysql\", \"redis\"]', Got: '[]'"),
                          QStringLiteral("FAIL: Parsed boolean yes as true — Expected: 'Optional(true)', Got: 'nil'")}));
    QCOMPARE(result.passed, 6);
}

void TestSelfTestSuites::integrityFaults()
{
    // Both faulty hash functions add the path they were given, so the two runs can be compared at
    // the end.
    QStringList seen;
    const auto leftovers = [] {
        return QDir(QDir::tempPath()).entryList({QStringLiteral("sha_test_*")}, QDir::Files);
    };
    // Taken before the first run, so the comparison at the end concerns files these runs made and
    // not ones already present.
    const QStringList before = leftovers();

    IntegrityComponents throwing;
    throwing.sha256OfFile = [&seen](const QString &path) {
        seen << path;
        // Failure is an optional without a value. The suite then records one error and skips the
        // checks on the hash: 1 passed and 1 failed, against 3 checks in a full run.
        return std::optional<QString>();
    };
    const SuiteResult failed = runPhpIntegritySuite(throwing);
    QCOMPARE(failed.errors, QStringList{QStringLiteral("FAIL: Failed to compute SHA256")});
    QCOMPARE(failed.passed, 1);

    IntegrityComponents empty;
    empty.sha256OfFile = [&seen](const QString &path) {
        seen << path;
        // A value that is present but empty gets past the failure branch, so both checks on the
        // hash run and fail, the second with length 0 where 64 is wanted.
        return std::optional<QString>(QString());
    };
    const SuiteResult blank = runPhpIntegritySuite(empty);
    QCOMPARE(blank.errors,
             (QStringList{QStringLiteral("FAIL: SHA256 string is non-empty — Expected true, got false"),
                          QStringLiteral("FAIL: SHA256 hex string length is 64 characters — Expected: '64', Got: '0'")}));
    QCOMPARE(blank.passed, 1);

    // Two runs, two files, neither left behind.
    QCOMPARE(seen.size(), 2);
    // Each run must use a file name of its own, or two runs at the same time could delete or
    // overwrite each other's file.
    QVERIFY(seen.at(0) != seen.at(1));
    QCOMPARE(leftovers(), before);
}

void TestSelfTestSuites::deepLinkFaults()
{
    DeepLinkComponents missing;
    // The return type is written out because the two returns differ, and a lambda cannot deduce
    // one type from nullopt and a link.
    missing.deepLink = [](SupportedIDE ide, const QString &file, int line) -> std::optional<QUrl> {
        // Drops the PhpStorm link except for the file "unknown", which still goes to the real
        // function. One check fails and the other 4 pass.
        if (ide == SupportedIDE::phpstorm && file != u"unknown")
            return std::nullopt;
        return SupportedIDEs::deepLink(ide, file, line);
    };
    const SuiteResult result = runIdeDeepLinkSuite(missing);
    QCOMPARE(result.passed, 4);
    QCOMPARE(result.errors,
             QStringList{QStringLiteral(
                 "FAIL: PhpStorm deep link format — Expected: 'Optional(\"phpstorm://open?file=/Users/"
                 "developer/Sites/my-app/app/Http/Controllers/HomeController.php&line=42\")', Got: 'nil'")});
}

namespace {

// Names of the suites' folders in the temporary folder. The pattern also matches the
// calvora-test-site-* folders that smokeSiteFolders looks for.
QStringList fixtureFolders()
{
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("calvora-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

void TestSelfTestSuites::integrationFaults()
{
    const QStringList before = fixtureFolders();
    IntegrationComponents faulty;
    faulty.compareVersions = [](const QString &a, const QString &b) {
        // Answers as the real comparison does while the first parts are equal, and false
        // otherwise: "2.0" against "1.9" compares "2" with "1" and is refused. The newer version
        // then goes unnoticed.
        return UpdateManager::compareVersions(a, b) && a.section(u'.', 0, 0) == b.section(u'.', 0, 0);
    };
    // Stops an entry that begins with "../" and lets the rest through. An absolute path, one under
    // "~" and one that climbs from inside the app folder each give an error.
    faulty.isSafeArchivePath = [](const QString &entry) { return !entry.startsWith(u"../"); };
    faulty.parseMail = [](const QByteArray &raw) -> std::optional<Email> {
        // One message that cannot be parsed costs two checks, subject and body.
        if (raw.contains("Invoice"))
            return std::nullopt;
        return MailStore::parse(raw);
    };
    const SuiteResult result = runIntegrationSuite(faulty);
    // The total stays at 51 under faults: a part that fails has its checks counted as failed, not
    // left out.
    QCOMPARE(result.passed + result.failed, 51);
    QCOMPARE(result.errors,
             (QStringList{
                 QStringLiteral("FAIL: Parsed multipart/alternative subject — Expected true, got false"),
                 QStringLiteral("FAIL: Parsed multipart/alternative body — Expected true, got false"),
                 QStringLiteral("FAIL: UpdateManager detects newer version — Expected true, got false"),
                 QStringLiteral("FAIL: Blocked path traversal in archive entry: /System/Library/CoreServices/evil — Expected true, got false"),
                 QStringLiteral("FAIL: Blocked path traversal in archive entry: ~/bin/override_sh — Expected true, got false"),
                 QStringLiteral("FAIL: Blocked path traversal in archive entry: Calvora.app/../../../../Applications/Calculator.app — Expected true, got false")}));
    // The fixture folders have to be gone after a run with failures too, not just after a clean
    // one.
    QCOMPARE(fixtureFolders(), before);
}

void TestSelfTestSuites::integrationWithoutSqlite()
{
    const QStringList before = fixtureFolders();
    IntegrationComponents missing;
    // A path in the test's own temporary folder where no program lies, so the result doesn't
    // depend on whether the machine has sqlite3.
    missing.sqlite3 = QDir::tempPath() + QStringLiteral("/no-such-sqlite3");
    const SuiteResult result = runIntegrationSuite(missing);
    // Compares the first four errors in order and leaves any later ones open. The total of 51
    // below still shows that no check was skipped.
    QCOMPARE(result.errors.mid(0, 4),
             (QStringList{QStringLiteral("FAIL: Disposable SQLite database created on disk — Expected true, got false"),
                          QStringLiteral("FAIL: SQLite fixture contains 3 initial users — Expected 'Optional(\"3\")', got 'nil'"),
                          QStringLiteral("FAIL: SQLite fixture contains 3 initial posts — Expected 'Optional(\"3\")', got 'nil'"),
                          QStringLiteral("FAIL: Cascade delete removed associated posts — Expected 'Optional(\"0\")', got 'nil'")}));
    QCOMPARE(result.passed + result.failed, 51);
    QCOMPARE(fixtureFolders(), before);
}

namespace {

QStringList smokeSiteFolders()
{
    return QDir(QDir::tempPath())
        .entryList({QStringLiteral("calvora-test-site-*")}, QDir::Dirs | QDir::NoDotAndDotDot);
}

} // namespace

void TestSelfTestSuites::screenSmokeLeavesUserStateAsItWas()
{
    // The onboarding flag and the automatic start come back to what they were, either way.
    for (const bool earlier : {true, false}) {
        // Both values are tried because a suite that always left the same one behind would pass
        // with a single try. The second round also starts from the section and the output left by
        // the first.
        UserDefaults::shared().setValue(QStringLiteral("hasCompletedOnboarding"), earlier);
        AppConfig config = ConfigStore::shared().config();
        config.autoStart = earlier;
        ConfigStore::shared().setConfig(config);
        // Taken after the settings are written and before the run, so that a site folder the suite
        // failed to remove shows up as a difference.
        const QStringList before = smokeSiteFolders();

        const SuiteResult result = Waiting::awaited(runScreenSmokeSuite());
        QVERIFY2(result.errors.isEmpty(), qPrintable(result.errors.join(u'\n')));
        // The same count as the last row of realComponentsPass_data, so both have to change
        // together. It must hold from either starting state.
        QCOMPARE(result.passed, 95);
        QCOMPARE(UserDefaults::shared().value(QStringLiteral("hasCompletedOnboarding")).toBool(),
                 earlier);
        QCOMPARE(ConfigStore::shared().config().autoStart, earlier);
        QCOMPARE(smokeSiteFolders(), before);
        // What the run leaves behind on purpose.
        QCOMPARE(NavigationState::shared().selectedSection(), AppSection::diagnostics);
        QCOMPARE(TinkerManager::shared().output(), QStringLiteral("Result of evaluation"));
        // The dump list is shared by the process, so the suite has to leave it empty.
        QVERIFY(DumpServer::shared().entries().isEmpty());
    }
}

// The screen suite runs under a QCoreApplication as well, with no GUI application object.
QTEST_GUILESS_MAIN(TestSelfTestSuites)
#include "tst_selftestsuites.moc"
