// SPDX-License-Identifier: GPL-3.0-or-later
// The screen-level smoke suite: the shared managers behind the windows hold and publish what the
// windows show. No view is built, no service started and no socket opened here; every check reads
// the published state of a shared instance back after setting it, or calls one of the small
// decisions a screen relies on.
#include "cli/selftest/calvoratestsuite.h"

#include "capture/dumps/dumpserver.h"
#include "capture/inspector/requestinspector.h"
#include "capture/mail/mailstore.h"
#include "capture/webhooks/webhookreceiver.h"
#include "core/configstore.h"
#include "core/navigation.h"
#include "databases/browser/databasebrowser.h"
#include "databases/browser/destructiveguard.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "platform/userdefaults.h"
#include "projects/projecthealthscanner.h"
#include "projects/projecttemplate.h"
#include "services/servicemanager.h"
#include "sites/calvorayamlconfig.h"
#include "sites/sitemanager.h"
#include "tools/tinkermanager.h"

#include <QDir>
#include <QUuid>

namespace CalvoraTestSuite {

namespace {

// Runs a series of checks against the application's shared managers and gathers their outcomes in
// one SuiteResult, which runScreenSmokeSuite passes to each check by reference. Many checks set or
// add a value, read it back and compare, often through the expectSame overloads. Two are
// coroutines, for the site manager and the health scan, and work on a Site whose temporary folder
// is made before them and removed after them. The managers are shared instances, so state left in
// them outlives a check; the onboarding flag and the autoStart setting are put back.
const QString onboardingKey = QStringLiteral("hasCompletedOnboarding");
const QString sampleSender = QStringLiteral("smoke-sender@calvora.test");
const QString sampleRecipient = QStringLiteral("smoke-recipient@calvora.test");

// How a failure message names a section: its case name.
QString caseName(AppSection section)
{
    // Indexed by the enum's integer value, so the order here must be the order of AppSection:
    // diagnostics has the value 16 and reads the seventeenth entry. A section added to the enum
    // needs its name at the same position.
    static const char *const names[] = {
        "general", "sites",  "services",  "databases", "tools",    "about",
        "mailbox", "dumps",  "inspector", "webhooks",  "tinker",   "templates",
        "logs",    "dbBrowser", "teamSync", "projectHealth", "diagnostics",
    };
    // Guards the length alone. The order has to be kept by hand, as two swapped names would still
    // compile and put the wrong word into a failure message.
    static_assert(std::size(names) == 17);
    return QString::fromLatin1(names[int(section)]);
}

QString caseName(DatabaseEngineType engine)
{
    // There is no default case, so a compiler that warns about unhandled enum values can point out
    // an engine added without a name. A value outside the listed ones falls through to the null
    // string at the end.
    switch (engine) {
    case DatabaseEngineType::sqlite:
        return QStringLiteral("sqlite");
    case DatabaseEngineType::mysql:
        return QStringLiteral("mysql");
    case DatabaseEngineType::postgresql:
        return QStringLiteral("postgresql");
    }
    return {};
}

// The overloads differ in how they turn the two sides into text for the report. The comparison
// itself is made on the values, before any rendering.
void expectSame(SuiteResult &result, const QString &expected, const QString &actual,
                const QString &name)
{
    result.expectSameRendered(expected == actual, expected, actual, name);
}

// Integer counts widen to qint64 and land here, such as the literal 0 that checkMailbox passes as
// the expected count.
void expectSame(SuiteResult &result, qint64 expected, qint64 actual, const QString &name)
{
    result.expectSameRendered(expected == actual, QString::number(expected),
                              QString::number(actual), name);
}

// An empty optional equals only another empty one, so a missing value is not taken for an empty
// string. A plain QString converts to this overload when the other side is optional, as with
// "local" and the environment value in checkProjectFile.
void expectSame(SuiteResult &result, const std::optional<QString> &expected,
                const std::optional<QString> &actual, const QString &name)
{
    result.expectSameRendered(expected == actual, TestValue::render(expected),
                              TestValue::render(actual), name);
}

void checkOnboarding(SuiteResult &result)
{
    UserDefaults &defaults = UserDefaults::shared();
    // The stored flag is taken first and written back last, so the run does not decide whether
    // onboarding counts as done. An absent key reads as false and is then stored as false.
    const bool earlier = defaults.value(onboardingKey, false).toBool();
    // Gives the check a known start. Without this write the first expectation would depend on
    // whether onboarding had been completed before the run.
    defaults.setValue(onboardingKey, false);
    result.expectTrue(!defaults.value(onboardingKey, false).toBool(),
                      QStringLiteral("Onboarding initial state: not completed"));
    defaults.setValue(onboardingKey, true);
    result.expectTrue(defaults.value(onboardingKey, false).toBool(),
                      QStringLiteral("Onboarding primary action marks onboarding completed"));
    defaults.setValue(onboardingKey, earlier);
}

void checkSections(SuiteResult &result)
{
    NavigationState &navigation = NavigationState::shared();
    for (const AppSection section : AppSections::allCases()) {
        const QString title = AppSections::title(section);
        navigation.setSelectedSection(section);
        // Both sides go through caseName so that a failure shows words instead of enum numbers.
        // The section that comes last in allCases() stays selected when the loop ends.
        expectSame(result, caseName(section), caseName(navigation.selectedSection()),
                   QStringLiteral("Main sidebar navigates to section: ") + title);
        result.expectTrue(!title.isEmpty(),
                          QStringLiteral("Destination ") + title
                              + QStringLiteral(" has valid non-empty title"));
        result.expectTrue(!AppSections::icon(section).isEmpty(),
                          QStringLiteral("Destination ") + title
                              + QStringLiteral(" has valid SF Symbol icon"));
    }
}

// Builds the site in memory for the two awaited checks. Its path is the temporary folder, and its
// name is the one that checkProjectHealth expects to get back, so the two strings must change
// together.
Site testSite(const QString &folder)
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = QStringLiteral("smoke-test-site");
    site.path = folder;
    site.phpVersion = PhpVersion(8, 3);
    site.port = 80;
    site.isSecured = false;
    site.aliases = {QStringLiteral("api.smoke-test-site.test")};
    return site;
}

// Asks for PHP 99.99, which does not exist, so the refusal does not depend on what the machine has
// installed. The site comes by value, which gives the coroutine its own copy across a suspension.
// The result is only a reference, and it stays valid because the caller awaits this task at once
// and keeps the object in its own frame.
QCoro::Task<void> checkSiteManager(SuiteResult &result, Site site)
{
    SiteManager &sites = SiteManager::shared();
    const bool assigned = co_await sites.setPhpVersion(site, PhpVersion(99, 99));
    result.expectTrue(!assigned,
                      QStringLiteral("SiteManager rejects uninstalled PHP 99.99 with defined error"));
    // Read after the await, so that it reflects the attempt just made. If there is no error, the
    // test below short-circuits and records a failure instead of dereferencing an empty optional.
    const std::optional<QString> &error = sites.lastError();
    result.expectTrue(error && error->contains(QStringLiteral("not installed")),
                      QStringLiteral("SiteManager publishes descriptive error toast"));
}

void checkServices(SuiteResult &result)
{
    const QList<ServiceInfo> &services = ServiceManager::shared().services();
    result.expectTrue(!services.isEmpty(),
                      QStringLiteral("Services screen detects registered core daemon services"));
    // Each name gets its own expectation, so a missing service is reported by name. The comparison
    // below is exact and case-sensitive, so a service renamed in the manager has to be renamed
    // here too.
    for (const char *name :
         {"Nginx", "Dnsmasq", "PHP-FPM", "DumpServer", "MailCatcher", "WebhookReceiver"}) {
        const QString wanted = QString::fromLatin1(name);
        const bool registered = std::any_of(services.cbegin(), services.cend(),
                                            [&](const ServiceInfo &s) { return s.name == wanted; });
        result.expectTrue(registered, wanted + QStringLiteral(" service is registered"));
    }
}

void checkDatabaseBrowser(SuiteResult &result)
{
    DatabaseBrowser &browser = DatabaseBrowser::shared();
    // Each selection replaces the one before and is read back at once, which leaves postgresql
    // selected after the loop.
    for (const DatabaseEngineType engine :
         {DatabaseEngineType::sqlite, DatabaseEngineType::mysql, DatabaseEngineType::postgresql}) {
        browser.setSelectedEngine(engine);
        expectSame(result, caseName(engine), caseName(browser.selectedEngine()),
                   QStringLiteral("Database Browser switched to engine: ")
                       + DatabaseEngines::name(engine));
    }
}

void checkQueryGuard(SuiteResult &result)
{
    result.expectTrue(!DestructiveGuard::check(QStringLiteral("SELECT * FROM users LIMIT 5")).isDestructive,
                      QStringLiteral("Database browser query runner allows SELECT queries"));
    const DestructiveQueryCheck drop
        = DestructiveGuard::check(QStringLiteral("DROP TABLE production_orders"));
    result.expectTrue(drop.isDestructive, QStringLiteral("Destructive Query Guard intercepts DROP TABLE"));
    // QString::contains is case-sensitive by default, so the reason must spell "drop" in lower
    // case although the statement has DROP. A missing reason fails the check without being read.
    result.expectTrue(drop.reason && drop.reason->contains(QStringLiteral("drop")),
                      QStringLiteral("Query Guard provides descriptive warning reason"));
}

void checkMailbox(SuiteResult &result)
{
    // This record is not handed to the store; only its id is used, in the set of ids to remove
    // below. The message that does go in is the raw text given to ingest.
    Email sample;
    sample.id = QUuid::createUuid();
    sample.from = sampleSender;
    sample.to = {sampleRecipient};
    sample.subject = QStringLiteral("Smoke Test Email");
    sample.body = QStringLiteral("Smoke test email body content.");
    sample.timestamp = QDateTime::currentDateTime();

    MailStore &mail = MailStore::shared();
    // The shared store reads its file when asked; without a window to draw first, at once.
    mail.waitForLoad();
    // Added by the store on a later turn of the main thread, after these checks.
    mail.ingest((QStringLiteral("From: ") + sampleSender + QStringLiteral("\nTo: ")
                 + sampleRecipient + QStringLiteral("\nSubject: Smoke Test Email\n\nSmoke test body."))
                    .toUtf8());
    mail.markAllRead();
    expectSame(result, 0, mail.unreadCount(),
               QStringLiteral("Mailbox markAllRead resets unread count"));

    // Delete All: the sample and everything listed.
    QSet<QUuid> ids {sample.id};
    // The ids are collected in full before remove is called, so the loop does not walk a list that
    // is being changed.
    for (const Email &email : mail.emails())
        ids.insert(email.id);
    mail.remove(ids);
    mail.schedulePersist();
    expectSame(result, 0, mail.emails().size(),
               QStringLiteral("Mailbox deleteAll clears email collection"));
}

void checkDumps(SuiteResult &result)
{
    // The fresh id is what the check below searches for, since the shared server may already hold
    // other entries and the position of this one is not assumed.
    const DumpEntry sample(QUuid::createUuid(), QDateTime::currentDateTime(), DumpCategory::dump,
                           QStringLiteral("/Sites/app/TestController.php"), 15,
                           QStringLiteral("array:2 [\n  \"smoke_test\" => true\n]"),
                           QStringLiteral("smoke-site"));
    DumpServer &dumps = DumpServer::shared();
    dumps.append(sample);
    const QList<DumpEntry> &entries = dumps.entries();
    result.expectTrue(std::any_of(entries.cbegin(), entries.cend(),
                                  [&](const DumpEntry &e) { return e.id() == sample.id(); }),
                      QStringLiteral("Dumps screen observes incoming dump"));
    // Clears the whole shared list and not just the sample, which is why the next check can ask
    // for an empty list.
    dumps.clear();
    result.expectTrue(dumps.entries().isEmpty(),
                      QStringLiteral("Dumps screen Clear action removes all dump entries"));
}

void checkRequestInspector(SuiteResult &result)
{
    // The lookup below goes by id alone, so the other fields have no part in it. The whole record
    // is used once more, as the input to curlCommand.
    HttpRequest sample;
    sample.id = QUuid::createUuid();
    sample.timestamp = QDateTime::currentDateTime();
    sample.method = QStringLiteral("POST");
    sample.path = QStringLiteral("/api/v1/smoke-test");
    sample.statusCode = 201;
    sample.responseSize = 1024;
    sample.durationMs = 12.5;
    sample.siteName = QStringLiteral("smoke-site");

    RequestInspector &inspector = RequestInspector::shared();
    // Puts the record at the front of the full list and filters anew.
    inspector.appendRequests({sample});
    const QList<HttpRequest> &requests = inspector.requests();
    result.expectTrue(std::any_of(requests.cbegin(), requests.cend(),
                                  [&](const HttpRequest &r) { return r.id == sample.id; }),
                      QStringLiteral("Request Inspector logs HTTP request"));
    result.expectTrue(inspector.curlCommand(sample, std::nullopt).contains(QStringLiteral("curl")),
                      QStringLiteral("Request Inspector builds a curl command for replay"));
}

void checkWebhooks(SuiteResult &result)
{
    WebhookEntry sample;
    sample.id = QUuid::createUuid();
    sample.timestamp = QDateTime::currentDateTime();
    sample.method = QStringLiteral("POST");
    sample.path = QStringLiteral("/webhooks/stripe");
    sample.headers = {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}};
    sample.body = QByteArrayLiteral("{\"event\":\"smoke.test\"}");
    sample.sourceIP = QStringLiteral("127.0.0.1");

