// SPDX-License-Identifier: GPL-3.0-or-later
// Exporting a site's team stack file, reviewing an import and applying it, with every change
// put back when one of them fails.
#include "teamfixture.h"

#include "core/envfile.h"

#include <QCoroTask>
#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// The name of the copy an import keeps of a project's .env, before its time stamp.
const QString backupPrefix = u".env.calvora-team-backup-"_s;

// QDir::Hidden is needed because the backups start with a dot and would otherwise be left out of
// the list.
QStringList filesStartingWith(const QString &folder, const QString &prefix)
{
    return QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden, QDir::Name);
}

// Reads the settings back from disk, so a test can tell what was saved from what the running stack
// holds in memory.
std::optional<AppConfig> savedConfig(ServiceStack &stack)
{
    return AppConfig::fromJsonBytes(TestFiles::read(stack.app.store().configPath()));
}

// Runs the asynchronous export to its end for a plain caller. On failure the path stays empty and
// the error gets the text; on success the error is left as it was, so a caller that reuses the
// string clears it first.
QString exportOf(TeamSyncManager &team, const Site &site, QString *error)
{
    QString path;
    bool finished = false;
    // Everything is passed as a parameter and nothing is captured: parameters are kept in the
    // coroutine's own frame, while captures would live in the lambda object. The site is taken by
    // value for the same reason.
    auto run = [](TeamSyncManager *team, Site site, QString *path, QString *error,
                  bool *finished) -> QCoro::Task<void> {
        try {
            QCoro::Task<QString> task = team->exportSite(site);
            *path = co_await std::move(task);
        } catch (const std::exception &failure) {
            *error = QString::fromUtf8(failure.what());
        }
        *finished = true;
    };
    // The task begins at once and runs to its first suspension. The returned task is dropped,
    // which does not stop it, and the wait below turns the event loop until the flag is set.
    run(&team, site, &path, error, &finished);
    (void)QTest::qWaitFor([&finished] { return finished; }, 30000);
    return path;
}

} // namespace

// Each test builds its own TeamFixture, so settings, Node calls and notifications start fresh. The
// two tests of a changed domain start the services with TeamFixture(true) and check that they came
// up; the others work without them. The fixture's apply gives a code and a message, where 0 means
// success.
class TstTeamImport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void exportWithTheDistributionPhp();
    void exportFailures();
    void previewRuntimeLines();
    void previewEnvironment_data();
    void previewEnvironment();
    void checksChangeNothing_data();
    void checksChangeNothing();
    void applyChangesEverythingInOrder();
    void aNewEnvMatchesTheReview();
    void aFailedPhpChangeRollsBack();
    void aChangedFileIsRefused();
    void twoImportsInOneSecond();
    void aTldChangeReconfiguresDnsAndNginx();
    void aRefusedTldChangeRollsEverythingBack();
};

void TstTeamImport::initTestCase()
{
    // When this fails, Qt Test skips the test functions, so a machine without PHP 8.2 gives one
    // clear failure.
    QVERIFY(requireProgram(u"/usr/bin/php8.2"_s));
}

