// SPDX-License-Identifier: GPL-3.0-or-later
// Every change the user makes that reloads nginx, on the real stack: once the change reports
// success, the very next request gets the new answer (not an old worker's, not a refused
// connection). Each change is made several times in a row, since one unlucky request proves
// little either way.
#include "httpprobe.h"
#include "services/servicestack.h"
#include "missingtools.h"
#include "team/gitrepo.h"
#include "team/gitworktreemanager.h"
#include "team/teamfixture.h"
#include "team/teamsyncmanager.h"
#include "waiting.h"

#include <QCoroTask>
#include <QDir>
#include <QSslSocket>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Each value needs a case in makeChange() and a row in the data function. A value without a case
// would yield an empty Expected with port 0.
enum class Change {
    domain,
    port,
    sitesFolder,
    phpVersion,
    https,
    worktree,
    teamImport,
    debugger,
    brokenBlock,
};

// With two-way changes, rounds 0, 2, 4 and 6 switch away from the starting state and rounds 1, 3,
// 5 and 7 switch back, so each direction is tried four times.
constexpr int rounds = 8;

// The page of every site: the name it was asked for and the PHP-FPM pool that ran it (each pool
// has its own error log).
const QByteArray page = "<?php echo $_SERVER['HTTP_HOST'], ' ', basename(ini_get('error_log'));";

// The stack of a user who has finished onboarding: nginx, dnsmasq and PHP 8.2 running, the
// site "blog" in the sites folder, "news" in a second one and "shop" a git project.
struct Fixture
{
    // QVERIFY would only return from the constructor, not stop the test, so the outcome is kept in
    // shopReady and started for the test to check. The site folders are written before the stack
    // starts.
    Fixture()
    {
        TestFiles::write(stack.sitesDir() + u"/blog/index.php"_s, page);
        TestFiles::write(otherSitesDir() + u"/news/index.php"_s, page);
        shopReady = GitRepo::createLaravel(stack.sitesDir() + u"/shop"_s, u"APP_NAME=Shop\n"_s);
        stack.defaults.setValue(u"hasCompletedOnboarding"_s, true);
        stack.onboardingComplete = true;
        stack.start();
        started = stack.startStack() && stack.manager->globalState() == ServiceState::running;
        // Built last, because the managers take references to the stack's site and service
        // managers, which are reached through pointers.
        team = std::make_unique<TeamSyncManager>(stack.app.store(), *stack.sites, *stack.manager,
                                                 stack.binary, stack.notifications, node.runtime());
        worktrees = std::make_unique<GitWorktreeManager>(stack.app.store(), *stack.sites);
    }

    QString otherSitesDir() const { return stack.app.path(u"Elsewhere"_s); }
    AppConfig config() { return stack.config(); }
    quint16 httpPort() const { return quint16(stack.nginx.httpListenPort()); }

    // Returns a copy, so callers ask again in each round to see the state the previous change
    // left. An unknown name gives a default Site with an empty name.
    Site site(const QString &name) const
    {
        for (const Site &site : stack.sites->sites()) {
            if (site.name == name)
                return site;
        }
        return {};
    }

    // What the page answers for the host when run by the pool.
    QString pageOf(const QString &host, PhpVersion version, bool debugger = false) const
    {
        // Mirrors what the page prints: the host, a space, and the file name of the pool's error
        // log. If the wrong pool runs the page, the log name differs and the comparison fails.
        return host + u' ' + QFileInfo(stack.fpm.errorLogPath(version, debugger)).fileName();
    }

    // An empty result means success, the same convention as Expected::failure.
    QString applySettings(const AppConfig &config)
    {
        const ApplyOutcome outcome = applyAndWait(*stack.manager, config);
        return outcome.succeeded ? QString() : u"apply failed: "_s + outcome.message;
    }

    // Runs a coroutine to its end from ordinary code and hands back its value. T must be
    // default-constructible and assignable; it cannot be void, so callers with nothing to return
    // wrap their work in a Task<bool>.
    template<typename T>
    T await(QCoro::Task<T> task)
    {
        T result {};
        // A coroutine lambda reads its captures from the lambda object, not from its own frame.
        // The temporary lives until this full expression ends, which covers the wait.
        Waiting::awaited([&]() -> QCoro::Task<> {
            result = co_await std::move(task);
        }());
        return result;
    }

    // Declared before the managers built on it. Members are destroyed in reverse order, so team
    // and worktrees go first.
    ServiceStack stack;
    RecordingNode node;
    std::unique_ptr<TeamSyncManager> team;
    std::unique_ptr<GitWorktreeManager> worktrees;
    QTemporaryDir worktreeFolder;
    bool shopReady = false;
    bool started = false;
};

// Where to ask after a change, and what must answer.
struct Expected
{
    quint16 port = 0;
    QString host;
    QString answer; // empty: no answer at all
    bool tls = false;
    QString failure; // the change itself failed
};