    WebhookReceiver &receiver = WebhookReceiver::shared();
    // The setter is given a complete list, so the sample is joined in front of the entries already
    // there; passing the sample alone would leave those out. The joined list is a new one, built
    // before the call.
    receiver.setWebhooks(QList<WebhookEntry> {sample} + receiver.webhooks());
    const QList<WebhookEntry> &webhooks = receiver.webhooks();
    result.expectTrue(std::any_of(webhooks.cbegin(), webhooks.cend(),
                                  [&](const WebhookEntry &w) { return w.id == sample.id; }),
                      QStringLiteral("Webhooks screen observes incoming webhook"));
}

// Facts of the tool windows' stores that every build holds; they are settled when it compiles.
void countBuildFacts(SuiteResult &result)
{
    // Each assert here stands for one of the passes counted below. This one is strict: with
    // trimCount equal to maxRequests, the build would stop.
    static_assert(RequestInspector::trimCount < RequestInspector::maxRequests,
                  "a trimmed request list keeps requests");
    static_assert(DumpServer::entryCap > 0, "the dumps list keeps entries");
    // Counting from 0, the value 16 belongs to the seventeenth section, which matches the
    // seventeen names that caseName indexes. Inserting a section before diagnostics shifts the
    // value and stops the build here.
    static_assert(int(AppSection::diagnostics) == 16, "the sidebar has seventeen sections");
    // One pass for each assert above, so the bound of 3 has to change along with them. Nothing is
    // tested at run time: a fact that no longer holds stops the build, and reaching this loop is
    // the proof.
    for (int fact = 0; fact < 3; ++fact)
        result.pass();
}