void TstTeamImport::exportWithTheDistributionPhp()
{
    TeamFixture fixture;
    const Site shop = fixture.shop();
    QVERIFY(!shop.name.isEmpty());
    // An APP_NAME that is present but empty is exported as empty. Only a missing one falls back to
    // the site's name, as exportFailures shows.
    TestFiles::write(fixture.shopPath() + u"/.env"_s, "APP_NAME=\n");
    // The upper case is deliberate: the export writes extension names in lower case, so ext-PDO
    // comes out as pdo.
    TestFiles::write(fixture.shopPath() + u"/composer.json"_s, R"({"require":{"ext-PDO":"*"}})");
    QString error;
    const QString path = exportOf(*fixture.team, shop, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(path, fixture.shopPath() + u"/shop.calvora"_s);
    const QJsonObject written = QJsonDocument::fromJson(TestFiles::read(path)).object();
    // Counts the keys, so a field added to or dropped from the format fails here.
    QCOMPARE(written.size(), 10);
    QCOMPARE(written.value(u"schemaVersion"_s).toInt(), 2);
    QCOMPARE(written.value(u"sourceAppName"_s).toString(), QString()); // present, even empty
    // The .env has no APP_URL, so the address is the one the site has under the current settings.
    QCOMPARE(written.value(u"sourceAppURL"_s).toString(), shop.url(fixture.stack.config()));
    QCOMPARE(written.value(u"nodeVersion"_s).toString(), u"system"_s);
    QCOMPARE(written.value(u"phpVersion"_s).toString(), u"8.2"_s);
    QCOMPARE(written.value(u"requiredExtensions"_s).toVariant().toStringList(),
             QStringList {u"pdo"_s});

    // Again, with a Node.js runtime active: the same file is replaced.
    fixture.node.active = u"20.11.1"_s;
    exportOf(*fixture.team, shop, &error);
    QCOMPARE(
        QJsonDocument::fromJson(TestFiles::read(path)).object().value(u"nodeVersion"_s).toString(),
        u"20.11.1"_s);
    // One name with this prefix is left after two exports, so neither a numbered copy nor a
    // leftover partial file stays beside it.
    QCOMPARE(filesStartingWith(fixture.shopPath(), u"shop"_s), QStringList {u"shop.calvora"_s});
}

void TstTeamImport::exportFailures()
{
    TeamFixture fixture;
    Site shop = fixture.shop();
    fixture.stack.installBrokenPhp(PhpVersion(8, 4));
    // Only the local copy of the site moves to PHP 8.4. The export takes the version from the site
    // it is given, so it meets the broken PHP.
    shop.phpVersion = PhpVersion(8, 4);
    QString error;
    exportOf(*fixture.team, shop, &error);
    QCOMPARE(error, u"Could not inspect PHP 8.4 before export."_s);
    // The failed inspection comes before the file is written, so no half-filled team file is left
    // in the project.
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/shop.calvora"_s));

    // A stub PHP that lists redis and gd: the settings decide which of them count.
    const QString php = fixture.stack.binary.binDir() + u"/php8.4/bin/php"_s;
    // Replaces the broken program with a script that prints a module list in the form of php -m.
    // Of the three modules only redis is mentioned in the project, through CACHE_STORE, so gd and
    // imagick stay out of the export.
    TestFiles::write(php, "#!/bin/sh\nprintf '[PHP Modules]\\nredis\\nGD\\nimagick\\n'\n");
    TestFiles::write(fixture.shopPath() + u"/.env"_s,
                     "CACHE_STORE=redis\nAPP_URL=https://x.test\n");
    error.clear();
    const QString path = exportOf(*fixture.team, shop, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QJsonObject written = QJsonDocument::fromJson(TestFiles::read(path)).object();
    QCOMPARE(written.value(u"requiredExtensions"_s).toVariant().toStringList(),
             QStringList {u"redis"_s});
    // This time the .env has an APP_URL and no APP_NAME: the address is taken from the file and
    // the name from the site.
    QCOMPARE(written.value(u"sourceAppURL"_s).toString(), u"https://x.test"_s);
    QCOMPARE(written.value(u"sourceAppName"_s).toString(), u"shop"_s);
}

void TstTeamImport::previewRuntimeLines()
{
    TeamFixture fixture;
    const Site shop = fixture.shop();
    TeamStackConfig config = fixture.writeTeamFile(teamJson());
    // The plain team file asks for what the site already has, and equal values give no line.
    QVERIFY(fixture.team->previewImport(config, shop, true).runtimeChanges.isEmpty());

    // Four settings differ, and the lines come in a fixed order: PHP, Node, domain, HTTPS. The
    // domain is shown as it would be stored, so Lab appears as .lab.
    config = fixture.writeTeamFile(
        teamJson(R"("phpVersion":"8.3","nodeVersion":"20.1.0","tld":"Lab","isSecured":true)"));
    QCOMPARE(fixture.team->previewImport(config, shop, true).runtimeChanges,
             (QStringList {u"PHP 8.2 → 8.3"_s, u"Node system → 20.1.0"_s,
                           u"Global TLD .test → .lab"_s, u"HTTPS off → on"_s}));
    // No refusal, although this test has installed neither PHP 8.3 nor Node 20.1.0: the preview
    // compares values, and missing programs are reported when the import is applied.
    QVERIFY(!fixture.team->previewImport(config, shop, true).refusal);

    // The domain as the import would set it: the same one written otherwise is no change.
    config = fixture.writeTeamFile(teamJson(R"("tld":" Test ")"));
    QVERIFY(fixture.team->previewImport(config, shop, true).runtimeChanges.isEmpty());

    // A domain that cannot be imported is marked, and the preview says why.
    config = fixture.writeTeamFile(teamJson(R"("tld":"de")"));
    // A bad domain does not make the preview throw. It still returns its lines and carries the
    // reason in refusal.
    const TeamImportPreview refused = fixture.team->previewImport(config, shop, true);
    QCOMPARE(refused.runtimeChanges, QStringList {u"Global TLD .test → .de (refused)"_s});
    QVERIFY(refused.refusal);
    QVERIFY2(refused.refusal->startsWith(u"The imported TLD is invalid. The local domain suffix "
                                         "\".de\" is a public top-level domain"_s),
             qPrintable(*refused.refusal));
}

// Each row gives a starting .env, the choice to keep the site's identity, and changes to the team
// file. The expected rows are joined with bars so that one string list compares key, current and
// proposed value, and their order, at once.
void TstTeamImport::previewEnvironment_data()
{
    QTest::addColumn<QByteArray>("env"); // "-" for no file
    QTest::addColumn<bool>("preserve");
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<bool>("keeps");
    QTest::addColumn<QStringList>("rows"); // key|current or (none)|proposed

    // With a file present and its identity kept, the import has nothing to write, so the list is
    // empty.
    QTest::newRow("preserve, present")
        << QByteArray("APP_NAME=Mine\n") << true << QByteArray() << true << QStringList();
    QTest::newRow("preserve, none, https")
        << QByteArray("-") << true << QByteArray(R"("isSecured":true)") << false
        << QStringList {u"APP_NAME|(none)|shop"_s, u"APP_URL|(none)|https://shop.test:8443"_s,
                        u"APP_ENV|(none)|local"_s, u"APP_KEY|(none)|"_s};
    // The existing file gets just the two identity keys. APP_NAME is listed although its value
    // stays the same.
    QTest::newRow("source identity, present without url")
        << QByteArray("APP_NAME=\"Shop Source\"\n") << false << QByteArray() << false
        << QStringList {u"APP_NAME|Shop Source|Shop Source"_s,
                        u"APP_URL|(none)|https://shop.source.test"_s};
    // The source identity wins over the template's own APP_URL=x and APP_NAME=y. The remaining
    // keys follow in sorted order, A before B, although the template has B first.
    QTest::newRow("source identity, none, template url")
        << QByteArray("-") << false
        << QByteArray(R"("envTemplate":"APP_URL=x\nB=2\nA=1\nAPP_NAME=y\n")") << false
        << QStringList {u"APP_NAME|(none)|Shop Source"_s,
                        u"APP_URL|(none)|https://shop.source.test"_s, u"A|(none)|1"_s,
                        u"B|(none)|2"_s};
    // The import leaves such a file alone, so the review says so.
    QTest::newRow("not UTF-8") << QByteArray("APP_NAME=\xff\xfe\n") << false << QByteArray() << true
                               << QStringList();
}

void TstTeamImport::previewEnvironment()
{
    QFETCH(QByteArray, env);
    TeamFixture fixture;
    AppConfig config = fixture.stack.config();
    // A port other than 443, so that it has to show up in the proposed https address.
    config.nginxSslPort = 8443;
    fixture.stack.setConfig(config);
    if (env != "-")
        TestFiles::write(fixture.shopPath() + u"/.env"_s, env);
    QFETCH(QByteArray, overrides);
    QFETCH(bool, preserve);
    const TeamStackConfig team = fixture.writeTeamFile(teamJson(overrides));
    const TeamImportPreview preview = fixture.team->previewImport(team, fixture.shop(), preserve);
    QTEST(preview.keepsExistingEnvFile, "keeps");
    QStringList rows;
    // A key that is absent has no current value and becomes (none), which keeps it apart from a
    // key with an empty value.
    for (const TeamEnvironmentChange &change : preview.environmentChanges)
        rows << change.key + u'|' + change.currentValue.value_or(u"(none)"_s) + u'|'
                + change.proposedValue;
    QTEST(rows, "rows");
}

// Each row trips one check of the import, and the code tells which: 1 for Node, 2 for the domain,
// 3 for a missing PHP, 4 for a PHP that cannot be inspected and 5 for missing extensions.
void TstTeamImport::checksChangeNothing_data()
{
    QTest::addColumn<QByteArray>("overrides");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("message");

    QTest::newRow("node missing") << QByteArray(R"("nodeVersion":"18.0.0")") << 1
                                  << u"Node 18.0.0 is required but is not installed."_s;
    // The fixture lists 20.1.0 without marking it installed. Being in the list is therefore not
    // enough to pass.
    QTest::newRow("node listed, not installed")
        << QByteArray(R"("nodeVersion":"20.1.0")") << 1
        << u"Node 20.1.0 is required but is not installed."_s;
    QTest::newRow("tld") << QByteArray(R"("tld":"-test")") << 2
                         << u"The imported TLD is invalid."_s;
    // A real top-level domain would send every site of it on the internet to this computer.
    QTest::newRow("public tld")
        << QByteArray(R"("tld":"de")") << 2
        << u"The imported TLD is invalid. The local domain suffix \".de\" is a public top-level "
           "domain: every .de site on the internet would open on this computer instead. Choose a "
           "name that is not, such as \"test\"."_s;
    QTest::newRow("php") << QByteArray(R"("phpVersion":"8.9")") << 3
                         << u"PHP 8.9 is required but is not installed."_s;
    // The broken PHP 8.4 is present, so it passes the check that refuses 8.9 and fails one step
    // later, when its extensions are read.
    QTest::newRow("inspection") << QByteArray(R"("phpVersion":"8.4","requiredExtensions":["pdo"])")
                                << 4 << u"Could not inspect PHP 8.4 extensions."_s;
    // Names are compared without regard to case: PDO and Ctype are found, and the message names
    // just the two that are missing.
    QTest::newRow("extensions")
        << QByteArray(R"("requiredExtensions":["PDO","calvora_none","Ctype","zz_missing"])") << 5
        << u"Required PHP extensions are missing: calvora_none, zz_missing."_s;
}

void TstTeamImport::checksChangeNothing()
{
    TeamFixture fixture;
    fixture.stack.installBrokenPhp(PhpVersion(8, 4));
    fixture.node.installed
        = {NodeVersion {u"20.1.0"_s, false, false, u"/n/node"_s, NodeVersionSource::nvm}};
    TestFiles::write(fixture.shopPath() + u"/.env"_s, "APP_NAME=Mine\n");
    // Taken after the fixture is prepared, so the comparison below shows what the import itself
    // did.
    const AppConfig before = fixture.stack.config();
    QFETCH(QByteArray, overrides);
    const TeamStackConfig config = fixture.writeTeamFile(teamJson(overrides));
    const auto [code, message] = fixture.apply(fixture.shop(), false, config.contentDigest);
    QTEST(code, "code");
    QTEST(message, "message");
    QCOMPARE(fixture.stack.config(), before);
    // This test has saved no settings, so the file's absence shows that the import did not write
    // them even for a moment. Equal settings in memory alone would also fit a change that was put
    // back.
    QVERIFY(!QFile::exists(fixture.stack.app.store().configPath()));
    QCOMPARE(TestFiles::read(fixture.shopPath() + u"/.env"_s), QByteArray("APP_NAME=Mine\n"));
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/.calvora"_s));
    // No Node call at all: a refused check happens before the first step, so there is no runtime
    // to switch back either.
    QVERIFY(fixture.node.calls.isEmpty());
    QVERIFY(filesStartingWith(fixture.shopPath(), backupPrefix).isEmpty());
    QVERIFY(fixture.stack.notifier.posted.isEmpty());
}

void TstTeamImport::applyChangesEverythingInOrder()
{
    TeamFixture fixture;
    // The import asks for PHP 8.3, which has to be installed first or the check with code 3 would
    // stop it.
    fixture.installLinkedPhp(PhpVersion(8, 3));
    // Another domain to begin with, so that the imported one is a change and gets saved.
    AppConfig settings = fixture.stack.config();
    settings.tld = LocalDomain::parse(u"other"_s).value();
    fixture.stack.setConfig(settings);
    fixture.node.active = u"18.0.0"_s;
    fixture.node.installed
        = {NodeVersion {u"20.1.0"_s, true, false, u"/n/node"_s, NodeVersionSource::nvm}};
    // Mixes line endings, a comment and a foreign key on purpose, to show which bytes the import
    // touches.
    const QByteArray env = "# mine\nAPP_NAME=Mine\r\nDB_HOST=db\nAPP_URL=http://mine.test\n";
    TestFiles::write(fixture.shopPath() + u"/.env"_s, env);
    const TeamStackConfig config = fixture.writeTeamFile(teamJson(
        R"("phpVersion":"8.3","nodeVersion":"20.1.0","tld":" Test ","requiredExtensions":["pdo"])"));
    const Site shop = fixture.shop();
    const auto [code, message] = fixture.apply(shop, false, config.contentDigest);
    QVERIFY2(code == 0, qPrintable(message));

    // The domain is stored in its tidy form, so " Test " with its spaces and capital is saved as
    // test.
    QCOMPARE(fixture.stack.config().tld.text(), u"test"_s);
    const std::optional<AppConfig> saved = savedConfig(fixture.stack);
    QVERIFY(saved);
    QCOMPARE(saved->tld.text(), u"test"_s);
    QCOMPARE(TestFiles::read(fixture.shopPath() + u"/.calvora/php-version"_s), QByteArray("8.3"));
    QCOMPARE(fixture.node.calls, QStringList {u"activate 20.1.0"_s});
    const QStringList backups = filesStartingWith(fixture.shopPath(), backupPrefix);
    QCOMPARE(backups.size(), 1);
    // The backup holds the old bytes exactly, including the carriage return that the rewritten
    // file no longer has.
    QCOMPARE(TestFiles::read(fixture.shopPath() + u'/' + backups.first()), env);
    // The two identity lines are replaced where they stand, while the comment and DB_HOST stay as
    // they were. Shop Source contains a space and is therefore quoted.
    QCOMPARE(TestFiles::read(fixture.shopPath() + u"/.env"_s),
             QByteArray("# mine\nAPP_NAME=\"Shop Source\"\nDB_HOST=db\n"
                        "APP_URL=https://shop.source.test\n"));
    QCOMPARE(fixture.stack.notifier.posted.size(), 1);
    QCOMPARE(fixture.stack.notifier.posted.first().first, u"Team Stack Config Imported"_s);
    QCOMPARE(fixture.stack.notifier.posted.first().second,
             u"Configured shop.test with PHP 8.3, Node 20.1.0, test, and HTTPS off."_s);
}

void TstTeamImport::aNewEnvMatchesTheReview()
{
    TeamFixture fixture;
    AppConfig settings = fixture.stack.config();
    // A port other than 80 has to appear in the address, in the preview and in the written file
    // alike.
    settings.nginxPort = 8080;
    fixture.stack.setConfig(settings);
    const TeamStackConfig config = fixture.writeTeamFile(teamJson());
    const Site shop = fixture.shop();
    const TeamImportPreview preview = fixture.team->previewImport(config, shop, true);
    QVERIFY2(fixture.apply(shop, true, config.contentDigest).first == 0,
             qPrintable(fixture.apply(shop, true, config.contentDigest).second));
    const QByteArray written = TestFiles::read(fixture.shopPath() + u"/.env"_s);
    // With the identity kept, the new file names the site itself and not the source. APP_NAME and
    // APP_URL come last, each after a blank line.
    QCOMPARE(
        written,
        QByteArray("APP_ENV=local\nAPP_KEY=\n\nAPP_NAME=shop\n\nAPP_URL=http://shop.test:8080\n"));
    const QMap<QString, QString> values = EnvFile::parse(QString::fromUtf8(written));
    // Ties the review to the result: each value the preview proposed is read back from the written
    // file by its key.
    for (const TeamEnvironmentChange &change : preview.environmentChanges)
        QCOMPARE(values.value(change.key), change.proposedValue);
    // There was no .env to lose, so no backup is made.
    QVERIFY(filesStartingWith(fixture.shopPath(), backupPrefix).isEmpty());
}

// Checks that a failure halfway through undoes the steps before it, in memory, on disk and in
// Node, and that neither a .env nor a notification is left behind.
void TstTeamImport::aFailedPhpChangeRollsBack()
{
    TeamFixture fixture;
    fixture.installLinkedPhp(PhpVersion(8, 3));
    fixture.node.active = u"18.0.0"_s;
    // The pin folder cannot be made: the PHP step fails after the settings were applied.
    TestFiles::write(fixture.shopPath() + u"/.calvora"_s, "not a folder");
    const AppConfig before = fixture.stack.config();
    const TeamStackConfig config
        = fixture.writeTeamFile(teamJson(R"("phpVersion":"8.3","tld":"other")"));
    const auto [code, message] = fixture.apply(fixture.shop(), true, config.contentDigest);
    QCOMPARE(code, 6);
    QCOMPARE(message, u"Could not apply the imported PHP version."_s);
    QCOMPARE(fixture.stack.config(), before);
    const std::optional<AppConfig> saved = savedConfig(fixture.stack);
    // A saved file exists here, unlike after a refused check, and holds the old domain again.
    // Restoring the settings in memory alone would leave "other" on disk for the next start.
    QVERIFY(saved);
    QCOMPARE(saved->tld.text(), u"test"_s);
    // The rollback activates the version that was active before the import, 18.0.0.
    QCOMPARE(fixture.node.calls, QStringList {u"activate 18.0.0"_s});
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/.env"_s));
    QVERIFY(fixture.stack.notifier.posted.isEmpty());
}

void TstTeamImport::aChangedFileIsRefused()
{
    TeamFixture fixture;
    const TeamStackConfig reviewed = fixture.writeTeamFile(teamJson());
    // The file is changed after its digest was taken. The import goes by the digest that was
    // reviewed, so a valid file with other content is refused too.
    TestFiles::write(fixture.teamFilePath(), teamJson(R"("tld":"other")"));
    const auto [code, message] = fixture.apply(fixture.shop(), true, reviewed.contentDigest);
    QCOMPARE(code, 11);
    QCOMPARE(message, u"The team configuration changed since it was reviewed. Review it again."_s);
    QCOMPARE(fixture.stack.config().tld.text(), u"test"_s);
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/.env"_s));

    QFile::remove(fixture.teamFilePath());
    // A file that is gone is a reading failure with code -1, not a changed file with code 11.
    QCOMPARE(fixture.apply(fixture.shop(), true, reviewed.contentDigest).first, -1);
}

void TstTeamImport::twoImportsInOneSecond()
{
    TeamFixture fixture;
    TestFiles::write(fixture.shopPath() + u"/.env"_s, "APP_NAME=Mine\n");
    const TeamStackConfig config = fixture.writeTeamFile(teamJson());
    // The second copy is named apart even within the same second.
    const QString stamp = QString::number(QDateTime::currentSecsSinceEpoch());
    // Takes the names for this second and for the next, so an import still meets a used name if
    // the clock moves on in between.
    TestFiles::write(fixture.shopPath() + u'/' + backupPrefix + stamp, "older");
    TestFiles::write(fixture.shopPath() + u'/' + backupPrefix
                         + QString::number(stamp.toLongLong() + 1),
                     "older");
    QCOMPARE(fixture.apply(fixture.shop(), false, config.contentDigest).first, 0);
    QCOMPARE(fixture.apply(fixture.shop(), false, config.contentDigest).first, 0);
    // Two planted copies and one from each import make four. A smaller number would mean that an
    // earlier backup was overwritten.
    QCOMPARE(filesStartingWith(fixture.shopPath(), backupPrefix).size(), 4);
    QCOMPARE(fixture.stack.notifier.posted.size(), 2);
}

// Follows a domain change through to the running services: dnsmasq has to answer for the new name
// and nginx has to serve the site under it.
void TstTeamImport::aTldChangeReconfiguresDnsAndNginx()
{
    QVERIFY(requireProgram(u"/usr/bin/dig"_s));
    QVERIFY(requireProgram(u"/usr/bin/curl"_s));
    TeamFixture fixture(true);
    QVERIFY(fixture.started);
    const TeamStackConfig config = fixture.writeTeamFile(teamJson(R"("tld":"teamlocal")"));
    const auto [code, message] = fixture.apply(fixture.shop(), true, config.contentDigest);
    QVERIFY2(code == 0, qPrintable(message));
    const AppConfig settings = fixture.stack.config();
    QCOMPARE(settings.tld.text(), u"teamlocal"_s);

    const QString dnsPort = QString::number(fixture.stack.dnsmasq.port());
    // Asks the test's own dnsmasq on its own port, so the computer's resolver has no part in the
    // answer.
    const ProcessResult dig = ProcessRunner::run(
        u"/usr/bin/dig"_s, {u"@127.0.0.1"_s, u"-p"_s, dnsPort, u"+short"_s, u"shop.teamlocal"_s},
        {}, {}, 10);
    QCOMPARE(dig.stdOut.trimmed(), u"127.0.0.1"_s);
    // Connects by address and gives the name in the Host header, so this checks nginx apart from
    // the name lookup above.
    const ProcessResult curl = ProcessRunner::run(
        u"/usr/bin/curl"_s,
        {u"-s"_s, u"-H"_s, u"Host: shop.teamlocal"_s,
         u"http://127.0.0.1:"_s + QString::number(fixture.stack.nginx.httpListenPort())},
        {}, {}, 10);
    QCOMPARE(curl.stdOut, u"shop shop.teamlocal"_s);
}

void TstTeamImport::aRefusedTldChangeRollsEverythingBack()
{
    TeamFixture fixture(true);
    QVERIFY(fixture.started);
    // With the prompt refused, the domain change fails while it is being applied, after the checks
    // have passed. That is the point from which a rollback is needed.
    fixture.stack.refuseAdministratorPrompt();
    TestFiles::write(fixture.shopPath() + u"/.env"_s, "APP_NAME=Mine\n");
    const AppConfig before = fixture.stack.config();
    const TeamStackConfig config = fixture.writeTeamFile(teamJson(R"("tld":"teamlocal")"));
    const auto [code, message] = fixture.apply(fixture.shop(), false, config.contentDigest);
    QCOMPARE(message, u"Authorization cancelled or failed."_s);
    QCOMPARE(fixture.stack.config(), before);
    QCOMPARE(TestFiles::read(fixture.shopPath() + u"/.env"_s), QByteArray("APP_NAME=Mine\n"));
    // Either state keeps the site on PHP 8.2: no pin at all, or a pin with the old version.
    QVERIFY(!QFile::exists(fixture.shopPath() + u"/.calvora/php-version"_s)
            || TestFiles::read(fixture.shopPath() + u"/.calvora/php-version"_s) == "8.2");
    // No Node version was active before, so the rollback goes back to the system's Node instead of
    // activating a version.
    QCOMPARE(fixture.node.calls, QStringList {u"system"_s});
}

// No widgets are used, so a core application is enough. It supplies the event loop that the
// coroutines need.
QTEST_GUILESS_MAIN(TstTeamImport)
#include "tst_teamimport.moc"