// Makes one change, waits for it to report, and describes the request that must now succeed. Round
// 0 already moves away from the starting state, so no round of a two-way change repeats the
// current setting.
Expected makeChange(Fixture &f, Change change, int round)
{
    const bool even = round % 2 == 0;
    const PhpVersion php82(8, 2);
    switch (change) {
    case Change::domain: {
        AppConfig config = f.config();
        // Round 0 expects blog.alt to answer, round 1 blog.test again.
        config.tld = LocalDomain::parse(even ? u"alt"_s : u"test"_s).value();
        const QString failure = f.applySettings(config);
        const QString host = u"blog."_s + config.tld;
        return {f.httpPort(), host, f.pageOf(host, php82), false, failure};
    }
    case Change::port: {
        AppConfig config = f.config();
        // A fresh port every round instead of two in turn. The expected port is the one requested,
        // so a server still on the old port does not pass.
        config.nginxPort = freeLoopbackPort();
        const QString failure = f.applySettings(config);
        return {quint16(config.nginxPort), u"blog.test"_s, f.pageOf(u"blog.test"_s, php82), false,
                failure};
    }
    case Change::sitesFolder: {
        AppConfig config = f.config();
        // "news" exists only in the second folder and "blog" only in the first, so the host that
        // answers shows which folder is being served.
        config.webroot = even ? f.otherSitesDir() : f.stack.sitesDir();
        const QString failure = f.applySettings(config);
        const QString host = even ? u"news.test"_s : u"blog.test"_s;
        return {f.httpPort(), host, f.pageOf(host, php82), false, failure};
    }
    case Change::phpVersion: {
        // The host stays the same in every round; only the log name in the answer shows which
        // version's pool ran the page.
        const PhpVersion version = even ? PhpVersion(8, 3) : php82;
        const bool changed = f.await(f.stack.sites->setPhpVersion(f.site(u"blog"_s), version));
        return {f.httpPort(), u"blog.test"_s, f.pageOf(u"blog.test"_s, version), false,
                changed ? QString() : f.stack.sites->lastErrorText()};
    }
    case Change::https: {
        const Site blog = f.site(u"blog"_s);
        const bool changed = f.await(f.stack.sites->setSecure(even, blog));
        // With HTTPS off the expected answer is empty: the site must no longer answer on the
        // secure port.
        return {quint16(f.stack.nginx.httpsListenPort()), u"blog.test"_s,
                even ? f.pageOf(u"blog.test"_s, php82) : QString(), true,
                changed ? QString() : f.stack.sites->lastErrorText()};
    }
    case Change::worktree: {
        // Numbered by round, feature-0 to feature-7, because earlier worktrees are not removed and
        // a branch name cannot be created twice.
        const QString branch = u"feature-"_s + QString::number(round);
        f.await([&]() -> QCoro::Task<bool> {
            co_await f.worktrees->create(f.site(u"shop"_s), branch, f.worktreeFolder.path(), false);
            co_return true;
        }());
        const QString name = GitWorktreeManager::branchSiteName(branch, u"shop"_s);
        const QString message = f.worktrees->message().value_or(QString());
        // This project has a page of its own that names the branch site, so pageOf() does not
        // apply here.
        return {f.httpPort(), name + u".test"_s, u"branch "_s + name, false,
                message.startsWith(u"Created "_s) ? QString() : message};
    }
    case Change::teamImport: {
        const QString file = f.stack.root.filePath(u"blog.calvora"_s);
        const QString tld = even ? u"alt"_s : u"test"_s;
        TestFiles::write(file, teamJson("\"tld\":\"" + tld.toUtf8() + '"'));
        // Read after the file is written, so the digest given to apply() belongs to this round's
        // content.
        const TeamStackConfig config = TeamSyncManager::loadConfig(file);
        QString failure;
        f.await([&]() -> QCoro::Task<bool> {
            // Caught inside the coroutine and turned into text, so a failed import is reported
            // with its round number.
            try {
                co_await f.team->apply(file, f.site(u"blog"_s), true, config.contentDigest);
            } catch (const std::exception &error) {
                failure = u"import failed: "_s + QString::fromUtf8(error.what());
            }
            co_return true;
        }());
        const QString host = u"blog."_s + tld;
        return {f.httpPort(), host, f.pageOf(host, php82), false, failure};
    }
    case Change::debugger: {
        const Site blog = f.site(u"blog"_s);
        f.await([&]() -> QCoro::Task<bool> {
            co_await f.stack.xdebug.setEnabled(even, blog);
            co_return true;
        }());
        // The switch is judged by the resulting state: the site must be listed in even rounds and
        // absent in odd ones.
        const bool enabled = f.stack.xdebug.enabledSiteNames().contains(u"blog"_s);
        return {f.httpPort(), u"blog.test"_s, f.pageOf(u"blog.test"_s, php82, even), false,
                enabled == even ? QString()
                                : f.stack.xdebug.lastErrorText(blog).value_or(u"not switched"_s)};
    }
    case Change::brokenBlock: {
        // A block nginx refuses, found at a start: it is set aside and every other site served.
        f.stack.nginx.stop();
        // Written while nginx is stopped, so the next start is the first to meet it. The unknown
        // directive is what makes nginx reject the configuration.
        TestFiles::write(f.stack.nginx.siteConfigPath(u"broken"_s),
                         "server { listen 127.0.0.1:" + QByteArray::number(f.httpPort())
                             + "; server_name broken.test; bogus_directive; }");
        QString failure;
        f.await([&]() -> QCoro::Task<bool> {
            try {
                co_await f.stack.nginx.start();
            } catch (const std::exception &error) {
                failure = u"start failed: "_s + QString::fromUtf8(error.what());
            }
            co_return true;
        }());
        // A start without an error is not enough; the block must also be listed as refused, or the
        // round would pass without testing anything.
        if (failure.isEmpty() && !f.stack.nginx.refusedSiteBlocks().contains(u"broken"_s))
            failure = u"the broken block was not set aside"_s;
        return {f.httpPort(), u"blog.test"_s, f.pageOf(u"blog.test"_s, php82), false, failure};
    }
    }
    return {};
}

} // namespace