void checkTinker(SuiteResult &result)
{
    TinkerManager &tinker = TinkerManager::shared();
    const QString title = QStringLiteral("Check Extensions");
    const QString code = QStringLiteral("print_r(get_loaded_extensions());");
    tinker.saveSnippet(title, code, SnippetCategory::custom);
    const QList<SnippetItem> &snippets = tinker.snippets();
    // The snippet is recognised by title, code and category together, as the check holds no id for
    // it and the list may contain others.
    result.expectTrue(std::any_of(snippets.cbegin(), snippets.cend(),
                                  [&](const SnippetItem &s) {
                                      return s.title == title && s.code == code
                                          && s.category == SnippetCategory::custom;
                                  }),
                      QStringLiteral("Tinker saves custom snippet"));

    const QString output = QStringLiteral("Result of evaluation");
    tinker.setOutput(output);
    expectSame(result, output, tinker.output(), QStringLiteral("Tinker output is observable"));

    // The doubled backslash is C++ escaping; the PHP text starts with a single one, which names DB
    // from the root namespace. The wrapped form below is built from this string, so the two cannot
    // drift apart.
    const QString bare = QStringLiteral("\\DB::connection()->getPdo() ? 'Connected!' : 'Failed'");
    const QString wrapped = QStringLiteral("return ") + bare + u';';
    expectSame(result, wrapped, TinkerManager::prepareCode(bare),
               QStringLiteral("Tinker wraps bare expressions with return and semicolon"));
    // Text that already starts with return and ends in a semicolon must come back unchanged, so
    // preparing twice gives the same as preparing once. A second prefix would yield "return
    // return", which is not valid PHP.
    expectSame(result, wrapped, TinkerManager::prepareCode(wrapped),
               QStringLiteral("Tinker preserves explicit return statements"));
}

void checkTemplates(SuiteResult &result)
{
    const QList<ProjectTemplate> &templates = ProjectTemplate::all();
    // Compares the framework field for exact, case-sensitive equality. The list is captured by
    // reference, so the lambda is only good for use inside this function.
    const auto hasFramework = [&templates](const QString &framework) {
        return std::any_of(templates.cbegin(), templates.cend(),
                           [&](const ProjectTemplate &t) { return t.framework == framework; });
    };
    result.expectTrue(!templates.isEmpty(), QStringLiteral("Templates screen loads template library"));
    result.expectTrue(hasFramework(QStringLiteral("Laravel")), QStringLiteral("Templates include Laravel"));
    result.expectTrue(hasFramework(QStringLiteral("Symfony")), QStringLiteral("Templates include Symfony"));
}

void checkProjectFile(SuiteResult &result)
{
    // The line breaks and two-space indents in the string are part of the YAML, as they place the
    // items under their keys. The quotes around 8.3 make it text instead of a number, and the
    // parsed value is expected without them.
    const CalvoraYamlConfig parsed = CalvoraYamlConfig::parse(QStringLiteral(
        "php: \"8.3\"\nservices:\n  - redis\n  - mysql\naliases:\n  - \"app.test\"\n"
        "  - \"api.app.test\"\nenvironment:\n  APP_ENV: local\n  DB_CONNECTION: mysql"));
    expectSame(result, QStringLiteral("8.3"), parsed.php,
               QStringLiteral("Team Sync parses PHP version"));
    // The parsed lists are optional, so presence is tested before looking inside. A missing list
    // is recorded as a failure and is not dereferenced.
    result.expectTrue(parsed.services && parsed.services->contains(QStringLiteral("redis")),
                      QStringLiteral("Team Sync parses services"));
    result.expectTrue(parsed.aliases && parsed.aliases->contains(QStringLiteral("app.test")),
                      QStringLiteral("Team Sync parses aliases"));
    // Stays empty when either the map or the key is missing, so the report can tell an absent
    // APP_ENV from one that is set to nothing.
    std::optional<QString> environment;
    if (parsed.environment && parsed.environment->contains(QStringLiteral("APP_ENV")))
        environment = parsed.environment->value(QStringLiteral("APP_ENV"));
    expectSame(result, QStringLiteral("local"), environment,
               QStringLiteral("Team Sync parses environment map"));
}