// Lets the test data table carry Change values. The macro has to stand at global scope, outside
// the unnamed namespace.
Q_DECLARE_METATYPE(Change)

class TstReloadAnswers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void theNextRequestGetsTheNewAnswer_data();
    void theNextRequestGetsTheNewAnswer();
};

void TstReloadAnswers::initTestCase()
{
    for (const QString &program :
         {u"/usr/sbin/nginx"_s, u"/usr/sbin/php-fpm8.2"_s, u"/usr/bin/php8.2"_s,
          u"/usr/sbin/dnsmasq"_s, u"/usr/bin/openssl"_s, GitWorktreeManager::gitPath}) {
        QVERIFY2(requireProgram(program), qPrintable(program + u" is not installed"_s));
    }
    // The HTTPS rows need a working TLS backend in Qt itself, besides the openssl program.
    QVERIFY(QSslSocket::supportsSsl());
}

void TstReloadAnswers::theNextRequestGetsTheNewAnswer_data()
{
    QTest::addColumn<Change>("change");
    QTest::newRow("settings: local domain") << Change::domain;
    QTest::newRow("settings: web server port") << Change::port;
    QTest::newRow("settings: sites folder") << Change::sitesFolder;
    QTest::newRow("site: PHP version") << Change::phpVersion;
    QTest::newRow("site: HTTPS on and off") << Change::https;
    QTest::newRow("worktree created") << Change::worktree;
    QTest::newRow("team file imported") << Change::teamImport;
    QTest::newRow("Xdebug on and off") << Change::debugger;
    QTest::newRow("broken block set aside at a start") << Change::brokenBlock;
}

void TstReloadAnswers::theNextRequestGetsTheNewAnswer()
{
    QFETCH(Change, change);
    // Only this row needs Xdebug, so the others still run without it. Asked before the fixture, to
    // avoid starting a stack for nothing.
    if (change == Change::debugger && !QFile::exists(u"/etc/php/8.2/mods-available/xdebug.ini"_s))
        SKIP_OR_FAIL_MISSING_TOOL("php8.2-xdebug is not installed");
    // A new stack for every row, so a changed domain, port or folder cannot leak into the next
    // one.
    Fixture f;
    QVERIFY2(f.started, qPrintable(f.stack.systemLog().join(u'\n')));
    QVERIFY(f.shopReady);
    // Needed before the loop, since round 0 already switches to 8.3.
    if (change == Change::phpVersion)
        installLinkedPhp(f.stack, PhpVersion(8, 3));
    QVERIFY(!f.site(u"blog"_s).name.isEmpty());

    for (int round = 0; round < rounds; ++round) {
        const Expected expected = makeChange(f, change, round);
        QVERIFY2(expected.failure.isEmpty(),
                 qPrintable(u"round %1: %2"_s.arg(round).arg(expected.failure)));
        // Asked once, with no retry: waiting for the right answer would hide the very delay this
        // test looks for. TLS requests are given the stack's own root certificate.
        const QString answer = HttpProbe::body(
            expected.port, expected.host,
            expected.tls ? f.stack.certificates.rootCertificatePath() : QString());
        // A null answer and an empty one compare equal, which is what the rounds with HTTPS off
        // rely on.
        QVERIFY2(answer == expected.answer,
                 qPrintable(u"round %1: %2 answered \"%3\", expected \"%4\""_s.arg(round).arg(
                     expected.host, answer, expected.answer)));
    }
}

QTEST_GUILESS_MAIN(TstReloadAnswers)
#include "tst_reloadanswers.moc"