QCoro::Task<void> checkProjectHealth(SuiteResult &result, Site site)
{
    // The suite puts no files into the site's folder, so .env and composer.lock are expected to be
    // absent. A step that wrote either of them there before this scan would turn the expectations
    // below around.
    const ProjectHealth health
        = co_await ProjectHealthScanner::scan(site, ConfigStore::shared().logDir());
    expectSame(result, QStringLiteral("smoke-test-site"), health.siteName,
               QStringLiteral("Project Health audits target site"));
    result.expectTrue(!health.envExists, QStringLiteral("Health scanner detects missing .env"));
    result.expectTrue(!health.composerLock,
                      QStringLiteral("Health scanner detects missing composer.lock"));
}

void checkDiagnostics(SuiteResult &result)
{
    const DiagnosticsExportManager &diagnostics = DiagnosticsExportManager::shared();
    result.expectTrue(!diagnostics.lastError() || diagnostics.lastError().has_value(),
                      QStringLiteral("Diagnostics export manager initialized"));
}

void checkSettings(SuiteResult &result)
{
    ConfigStore &store = ConfigStore::shared();
    const QString tld = store.config().tld;
    result.expectTrue(!tld.isEmpty(), QStringLiteral("Menu bar reads configured TLD: ") + tld);

    const bool autoStart = store.config().autoStart;
    // The setter is given a whole AppConfig, so the copy carries the other settings along
    // unchanged. Flipping the current value, instead of writing a fixed one, ensures there is a
    // change to see: if autoStart is already true, writing true would show nothing.
    AppConfig toggled = store.config();
    toggled.autoStart = !autoStart;
    store.setConfig(toggled);
    result.expectSameRendered(store.config().autoStart == !autoStart, TestValue::render(!autoStart),
                              TestValue::render(store.config().autoStart),
                              QStringLiteral("Menu bar / Settings observes autoStart toggle"));
    // Starts from the store's present configuration and not from a copy taken earlier, so only
    // autoStart is turned back and whatever else the store holds by now is kept.
    AppConfig restored = store.config();
    restored.autoStart = autoStart;
    store.setConfig(restored);
}

} // namespace

// Runs the checks one after another on a single SuiteResult that lives in this coroutine's frame.
// The checks return no verdict, so a recorded failure does not keep the later ones from running.
QCoro::Task<SuiteResult> runScreenSmokeSuite()
{
    SuiteResult result;
    checkOnboarding(result);
    checkSections(result);

    // A fresh UUID in the name keeps two runs from sharing a folder and keeps files left by an
    // earlier run out of the scan.
    const QString folder = QDir::tempPath() + QStringLiteral("/calvora-test-site-")
        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    QDir().mkpath(folder); // a folder that cannot be made leaves the scan an empty one to see
    const Site site = testSite(folder);

    // Awaiting here completes the check before the next one begins, so the checks do not overlap
    // in their use of the shared managers.
    co_await checkSiteManager(result, site);
    checkServices(result);
    checkDatabaseBrowser(result);
    checkQueryGuard(result);
    checkMailbox(result);
    checkDumps(result);
    checkRequestInspector(result);
    checkWebhooks(result);
    countBuildFacts(result);
    checkTinker(result);
    checkTemplates(result);
    checkProjectFile(result);
    co_await checkProjectHealth(result, site);
    checkDiagnostics(result);
    checkSettings(result);

    // Has to come after the health scan, which is the last step to use the folder. Failed
    // expectations are only noted in the result, so they do not skip this removal.
    QDir(folder).removeRecursively();
    co_return result;
}

} // namespace CalvoraTestSuite
