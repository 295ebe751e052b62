// SPDX-License-Identifier: GPL-3.0-or-later
#include "webstack/nginxmanager.h"

#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "core/processrunner.h"
#include "debugging/xdebugmanager.h"
#include "httpprobe.h"
#include "platform/leftoverprocesses.h"
#include "platform/processinfo.h"
#include "platform/userdefaults.h"
#include "processidentity.h"
#include "testenvironment.h"
#include "waiting.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/phpfpmmanager.h"

#include <QCoroTask>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QtTest>

#include <csignal>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// Drives NginxManager against real programs where they are installed, and against small shell
// scripts where a test needs nginx to fail, wait or leave a mark. Stack builds the managers around
// a temporary data folder with ports of its own and takes nginx down again at the end. A typical
// test writes the main file, writes site blocks, calls start() or reload() through awaitTask(),
// and then asks over HTTP which block answers. Because nginx runs detached, the pid file is the
// link between the manager and its process, and many tests plant or read that file directly.
Q_DECLARE_METATYPE(std::optional<qint32>)

namespace {

// The error is caught inside and handed back, for the test to compare.
std::exception_ptr awaitTask(const std::function<QCoro::Task<void>()> &make)
{
    // The task is made inside the try block, so an exception thrown while creating it is caught
    // like one thrown while it runs.
    std::exception_ptr error;
    // The wrapper captures by reference and is itself a coroutine, so both it and the error
    // variable must live until awaited() returns. Keeping the lambda in a named variable does
    // that.
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await make();
        } catch (...) {
            error = std::current_exception();
        }
    };
    Waiting::awaited(wrapper());
    return error;
}

// Gives nullopt both for no error and for an exception of another type. A test that expects an
// NginxError can print describe() to tell the two apart.
std::optional<NginxError> nginxError(const std::exception_ptr &error)
{
    if (!error)
        return std::nullopt;
    try {
        std::rethrow_exception(error);
    } catch (const NginxError &e) {
        return e;
    } catch (...) {
        return std::nullopt;
    }
}

// Turns the result of awaitTask() into text for failure messages; it works for null and for
// exceptions that do not derive from std::exception too.
QString describe(const std::exception_ptr &error)
{
    if (!error)
        return u"no error"_s;
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return u"unknown error"_s;
    }
}

// A program that names itself "nginx" in /proc but is not one.
QString impostorProgram(const QString &folder)
{
    const QString path = folder + u"/nginx"_s;
    // QFile::copy() refuses to overwrite, so an earlier copy has to go first.
    QFile::remove(path);
    // The kernel takes a process's short name from the file that is executed, so a copy called
    // nginx is enough to look like one. A copy also has an executable path of its own, unlike a
    // link.
    QFile::copy(testChildProgram(), path);
    QFile::setPermissions(path, QFile::permissions(testChildProgram()));
    return path;
}

// The settings file `settings` in place before the store reads it; none when empty.
ConfigStore &storeWith(TempAppSupport &app, const QByteArray &settings)
{
    if (!settings.isEmpty())
        TestFiles::write(app.path(u"Calvora/config/config.json"_s), settings);
    return app.store();
}

// A complete set of managers over one temporary folder. The members are built in the order of
// their declaration, and later ones take references to earlier ones: nginx needs the store,
// binary, defaults, fpm, certificates and presenter, so it comes last and is destroyed first.
struct Stack
{
    explicit Stack(const QString &systemRoot = u"/"_s, const QByteArray &settings = {})
        : binary(storeWith(app, settings), systemRoot)
        , defaults(app.path(u"defaults.ini"_s))
        , fpm(app.store(), binary)
        , xdebug(defaults, fpm)
        , certificates(app.store(), CertificateTrustEnvironment {})
        , nginx(app.store(), binary, defaults, fpm, certificates, presenter)
    {
        AppConfig config = app.store().config();
        // Free ports keep the test away from an nginx that already runs on this machine and from
        // the default ports.
        config.nginxPort = TestPorts::freePort();
        config.nginxSslPort = TestPorts::freePort();
        app.store().setConfig(config);
        app.store().ensureDirectories();
        // xdebug is built before nginx because of the member order, so the link back to nginx can
        // only be made here.
        xdebug.setNginxManager(&nginx);
    }

    ~Stack()
    {
        // Both values are read before stop(), which removes the pid file; afterwards there would
        // be no way to know which process to wait for. A pid that belongs to a stranger gives ours
        // = false, and then nothing is waited for.
        const std::optional<qint32> pid = nginx.readPid();
        const bool ours = pid && nginx.ownMasterPid() == pid;
        fpm.stopAll();
        nginx.stop();
        // nginx is detached: wait for it to go so that no test leaves one behind. Also after a
        // failed check, so no QTRY here.
        if (ours && !QTest::qWaitFor([&] { return !nginx.isOwnProcess(*pid); }, 10000))
            qWarning("nginx %d did not stop", int(*pid));
    }

    QString sitePath(const QString &name) const { return app.path(u"Sites/"_s + name); }

    // Creates the project folder as well. The version defaults to PHP 7.4, which the tests do not
    // expect to be installed; tests that run PHP pass 8.2.
    Site site(const QString &name, PhpVersion version = PhpVersion(7, 4)) const
    {
        Site s;
        s.id = QUuid::createUuid();
        s.name = name;
        s.path = sitePath(name);
        s.phpVersion = version;
        QDir().mkpath(s.path);
        return s;
    }

    // A site whose folder holds a static page naming it.
    Site staticSite(const QString &name, const QString &path)
    {
        // The page body is the site's name, so an answer tells which server block served it.
        // site() has already made the default folder, which simply stays empty when another path
        // is given.
        Site s = site(name);
        s.path = path;
        QDir().mkpath(path);
        TestFiles::write(path + u"/index.html"_s, name.toUtf8());
        return s;
    }

    QString siteFile(const QString &name) const
    {
        return QString::fromUtf8(TestFiles::read(nginx.siteConfigPath(name)));
    }

    // Decides what reload() does while nginx is not running: with true it starts nginx, with false
    // it leaves it stopped.
    void setOnboarded(bool done) { defaults.setValue(u"hasCompletedOnboarding"_s, done); }

    // Connects to the loopback address and puts the name in the Host header, so the made-up host
    // names need no DNS entry. With -s and -S curl prints no progress but still writes its error
    // to stdErr, which some tests read.
    ProcessResult request(const QString &host, const QString &path = u"/"_s)
    {
        const QString url = u"http://127.0.0.1:"_s + QString::number(nginx.httpListenPort()) + path;
        return ProcessRunner::run(u"/usr/bin/curl"_s,
                                  {u"-s"_s, u"-S"_s, u"-H"_s, u"Host: "_s + host, url}, {}, {}, 20);
    }

    // The order of these members is part of the design: each constructor in the list above uses
    // members declared before its own.
    TempAppSupport app;
    BinaryManager binary;
    UserDefaults defaults;
    PhpFpmManager fpm;
    XdebugManager xdebug;
    CertificateAuthorityManager certificates;
    ErrorPresenter presenter;
    NginxManager nginx;
};

} // namespace

class TstNginxManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void listenPorts_data();
    void listenPorts();
    void readPid_data();
    void readPid();

    void mainConfigIsStable();
    void siteRootAndAliases();
    void aRefusedDomainInTheSettingsIsNeverServed();
    void invalidHostnameKeepsTheOldFile();
    void debuggerPoolFailureFallsBackToRegularPool();
    void securedSiteGetsCertificateAndHttpsBlock();
    void failedSecureSwitchRollsBack();

    void servesPhpReloadsAndStops();
    void startReplacesStalePidFile_data();
    void startReplacesStalePidFile();
    void startReturnsAtOnceWhileRunning();
    void startReportsTakenPort();
    void reloadBeforeOnboardingStartsNothing();
    void brokenServerBlockIsReportedOnce();
    void reloadWithoutNginxDoesNothing();
    void reloadOutlivedByItsManagerEndsQuietly();
    void reloadOfAStrangerStartsOwn_data();
    void reloadOfAStrangerStartsOwn();
    void awkwardNamesAndPathsAreServed();
    void unknownHostsGetNoAnswer();
    void handshakeWithoutServerNameReachesTheHostsBlock();
    void uploadsAndRequestTimesFollowThePools();
    void hiddenFilesStayPrivate();
    void theBlockProbeAnswersTheLoopbackAlone();
    void brokenBlockIsSetAsideAtStart_data();
    void brokenBlockIsSetAsideAtStart();
    void killedMasterLeavesNoWorkerBehind();
    void reloadEndsOnceTheNewWorkersAnswer();
    void reloadNginxCannotApplyIsAnError();
    void blocksGoOnlyWhileNginxDoesNotReadThem();
};

// Ports below 1024 are moved up by 8000, since an ordinary user may not bind them by default on
// Linux. The last two rows hold the border: 1023 becomes 9023, while 1024 stays 1024.
void TstNginxManager::listenPorts_data()
{
    QTest::addColumn<qint64>("configured");
    QTest::addColumn<qint64>("listen");
    QTest::newRow("80") << qint64(80) << qint64(8080);
    QTest::newRow("443") << qint64(443) << qint64(8443);
    QTest::newRow("1023") << qint64(1023) << qint64(9023);
    QTest::newRow("1024") << qint64(1024) << qint64(1024);
    QTest::newRow("8080") << qint64(8080) << qint64(8080);
}

void TstNginxManager::listenPorts()
{
    QFETCH(qint64, configured);
    QFETCH(qint64, listen);
    AppConfig config;
    config.nginxPort = configured;
    // Both settings get the same number, so one expected value checks that the HTTP and HTTPS
    // ports follow the same rule.
    config.nginxSslPort = configured;
    QCOMPARE(NginxManager::httpListenPort(config), listen);
    QCOMPARE(NginxManager::httpsListenPort(config), listen);
}

void TstNginxManager::readPid_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<std::optional<qint32>>("pid");
    QTest::newRow("line feed") << QByteArray("4242\n") << std::optional<qint32>(4242);
    QTest::newRow("blanks") << QByteArray("  17 \r\n") << std::optional<qint32>(17);
    QTest::newRow("plus") << QByteArray("+12") << std::optional<qint32>(12);
    // A negative number is still parsed. Refusing it is the task of ownMasterPid(), which the test
    // checks separately.
    QTest::newRow("minus") << QByteArray("-5") << std::optional<qint32>(-5);
    QTest::newRow("letters") << QByteArray("abc") << std::optional<qint32>();
    QTest::newRow("empty") << QByteArray("\n") << std::optional<qint32>();
    // 4294967296 is 2 to the power of 32. Cut down to 32 bits it would turn into 0, so the
    // overflow must give no pid rather than a wrong one.
    QTest::newRow("too big") << QByteArray("4294967296") << std::optional<qint32>();
    // The length is passed explicitly because the data holds a zero byte, at which a plain C
    // string would end.
    QTest::newRow("binary") << QByteArray("\xff\x00\x12", 3) << std::optional<qint32>();
}

void TstNginxManager::readPid()
{
    QFETCH(QByteArray, content);
    QFETCH(std::optional<qint32>, pid);
    Stack stack;
    // Before the file exists there is no pid, and asking for it is not an error.
    QCOMPARE(stack.nginx.readPid(), std::nullopt);
    QVERIFY(TestFiles::write(stack.nginx.pidFilePath(), content));
    QCOMPARE(stack.nginx.readPid(), pid);
    // Zero and negative numbers mean process groups to kill(): -5 would signal group 5. Such a
    // value must therefore never count as our master.
    if (pid && *pid <= 0)
        QVERIFY(!stack.nginx.ownMasterPid());
}

void TstNginxManager::mainConfigIsStable()
{
    Stack stack;
    stack.nginx.writeMainConfig();
    const QByteArray main = TestFiles::read(stack.nginx.mainConfigPath());
    const QByteArray params = TestFiles::read(stack.nginx.fastcgiParamsPath());
    // A master run by root needs the user line, or its workers would switch to another account.
    // Run by anyone else, the file starts with the worker count.
    QVERIFY(main.startsWith(geteuid() == 0 ? "user root;\nworker_processes 1;\n"
                                           : "worker_processes 1;\n"));
    // The main file ends at its closing brace without a line feed. The exact bytes matter because
    // the file is compared whole further down.
    QVERIFY(main.endsWith("\n}"));
    QVERIFY(params.endsWith("fastcgi_param  REDIRECT_STATUS    200;"));
    QVERIFY(QFileInfo(stack.app.store().nginxConfigDir() + u"/dozu.conf.d"_s).isDir());
    QVERIFY(QFileInfo(stack.nginx.tempDir()).isDir());
    // The access log holds every query string: only the user reads it.
    const QString logs = stack.app.store().logDir();
    QCOMPARE(TestFiles::mode(logs), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    for (const QString &log : {u"/nginx-access.log"_s, u"/nginx-error.log"_s})
        QCOMPARE(TestFiles::mode(logs + log), QFile::ReadOwner | QFile::WriteOwner);

    // Writing again from the same settings must give the same bytes, with nothing appended and
    // nothing dependent on the time or the process.
    stack.nginx.writeMainConfig();
    QCOMPARE(TestFiles::read(stack.nginx.mainConfigPath()), main);
    QCOMPARE(TestFiles::read(stack.nginx.fastcgiParamsPath()), params);

    // A main file that cannot be replaced is an error, and the parameters are left alone.
    Stack blocked;
    // A folder at the path of the main file makes replacing that file impossible, even for root,
    // whom file permissions would not stop.
    QVERIFY(QDir().mkpath(blocked.nginx.mainConfigPath()));
    QVERIFY_THROWS_EXCEPTION(NginxError, blocked.nginx.writeMainConfig());
    // This fixes the order of the two writes: the main file goes first, and its failure ends the
    // call before the parameters are touched.
    QVERIFY(!QFile::exists(blocked.nginx.fastcgiParamsPath()));
}

void TstNginxManager::siteRootAndAliases()
{
    Stack stack;
    Site blog = stack.site(u"blog"_s);
    // Project files may name any host: only names under the local domain are served.
    blog.aliases = {u"shop.blog.test"_s, u"www.bank.com"_s, u"api.blog.test"_s, u"test"_s};
    QDir().mkpath(blog.path + u"/public"_s);
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    QString text = stack.siteFile(u"blog"_s);
    QVERIFY(text.contains(u"    server_name blog.test shop.blog.test api.blog.test;\n"_s));
    // A public folder in the project becomes the root. Without one, or with a mere file of that
    // name, the project folder itself is served.
    QVERIFY(text.contains(u"    root \""_s + blog.path + u"/public\";\n"_s));
    QVERIFY(text.contains(u"fastcgi_pass \"unix:"_s + stack.fpm.socketPath(PhpVersion(7, 4), false)
                          + u"\";"_s));
    // "ssl;" is how a listen line ends in an HTTPS block, so its absence shows that an unsecured
    // site gets the plain block only.
    QVERIFY(!text.contains(u"ssl;"_s));

    // A file called public is not a folder to serve from.
    Site shop = stack.site(u"shop"_s);
    QVERIFY(TestFiles::write(shop.path + u"/public"_s, "x"));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(shop); }));
    QVERIFY(stack.siteFile(u"shop"_s).contains(u"    root \""_s + shop.path + u"\";\n"_s));

    stack.nginx.removeSiteConfig(shop);
    QVERIFY(!QFile::exists(stack.nginx.siteConfigPath(u"shop"_s)));
    stack.nginx.removeSiteConfig(shop); // nothing left to remove: no error
}

// A settings file may name a domain real DNS answers for: nginx must never claim its names.
void TstNginxManager::aRefusedDomainInTheSettingsIsNeverServed()
{
    // The settings must be in place when the store is first used, so they go in through Stack's
    // constructor. The refused "com" gives way to "test", and the aliases are then judged by that
    // domain: api.blog.com is dropped and api.blog.test kept.
    Stack stack(u"/"_s, R"({"tld":"com"})");
    Site blog = stack.site(u"blog"_s);
    blog.aliases = {u"api.blog.com"_s, u"api.blog.test"_s};
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    const QString text = stack.siteFile(u"blog"_s);
    QVERIFY2(text.contains(u"    server_name blog.test api.blog.test;\n"_s), qPrintable(text));
    // Searching for ".com" anywhere in the file also covers names outside the server_name line.
    QVERIFY2(!text.contains(u".com"_s), qPrintable(text));
}

void TstNginxManager::invalidHostnameKeepsTheOldFile()
{
    Stack stack;
    // Planting recognisable content first shows that the name is checked before the file is opened
    // for writing: a block truncated or removed on the way to the error would no longer read
    // "old".
    QVERIFY(TestFiles::write(stack.nginx.siteConfigPath(u"my_site"_s), "old"));
    QVERIFY(TestFiles::write(stack.nginx.siteConfigPath(u"caf\u00e9"_s), "old"));
    for (const QString &name : {u"my_site"_s, u"caf\u00e9"_s}) {
        const Site site = stack.site(name);
        // One name breaks the rule with an underscore, the other with a letter outside ASCII. Both
        // must end in the same domain, code and message.
        const std::optional<NginxError> error
            = nginxError(awaitTask([&] { return stack.nginx.writeSiteConfig(site); }));
        QVERIFY(error);
        QCOMPARE(error->domain(), u"NginxManager"_s);
        QCOMPARE(error->code(), 10);
        QCOMPARE(error->message(), u"Invalid site hostname or alias."_s);
        QCOMPARE(stack.siteFile(name), u"old"_s);
    }
}

void TstNginxManager::debuggerPoolFailureFallsBackToRegularPool()
{
    // Xdebug is on for the site and its ini exists, automatic triggers are on, but PHP 7.4 is
    // not installed, so its debugger pool cannot start.
    TempAppSupport app;
    {
        // These settings are stored through an object that is gone again before the managers are
        // built, so XdebugManager finds them in the file when it starts. Stack offers no such
        // moment, which is why this test builds its managers by hand.
        UserDefaults defaults(app.path(u"defaults.ini"_s));
        defaults.setValue(XdebugManager::enabledSitesStorageKey, QStringList {u"blog"_s});
        defaults.setValue(XdebugManager::autoTriggerStorageKey, true);
    }
    BinaryManager binary(app.store());
    UserDefaults defaults(app.path(u"defaults.ini"_s));
    PhpFpmManager fpm(app.store(), binary);
    XdebugManager xdebug(defaults, fpm);
    CertificateAuthorityManager certificates(app.store(), CertificateTrustEnvironment {});
    ErrorPresenter presenter;
    NginxManager nginx(app.store(), binary, defaults, fpm, certificates, presenter);
    // As in Stack, this comes after both objects exist and connects them in the second direction.
    xdebug.setNginxManager(&nginx);

    Site blog;
    blog.name = u"blog"_s;
    blog.path = app.path(u"Sites/blog"_s);
    blog.phpVersion = PhpVersion(7, 4);
    QDir().mkpath(blog.path);
    // Being in the list of enabled sites is not enough: until the version's ini file exists the
    // site stays with the regular pool.
    QVERIFY(!xdebug.routesToDebuggerPool(blog));
    QVERIFY(TestFiles::write(fpm.xdebugIniDirectory(PhpVersion(7, 4)) + u"/99-calvora-xdebug.ini"_s,
                             "zend_extension=xdebug\n"));
    QVERIFY(xdebug.routesToDebuggerPool(blog));
    QVERIFY(xdebug.autoTriggerApplies(blog));
    // The same version and the same ini file, but a name that is not in the list: routing is
    // decided for each site, not for each PHP version.
    Site other = blog;
    other.name = u"other"_s;
    QVERIFY(!xdebug.routesToDebuggerPool(other));
    QVERIFY(!xdebug.autoTriggerApplies(other));

    // The pool that cannot start must not cost the site its block. The call ends without an
    // exception and the block points to the regular pool's socket.
    const std::exception_ptr error = awaitTask([&] { return nginx.writeSiteConfig(blog); });
    QVERIFY2(!error, qPrintable(describe(error)));
    const QString text = QString::fromUtf8(TestFiles::read(nginx.siteConfigPath(u"blog"_s)));
    QVERIFY(text.contains(u"fastcgi_pass \"unix:"_s + fpm.socketPath(PhpVersion(7, 4), false)
                          + u"\";"_s));
    QVERIFY(!text.contains(u"-xdebug.sock"_s));
    QVERIFY(!text.contains(u"XDEBUG_TRIGGER"_s));
    // The line holding only blanks is where the trigger parameter would stand. It has to be empty
    // here, because the regular pool is used after all.
    QVERIFY(text.contains(u"$fastcgi_script_name;\n        \n        include fastcgi_params;"_s));
    // The failure is not lost: it is left in XdebugManager's last error, with the site's name in
    // it.
    QVERIFY(xdebug.lastError().contains(u"blog"_s));
}

void TstNginxManager::securedSiteGetsCertificateAndHttpsBlock()
{
    if (!requireProgram(u"/usr/bin/openssl"_s))
        QSKIP("openssl is not installed");
    Stack stack;
    Site blog = stack.site(u"blog"_s);
    blog.isSecured = true;
    // One alias under the local domain and one outside it. The second must reach neither the
    // server names nor the certificate.
    blog.aliases = {u"shop.blog.test"_s, u"evil.example.com"_s};
    const std::exception_ptr error = awaitTask([&] { return stack.nginx.writeSiteConfig(blog); });
    QVERIFY2(!error, qPrintable(describe(error)));
    const QString text = stack.siteFile(u"blog"_s);
    const QString crt = stack.certificates.certificatePath(u"blog.test"_s);
    QVERIFY(QFile::exists(crt));
    QVERIFY(text.contains(u"    ssl_certificate \""_s + crt + u"\";\n"_s));
    QVERIFY(text.contains(u"    listen 127.0.0.1:"_s
                          + QString::number(stack.nginx.httpsListenPort()) + u" ssl;\n"_s));
    // Two matches, because the HTTP and the HTTPS block both list the names, and both without the
    // foreign alias.
    QCOMPARE(text.count(u"server_name blog.test shop.blog.test;"_s), 2);

    // The certificate names the served names only: a foreign alias gets nothing signed.
    const ProcessResult names = ProcessRunner::run(
        u"/usr/bin/openssl"_s, {u"x509"_s, u"-in"_s, crt, u"-noout"_s, u"-text"_s}, {}, {}, 10);
    QVERIFY(names.stdOut.contains(u"DNS:shop.blog.test"_s));
    QVERIFY(!names.stdOut.contains(u"example.com"_s));
}

void TstNginxManager::failedSecureSwitchRollsBack()
{
    Stack stack;
    // An nginx whose configuration test always fails.
    QVERIFY(TestFiles::write(stack.app.store().binaryDir() + u"/nginx"_s,
                             "#!/bin/sh\necho 'nginx: [emerg] broken' >&2\nexit 1\n"));
    // The script needs the execute bit to be run. Standing in the store's own binary folder, it is
    // used instead of an nginx installed on the system.
    QFile::setPermissions(stack.app.store().binaryDir() + u"/nginx"_s,
                          QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    stack.nginx.writeMainConfig();
    const Site blog = stack.site(u"blog"_s);
    // Writing a block does not run the configuration test, so this succeeds even with an nginx
    // that refuses everything, and leaves an unsecured block to return to.
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    const QString before = stack.siteFile(u"blog"_s);

    Site result;
    // setSecured() gives back the changed site, so the call is wrapped in a small coroutine that
    // stores the value and lets an exception pass on to awaitTask().
    std::exception_ptr error = awaitTask(
        [&]() -> QCoro::Task<void> { result = co_await stack.nginx.setSecured(true, blog); });
    const std::optional<NginxError> nginx = nginxError(error);
    QVERIFY2(nginx, qPrintable(describe(error)));
    // The message is what nginx wrote to its error output, without the line feed that echo adds.
    QCOMPARE(nginx->message(), u"nginx: [emerg] broken"_s);
    // The comparison covers the whole file: after the failed test the block is exactly what it
    // was, with no HTTPS part left behind.
    QCOMPARE(stack.siteFile(u"blog"_s), before);
    QVERIFY(!stack.siteFile(u"blog"_s).contains(u"ssl;"_s));

    // The value the site already has: nothing is written or run.
    const qsizetype toasts = stack.presenter.activeToasts().size();
    error = awaitTask(
        [&]() -> QCoro::Task<void> { result = co_await stack.nginx.setSecured(false, blog); });
    QVERIFY(!error);
    QCOMPARE(result, blog);
    // The count is compared with the one taken just before, not with zero, so whatever the failed
    // switch above put on screen does not matter.
    QCOMPARE(stack.presenter.activeToasts().size(), toasts);
}

void TstNginxManager::servesPhpReloadsAndStops()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    Stack stack;
    AppConfig config = stack.app.store().config();
    // Only a version that the settings list belongs to the installation, so 8.2 is added, and not
    // a second time if it is there already.
    if (!config.phpVersions.contains(PhpVersion(8, 2)))
        config.phpVersions << PhpVersion(8, 2);
    stack.app.store().setConfig(config);
    stack.setOnboarded(true);

    const Site blog = stack.site(u"blog"_s, PhpVersion(8, 2));
    // The page prints the host and the PHP interface. "fpm-fcgi" in the answer proves that the
    // request went through a pool and was not served as a file.
    QVERIFY(TestFiles::write(blog.path + u"/public/index.php"_s,
                             "<?php echo 'Hello from ', $_SERVER['HTTP_HOST'], ' ', PHP_SAPI;"));
    QVERIFY(TestFiles::write(blog.path + u"/public/.htpasswd"_s, "secret"));
    stack.nginx.writeMainConfig();
    std::exception_ptr error = awaitTask([&] { return stack.nginx.writeSiteConfig(blog); });
    QVERIFY2(!error, qPrintable(describe(error)));
    // writeSiteConfig() has started the pool on its way: the socket exists before nginx does.
    QVERIFY(QFile::exists(stack.fpm.socketPath(PhpVersion(8, 2), false)));

    // Not running yet and onboarding done: reload starts it.
    error = awaitTask([&] { return stack.nginx.reload(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    const std::optional<qint32> pid = stack.nginx.readPid();
    QVERIFY(pid);
    QCOMPARE(stack.nginx.ownMasterPid(), pid);
    // A pid alone may be given to another process later. The identity is taken while nginx runs,
    // so that the check after stop() is about this very process.
    const std::optional<ProcessIdentity> nginxProcess = ProcessIdentity::of(pid_t(*pid));
    QVERIFY(nginxProcess);
    QCOMPARE(stack.nginx.lastReloadError(), std::nullopt);

    // No file matches /some/route, so the answer must come from index.php: requests that fit no
    // file are handed to the front script.
    ProcessResult page = stack.request(u"blog.test"_s, u"/some/route"_s);
    QCOMPARE(page.stdOut, u"Hello from blog.test fpm-fcgi"_s);
    QVERIFY(stack.request(u"blog.test"_s, u"/.htpasswd"_s).stdOut.contains(u"403"_s));
    // The access log line ends with the host, the request time and where it was made.
    const QString log
        = QString::fromUtf8(TestFiles::read(stack.app.store().logDir() + u"/nginx-access.log"_s));
    QVERIFY2(QRegularExpression(u"\"GET /some/route HTTP/1.1\" 200 \\d+ \"-\" \"[^\"]*\" "
                                u"\"blog.test\" \\d+\\.\\d{3} http "_s
                                + QString::number(stack.nginx.httpListenPort()) + u"\n"_s)
                 .match(log)
                 .hasMatch(),
             qPrintable(log));

    // A second site appears after a reload of the running nginx.
    const Site shop = stack.site(u"shop"_s, PhpVersion(8, 2));
    // This project has no public folder, so its index.php is served from the project folder
    // itself.
    QVERIFY(TestFiles::write(shop.path + u"/index.php"_s, "<?php echo 'shop ', PHP_SAPI;"));
    error = awaitTask([&] { return stack.nginx.writeSiteConfig(shop); });
    QVERIFY2(!error, qPrintable(describe(error)));
    error = awaitTask([&] { return stack.nginx.reload(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    // The pid is unchanged, so the running master took in the new block and was not replaced by a
    // new one.
    QCOMPARE(stack.nginx.readPid(), pid);
    QCOMPARE(stack.request(u"shop.test"_s).stdOut, u"shop fpm-fcgi"_s);

    // Secured: served over HTTPS with a certificate from the local root, and private files stay
    // private there too.
    Site secured;
    error = awaitTask(
        [&]() -> QCoro::Task<void> { secured = co_await stack.nginx.setSecured(true, blog); });
    QVERIFY2(!error, qPrintable(describe(error)));
    QVERIFY(secured.isSecured);
    const QString httpsPort = QString::number(stack.nginx.httpsListenPort());
    const auto httpsRequest = [&](const QString &path) {
        // --resolve ties blog.test to the loopback address for this one call. The URL can then use
        // the real name, which curl needs to check the certificate against the local root given
        // with --cacert.
        return ProcessRunner::run(u"/usr/bin/curl"_s,
                                  {u"-s"_s, u"-S"_s, u"--cacert"_s,
                                   stack.certificates.rootCertificatePath(), u"--resolve"_s,
                                   u"blog.test:"_s + httpsPort + u":127.0.0.1"_s,
                                   u"https://blog.test:"_s + httpsPort + path},
                                  {}, {}, 20);
    };
    // curl adds the port to the Host header when it is not the usual one, so the page shows it
    // here. The plain requests set the header themselves and show the name alone.
    QCOMPARE(httpsRequest(u"/"_s).stdOut, u"Hello from blog.test:"_s + httpsPort + u" fpm-fcgi"_s);
    QVERIFY(httpsRequest(u"/.htpasswd"_s).stdOut.contains(u"403"_s));

    stack.nginx.stop();
    QVERIFY(!QFile::exists(stack.nginx.pidFilePath()));
    // The pid file is gone when stop() returns, but the process takes a moment longer, so its end
    // is awaited.
    QTRY_VERIFY_WITH_TIMEOUT(!nginxProcess->isRunning(), 10000);
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

void TstNginxManager::startReplacesStalePidFile_data()
{
    QTest::addColumn<bool>("liveStranger");
    QTest::newRow("pid of a process that ended") << false;
    QTest::newRow("pid of a live program that is not nginx") << true;
}

void TstNginxManager::startReplacesStalePidFile()
{
    QFETCH(bool, liveStranger);
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    QProcess stranger;
    // "sleep 0" ends by itself, and waitForFinished() below collects it, so its pid belongs to no
    // process by the time it is written to the file. "sleep 60" outlasts the test and is killed at
    // the end.
    stranger.start(testChildProgram(), {u"sleep"_s, liveStranger ? u"60"_s : u"0"_s});
    QVERIFY(stranger.waitForStarted());
    const qint64 strangerPid = stranger.processId();
    if (!liveStranger)
        QVERIFY(stranger.waitForFinished());
    QVERIFY(TestFiles::write(stack.nginx.pidFilePath(), QByteArray::number(strangerPid) + '\n'));
    // A pid in the file is not enough: ownMasterPid() also looks at what the process is, and finds
    // none or a program that is not nginx.
    QVERIFY(!stack.nginx.ownMasterPid());

    // stop() never signals a program that is not nginx, and drops the stale file.
    stack.nginx.stop();
    QVERIFY(!QFile::exists(stack.nginx.pidFilePath()));
    // stop() has removed the file, so it is planted once more for start() to come across.
    QVERIFY(TestFiles::write(stack.nginx.pidFilePath(), QByteArray::number(strangerPid) + '\n'));

    stack.nginx.writeMainConfig();
    const std::exception_ptr error = awaitTask([&] { return stack.nginx.start(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    const std::optional<qint32> pid = stack.nginx.readPid();
    QVERIFY(pid);
    // The file now holds a new pid, so start() did not mistake the old entry for a running nginx.
    QVERIFY(*pid != strangerPid);
    QCOMPARE(stack.nginx.ownMasterPid(), pid);
    if (liveStranger) {
        // The stranger still runs after both stop() and start(), so neither of them sent it a
        // signal that ends it.
        QCOMPARE(stranger.state(), QProcess::Running);
        stranger.kill();
        stranger.waitForFinished();
    }
}

void TstNginxManager::startReturnsAtOnceWhileRunning()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    const std::optional<qint32> pid = stack.nginx.readPid();
    QVERIFY(pid);

    // Not even the configuration test runs: a broken file goes unnoticed.
    QVERIFY(TestFiles::write(stack.nginx.mainConfigPath(), "broken {"));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    // The same pid shows that the first process is still the one in charge and no second one was
    // started beside it.
    QCOMPARE(stack.nginx.readPid(), pid);
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

void TstNginxManager::startReportsTakenPort()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    QTcpServer holder;
    // The port is taken on the loopback address, where the server blocks listen, so nginx fails
    // when it binds and not when it reads its files.
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(stack.nginx.httpListenPort())));
    stack.nginx.writeMainConfig();
    const Site blog = stack.site(u"blog"_s);
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));

    const std::optional<NginxError> error
        = nginxError(awaitTask([&] { return stack.nginx.start(); }));
    QVERIFY(error);
    QCOMPARE(error->domain(), u"NginxManager"_s);
    QVERIFY(error->code() != 0);
    QVERIFY2(error->message().contains(u"Address already in use"_s), qPrintable(error->message()));
    // A failed start leaves no pid behind that a later call could take for a running nginx.
    QCOMPARE(stack.nginx.readPid(), std::nullopt);
    // The caller reports a failed start; only configuration errors raise a toast here.
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

void TstNginxManager::reloadBeforeOnboardingStartsNothing()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    // Before onboarding is done, reload() with nothing running is no error. It checks the files
    // and ends without starting nginx.
    QVERIFY(!awaitTask([&] { return stack.nginx.reload(); }));
    // nginx -t leaves an empty pid file behind; no process was started.
    QCOMPARE(stack.nginx.readPid(), std::nullopt);
    QCOMPARE(stack.nginx.lastReloadError(), std::nullopt);
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

void TstNginxManager::brokenServerBlockIsReportedOnce()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.setOnboarded(true);
    stack.nginx.writeMainConfig();
    QVERIFY(TestFiles::write(stack.nginx.siteConfigPath(u"bad"_s), "server { bogus_directive; }"));
    // The spy is set up before the reload, so it counts each change of the error text during the
    // call.
    QSignalSpy changed(&stack.nginx, &NginxManager::lastReloadErrorChanged);

    const std::optional<NginxError> error
        = nginxError(awaitTask([&] { return stack.nginx.reload(); }));
    QVERIFY(error);
    QCOMPARE(error->domain(), u"NginxManager"_s);
    QVERIFY(error->code() != 0);
    QVERIFY2(stack.nginx.lastReloadErrorText().contains(u"bogus_directive"_s),
             qPrintable(stack.nginx.lastReloadErrorText()));
    QCOMPARE(error->message(), stack.nginx.lastReloadErrorText());
    // One failure gives one signal and one toast. The exception, the stored text and the toast all
    // carry the same message.
    QCOMPARE(changed.size(), 1);
    QCOMPARE(stack.presenter.activeToasts().size(), 1);
    const AppToast toast = stack.presenter.activeToasts().constFirst();
    QCOMPARE(toast.title, u"Nginx Syntax Test Failed"_s);
    QCOMPARE(toast.message, stack.nginx.lastReloadErrorText());
    QCOMPARE(toast.actionTitle, std::optional<QString>(u"View Logs"_s));
    QCOMPARE(stack.nginx.readPid(), std::nullopt);
}

void TstNginxManager::reloadWithoutNginxDoesNothing()
{
    // An empty folder as the system root hides any nginx installed on this machine. It is declared
    // before the stack and therefore outlives it.
    QTemporaryDir emptyRoot;
    Stack stack(emptyRoot.path());
    stack.setOnboarded(true);
    QVERIFY(!QFile::exists(stack.binary.nginxPath()));
    QVERIFY(!awaitTask([&] { return stack.nginx.reload(); }));
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

// A registry torn down while its reload still runs (a window closed, the application quitting)
// must not have the reload touch what is gone once nginx answers.
void TstNginxManager::reloadOutlivedByItsManagerEndsQuietly()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    // Held by a pointer so that the whole stack can be destroyed in the middle of the test, while
    // the task below lives on in a local variable.
    auto stack = std::make_unique<Stack>();
    stack->setOnboarded(true);
    stack->nginx.writeMainConfig();
    // The coroutine runs at once up to its first wait. The check that it is not ready yet proves
    // that it is really suspended when its manager goes away.
    QCoro::Task<void> reload = stack->nginx.reload();
    QVERIFY(!reload.isReady());
    // Its folders go with it, so the configuration test that is running now fails.
    stack.reset();
    // It is enough that the task ends at all. A coroutine that touched the destroyed manager could
    // crash, and one still waiting for it would run into the limit of 30 seconds.
    QVERIFY(QTest::qWaitFor([&] { return reload.isReady(); }, 30000));
}

void TstNginxManager::reloadOfAStrangerStartsOwn_data()
{
    QTest::addColumn<bool>("liveStranger");
    QTest::newRow("pid of a process that ended") << false;
    QTest::newRow("pid of a live program by nginx's name") << true;
}

void TstNginxManager::reloadOfAStrangerStartsOwn()
{
    QFETCH(bool, liveStranger);
    Stack stack;
    stack.setOnboarded(true);
    // The pid file names a process that is no nginx of ours, and the nginx command's start leaves
    // a mark. A hang-up would end the stranger: it keeps the default action.
    QTemporaryDir impostorDir;
    QProcess stranger;
    stranger.start(impostorProgram(impostorDir.path()), {u"sleep"_s, liveStranger ? u"60"_s : u"0"_s});
    QVERIFY(stranger.waitForStarted());
    const qint64 strangerPid = stranger.processId();
    if (!liveStranger)
        QVERIFY(stranger.waitForFinished());
    QVERIFY(TestFiles::write(stack.nginx.pidFilePath(), QByteArray::number(strangerPid)));

    const QString fake = stack.app.store().binaryDir() + u"/nginx"_s;
    const QString marker = stack.app.path(u"started"_s);
    // The script looks for " -t " in its joined arguments. A configuration test ends with success
    // and leaves nothing; any other call creates the marker file. The marker thus means that nginx
    // was called for something other than a test.
    const QByteArray script = "#!/bin/sh\ncase \"$*\" in\n*\" -t \"*) exit 0 ;;\n"
                              "*) touch '"
        + marker.toUtf8() + "'; exit 0 ;;\nesac\n";
    QVERIFY(TestFiles::write(fake, script));
    // Without the execute bit the script could not stand in for the nginx command.
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    stack.nginx.writeMainConfig();

    const std::exception_ptr error = awaitTask([&] { return stack.nginx.reload(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    // The marker exists, so reload() did not settle for the pid in the file but started an nginx
    // of its own.
    QVERIFY(QFile::exists(marker));
    QCOMPARE(stack.nginx.lastReloadError(), std::nullopt);
    QVERIFY(stack.presenter.activeToasts().isEmpty());
    if (liveStranger) {
        // The stranger has the right name and a matching pid file and is still left alone. The
        // name by itself does not make a process ours.
        QCOMPARE(stranger.state(), QProcess::Running);
        stranger.kill();
        stranger.waitForFinished();
    }
}

void TstNginxManager::awkwardNamesAndPathsAreServed()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    // A "$" in the sites folder's path and in a linked folder's, and a valid name of more than
    // 41 characters: each of them used to stop nginx or serve from another folder.
    const QString longName = u"customer-portal-backend-api-service-2024-v2"_s;
    // The two dollar paths would fail in different ways if taken as variables: $project is unknown
    // and stops nginx, while $uri exists and would silently lead to another folder. The plain site
    // shows that its neighbours do it no harm.
    const QList<Site> sites = {
        stack.staticSite(u"blog"_s, stack.app.path(u"my$project/Sites/blog"_s)),
        stack.staticSite(u"shop"_s, stack.app.path(u"odd$uri/shop"_s)),
        stack.staticSite(longName, stack.sitePath(longName)),
        stack.staticSite(u"plain"_s, stack.sitePath(u"plain"_s)),
    };
    for (const Site &site : sites) {
        const std::exception_ptr error
            = awaitTask([&] { return stack.nginx.writeSiteConfig(site); });
        QVERIFY2(!error, qPrintable(describe(error)));
    }
    const std::exception_ptr error = awaitTask([&] { return stack.nginx.start(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    for (const Site &site : sites) {
        const ProcessResult page = stack.request(site.name + u".test"_s, u"/index.html"_s);
        // The body is compared with the site's own name, so being served by the wrong block or
        // from the wrong folder fails here.
        QCOMPARE(page.stdOut, site.name);
    }
    // start() also succeeds after setting a bad block aside, so its success alone does not show
    // that all four blocks were accepted.
    QVERIFY(stack.nginx.refusedSiteBlocks().isEmpty());
}

void TstNginxManager::unknownHostsGetNoAnswer()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    // The alphabetically first site is the one a rebinding page would otherwise read.
    const Site first = stack.staticSite(u"aaa"_s, stack.sitePath(u"aaa"_s));
    // If the first block were used for unknown hosts, the request below would reach this project
    // folder, which is served as it is because it has no public folder.
    QVERIFY(TestFiles::write(first.path + u"/.env"_s, "APP_KEY=secret"));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(first); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));

    // The control case: with its own name the site does answer, so the empty replies below come
    // from the host names and not from a dead server.
    QCOMPARE(stack.request(u"aaa.test"_s, u"/index.html"_s).stdOut, u"aaa"_s);
    // A foreign name, the bare address, and a name that merely begins with the site's. The last
    // one would pass a check that compares only the start.
    for (const QString &host : {u"attacker.example"_s, u"127.0.0.1"_s, u"aaa.test.evil"_s}) {
        const ProcessResult answer = stack.request(host, u"/.env"_s);
        QCOMPARE(answer.stdOut, QString());
        // This is curl's text for a connection that was closed without a single byte of answer, so
        // not even an error page is sent.
        QVERIFY2(answer.stdErr.contains(u"Empty reply"_s), qPrintable(answer.stdErr));
    }
}

void TstNginxManager::handshakeWithoutServerNameReachesTheHostsBlock()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/bin/openssl"_s)
        || !requireProgram(u"/usr/bin/php"_s))
        QSKIP("nginx, openssl or php is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    Site shop = stack.staticSite(u"shop"_s, stack.sitePath(u"shop"_s));
    shop.isSecured = true;
    // Left unsecured on purpose: blog has a block on the HTTP port but none on the HTTPS port,
    // which the last check relies on.
    const Site blog = stack.staticSite(u"blog"_s, stack.sitePath(u"blog"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(shop); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));

    // As WordPress reaches itself: a PHP stream that sends no server name, with verification off
    // (or, to see whose certificate answers, on against the local root for "localhost").
    const QString client = stack.app.path(u"client.php"_s);
    // The script takes the port, the Host header, the verification switch and the root certificate
    // as arguments. It prints only the body of the answer, "no answer" for a closed connection, or
    // "refused" when the handshake fails. With verification on, the certificate must be signed by
    // the given root and be valid for localhost.
    QVERIFY(TestFiles::write(client, R"php(<?php
[, $port, $host, $verify, $root] = $argv;
$context = stream_context_create(['ssl' => [
    'SNI_enabled' => false,
    'verify_peer' => $verify === 'on',
    'verify_peer_name' => $verify === 'on',
    'peer_name' => 'localhost',
    'cafile' => $root,
]]);
$stream = stream_socket_client("ssl://127.0.0.1:$port", $code, $message, 10,
                               STREAM_CLIENT_CONNECT, $context);
if (!$stream) {
    echo "refused: $message";
    exit(1);
}
fwrite($stream, "GET /index.html HTTP/1.1\r\nHost: $host\r\nConnection: close\r\n\r\n");
$answer = stream_get_contents($stream);
echo $answer === '' ? 'no answer' : substr($answer, strpos($answer, "\r\n\r\n") + 4);
)php"));
    const QString port = QString::number(stack.nginx.httpsListenPort());
    const auto request = [&](const QString &host, const QString &verify) -> QString {
        const ProcessResult result = ProcessRunner::run(
            u"/usr/bin/php"_s,
            {client, port, host, verify, stack.certificates.rootCertificatePath()}, {}, {}, 20);
        // Both outputs are joined, so a PHP warning shows up in the failed comparison instead of
        // being lost.
        return result.stdOut + result.stdErr;
    };
    // The handshake names no site, so the block is chosen by the Host header sent afterwards.
    QCOMPARE(request(u"shop.test"_s, u"off"_s), u"shop"_s);
    // The same request with verification on succeeds for the name localhost, so it is the
    // catch-all's own certificate that answers, not the one of shop.test.
    QCOMPARE(request(u"shop.test"_s, u"on"_s), u"shop"_s);
    // Names no secured block lists get nothing, as over plain HTTP.
    QCOMPARE(request(u"attacker.example"_s, u"off"_s), u"no answer"_s);
    // blog.test is a site, yet over HTTPS it counts as unknown because no secured block lists it.
    QCOMPARE(request(u"blog.test"_s, u"off"_s), u"no answer"_s);
}

void TstNginxManager::uploadsAndRequestTimesFollowThePools()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/sbin/php-fpm8.2"_s))
        QSKIP("nginx or php-fpm8.2 is not installed");
    Stack stack;
    AppConfig config = stack.app.store().config();
    if (!config.phpVersions.contains(PhpVersion(8, 2)))
        config.phpVersions << PhpVersion(8, 2);
    stack.app.store().setConfig(config);
    // The limits set next must be in place before writeMainConfig(), which copies them into the
    // nginx settings, and before writeSiteConfig(), which brings up the pool.
    stack.setOnboarded(true);
    // A short time limit, so that reaching it takes seconds rather than minutes.
    stack.fpm.setRequestLimits({128, 2});

    const Site blog = stack.site(u"blog"_s, PhpVersion(8, 2));
    // The page prints PHP's error code and the size it received, so a good upload reads "0" and
    // then the number of bytes.
    QVERIFY(TestFiles::write(blog.path + u"/upload.php"_s,
                             "<?php echo $_FILES['file']['error'], ' ', $_FILES['file']['size'];"));
    // Runs until the test lets it go, or the pool ends it; waiting costs PHP no time of its own.
    const QString release = blog.path + u"/release"_s;
    // The script below blocks when it opens this gate for reading, until the test opens it from
    // the other side.
    QVERIFY(TestFiles::makeGate(release));
    QVERIFY(TestFiles::write(blog.path + u"/slow.php"_s,
                             "<?php fclose(fopen(__DIR__ . '/release', 'r'));\n"
                             "echo 'finished';"));
    stack.nginx.writeMainConfig();
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.reload(); }));

    const QString upload = stack.app.path(u"upload.bin"_s);
    // 5 MiB lies above the defaults of both nginx (1 MiB) and PHP (2 MiB), so it gets through only
    // if both were given the higher limit.
    QVERIFY(TestFiles::write(upload, QByteArray(5 * 1024 * 1024, 'x')));
    const QString base = u"http://127.0.0.1:"_s + QString::number(stack.nginx.httpListenPort());
    const ProcessResult uploaded
        = ProcessRunner::run(u"/usr/bin/curl"_s,
                             {u"-s"_s, u"-S"_s, u"-H"_s, u"Host: blog.test"_s, u"-F"_s,
                              u"file=@"_s + upload, base + u"/upload.php"_s},
                             {}, {}, 30);
    // 0 means no upload error, and 5 * 1024 * 1024 = 5242880 bytes arrived.
    QCOMPARE(uploaded.stdOut, u"0 5242880"_s);

    // nginx waits on PHP as long as the pool lets a request run, and no longer.
    const ProcessResult slow = ProcessRunner::run(
        u"/usr/bin/curl"_s,
        {u"-s"_s, u"-S"_s, u"-o"_s, u"/dev/null"_s, u"-w"_s, u"%{http_code} %{time_total}"_s,
         u"-H"_s, u"Host: blog.test"_s, base + u"/slow.php"_s},
        {}, {}, 30);
    // The pool may have ended the request already: then nobody waits at the gate.
    TestFiles::openGate(release);
    // curl prints the status and the total time with a blank between them, for example "504 2.01".
    const QStringList answer = slow.stdOut.split(u' ');
    // 504 is a timeout noticed by nginx. A pool that ended the script first would show as 502.
    QCOMPARE(answer.value(0), u"504"_s);
    // The limit is 2 seconds, so an earlier answer would mean that nginx cut the request short.
    // The upper bound of 15 leaves room for a slow machine and is still far below nginx's usual
    // 60.
    QVERIFY2(answer.value(1).toDouble() >= 2.0, qPrintable(slow.stdOut));
    QVERIFY2(answer.value(1).toDouble() < 15.0, qPrintable(slow.stdOut));
}

void TstNginxManager::hiddenFilesStayPrivate()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s) || !requireProgram(u"/usr/bin/openssl"_s))
        QSKIP("nginx or openssl is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    // Served from its own folder (no public/), where the project keeps its secrets.
    Site shop = stack.staticSite(u"shop"_s, stack.sitePath(u"shop"_s));
    shop.isSecured = true;
    // The three outcomes are told apart by the body: the file's own content, a 403 page, or a 502
    // page because the request went to a pool that is not there.
    enum class Answer { file, forbidden, passedToPhp };
    struct File
    {
        QString path;
        Answer answer;
    };
    const QList<File> files = {
        {u"/.env"_s, Answer::forbidden},
        {u"/.git/config"_s, Answer::forbidden},
        {u"/.git/hooks/x.php"_s, Answer::forbidden},
        {u"/sub/.hidden"_s, Answer::forbidden},
        {u"/.htpasswd"_s, Answer::forbidden},
        {u"/.well-known/acme-challenge/x"_s, Answer::file},
        {u"/sub/visible.txt"_s, Answer::file},
        // A debugger switch's probe page, there for one request: PHP's (no pool runs here).
        {u"/.calvora-xdebug-check-0123456789ABCDEF0123456789ABCDEF.php"_s, Answer::passedToPhp},
    };
    // Each file really exists, so a refusal comes from the rule and not from a missing file. The
    // content names the path, which shows that the right file was sent.
    for (const File &file : files)
        QVERIFY(TestFiles::write(shop.path + file.path, "content of " + file.path.toUtf8()));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(shop); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));

    const QString httpsPort = QString::number(stack.nginx.httpsListenPort());
    // Each path is asked for over HTTP and over HTTPS, because the rule has to stand in both
    // server blocks.
    for (const File &file : files) {
        const ProcessResult http = stack.request(u"shop.test"_s, file.path);
        const ProcessResult https = ProcessRunner::run(
            u"/usr/bin/curl"_s,
            {u"-s"_s, u"-S"_s, u"--cacert"_s, stack.certificates.rootCertificatePath(),
             u"--resolve"_s, u"shop.test:"_s + httpsPort + u":127.0.0.1"_s,
             u"https://shop.test:"_s + httpsPort + file.path},
            {}, {}, 20);
        for (const ProcessResult &answer : {http, https}) {
            const QString seen = file.path + u": "_s + answer.stdOut + answer.stdErr;
            switch (file.answer) {
            case Answer::file:
                QCOMPARE(answer.stdOut, u"content of "_s + file.path);
                break;
            case Answer::forbidden:
                // This includes /.git/hooks/x.php, which also matches the PHP location: a 502 here
                // would mean that the rule for hidden files comes too late.
                QVERIFY2(answer.stdOut.contains(u"403 Forbidden"_s), qPrintable(seen));
                break;
            case Answer::passedToPhp:
                // With no pool running, 502 shows that nginx tried to hand the page to PHP. It was
                // neither refused nor sent out as source text.
                QVERIFY2(answer.stdOut.contains(u"502 Bad Gateway"_s), qPrintable(seen));
                break;
            }
        }
    }
}

void TstNginxManager::theBlockProbeAnswersTheLoopbackAlone()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    const Site shop = stack.staticSite(u"shop"_s, stack.sitePath(u"shop"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(shop); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    const QString text = stack.siteFile(u"shop"_s);
    // Read from the block on disk, so the probe's answer is compared with what was written there.
    const QByteArray fingerprint = NginxConfig::blockFingerprint(text);
    QVERIFY(!fingerprint.isEmpty());

    // 127.0.0.1 gets the fingerprint; any other address nginx hears from (127.0.0.2 is no
    // loopback address of the probe's) is refused.
    const QString url = u"http://127.0.0.1:"_s + QString::number(stack.nginx.httpListenPort())
        + NginxConfig::blockProbePath();
    const auto probe = [&](const QString &from) {
        return ProcessRunner::run(u"/usr/bin/curl"_s,
                                  {u"-s"_s, u"--interface"_s, from, u"-w"_s, u" %{http_code}"_s,
                                   u"-H"_s, u"Host: shop.test"_s, url},
                                  {}, {}, 20)
            .stdOut;
    };
    QCOMPARE(probe(u"127.0.0.1"_s), QString::fromLatin1(fingerprint) + u" 200"_s);
    const QString refused = probe(u"127.0.0.2"_s);
    // Both halves count: the status must be 403, and the refusal must not carry the fingerprint in
    // its text.
    QVERIFY2(refused.endsWith(u" 403"_s) && !refused.contains(QString::fromLatin1(fingerprint)),
             qPrintable(refused));

    // The secret that keys it is the installation's own, kept in the data folder: a manager of
    // a later run writes the same block.
    const QString secret = stack.app.store().appSupportDir() + u"/block-probe.key"_s;
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
        | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QVERIFY(QFile::exists(secret));
    // The mask leaves only the bits for group and others, so the check holds whatever the owner's
    // own bits are.
    QCOMPARE(QFile::permissions(secret) & others, QFile::Permissions());
    // A second manager over the same store stands for the next run of the application. It has to
    // find the key on disk, for a new key would change the fingerprint.
    NginxManager later(stack.app.store(), stack.binary, stack.defaults, stack.fpm,
                       stack.certificates, stack.presenter);
    // The file is overwritten first, so the equal text below can only have been written by the
    // second manager.
    QVERIFY(TestFiles::write(stack.nginx.siteConfigPath(u"shop"_s), "# gone\n"));
    QVERIFY(!awaitTask([&] { return later.writeSiteConfig(shop); }));
    // The whole block is equal, fingerprint included, so both managers used the same key.
    QCOMPARE(stack.siteFile(u"shop"_s), text);
}

void TstNginxManager::brokenBlockIsSetAsideAtStart_data()
{
    QTest::addColumn<QByteArray>("directive");
    QTest::addColumn<QString>("complaint");
    // Two ways to find the culprit. For an unknown directive nginx names the file and line. For an
    // unknown variable the message names no file, so the blocks have to be tried in halves until
    // one is left.
    QTest::newRow("nginx names the file")
        << QByteArray("bogus_directive;") << u"unknown directive \"bogus_directive\""_s;
    QTest::newRow("found by halving the blocks")
        << QByteArray("root \"/srv/$nosuchvariable\";") << u"unknown \"nosuchvariable\" variable"_s;
}

void TstNginxManager::brokenBlockIsSetAsideAtStart()
{
    QFETCH(QByteArray, directive);
    QFETCH(QString, complaint);
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    QStringList good;
    // In alphabetical order delta falls between these names, so the bad block is neither the first
    // nor the last that the search meets.
    for (const QString &name : {u"alpha"_s, u"beta"_s, u"gamma"_s, u"omega"_s}) {
        const Site site = stack.staticSite(name, stack.sitePath(name));
        QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(site); }));
        good << name;
    }
    const QString bad = stack.nginx.siteConfigPath(u"delta"_s);
    // Written by hand, because writeSiteConfig() would never produce such a directive. Apart from
    // it the block is complete, with the real port and a name of its own.
    QVERIFY(TestFiles::write(bad,
                             "server {\n    listen 127.0.0.1:"
                                 + QByteArray::number(stack.nginx.httpListenPort())
                                 + ";\n    server_name delta.test;\n    " + directive + "\n}"));

    // One site's block must not keep every other site (and all that starts after nginx) down.
    const std::exception_ptr error = awaitTask([&] { return stack.nginx.start(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    QVERIFY(!QFile::exists(bad));
    // The block is kept under another name rather than deleted, so its text can still be looked
    // at.
    QVERIFY(QFile::exists(bad + NginxManager::setAsideSuffix()));
    // The map's key is the site's name without the file ending, and its value is nginx's
    // complaint. Exactly one entry shows that no good block was set aside along with it.
    QCOMPARE(stack.nginx.refusedSiteBlocks().keys(), QStringList {u"delta"_s});
    const QString message = stack.nginx.refusedSiteBlocks().value(u"delta"_s);
    QVERIFY2(message.contains(complaint), qPrintable(message));
    QCOMPARE(stack.presenter.activeToasts().size(), 1);
    QCOMPARE(stack.presenter.activeToasts().constFirst().title, u"Site Not Served"_s);
    QCOMPARE(stack.presenter.activeToasts().constFirst().message, u"delta: "_s + message);
    // No trial configuration may be left beside the real one once the search is over.
    QVERIFY(!QFile::exists(stack.app.store().nginxConfigDir() + u"/dozu.conf.check"_s));
    for (const QString &name : std::as_const(good))
        QCOMPARE(stack.request(name + u".test"_s, u"/index.html"_s).stdOut, name);

    // A new block for the site is tried again at the next start.
    const Site delta = stack.staticSite(u"delta"_s, stack.sitePath(u"delta"_s));
    // Writing a fresh block clears the record of the refusal and removes the set-aside copy,
    // without waiting for a start.
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(delta); }));
    QVERIFY(stack.nginx.refusedSiteBlocks().isEmpty());
    QVERIFY(!QFile::exists(bad + NginxManager::setAsideSuffix()));
}

void TstNginxManager::killedMasterLeavesNoWorkerBehind()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    const Site old = stack.staticSite(u"old"_s, stack.sitePath(u"old"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(old); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    const std::optional<qint32> master = stack.nginx.readPid();
    QVERIFY(master);
    // The master forks its worker right after it has detached.
    QList<pid_t> group;
    // At least two members are needed, the master and one worker. Without the wait the list could
    // hold the master alone, and the check for leftovers would prove nothing.
    QTRY_VERIFY(
        (group = LeftoverProcesses::inProcessGroup(*master, stack.nginx.processIdentity())).size()
        >= 2);
    const std::optional<ProcessIdentity> masterProcess = ProcessIdentity::of(pid_t(*master));
    QVERIFY(masterProcess);
    // One identity per pid; an equal count shows that none of them ended in between. They are
    // taken before the kill, as a pid can be used again afterwards.
    const QList<ProcessIdentity> groupProcesses = ProcessIdentity::ofAll(group);
    QCOMPARE(groupProcesses.size(), group.size());
    // SIGKILL cannot be caught, so the master has no chance to tell its worker to stop.
    QCOMPARE(::kill(*master, SIGKILL), 0);
    QTRY_VERIFY(!masterProcess->isRunning());
    // Its worker, which would go on answering with the configuration it was started with, ends
    // at once: nothing here restarts nginx.
    for (const ProcessIdentity &leftover : groupProcesses)
        QTRY_VERIFY_WITH_TIMEOUT(!leftover.isRunning(), 2000);
    // An empty answer shows that nothing listens on the port any more with the old configuration.
    QCOMPARE(stack.request(u"old.test"_s, u"/index.html"_s).stdOut, QString());

    const Site fresh = stack.staticSite(u"fresh"_s, stack.sitePath(u"fresh"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(fresh); }));
    // What the automatic restart does: stop what is left, start again.
    stack.nginx.stop();
    // The master's pid file survived the kill, so this start follows a stop() that had to cope
    // with a pid whose process is gone.
    const std::exception_ptr error = awaitTask([&] { return stack.nginx.start(); });
    QVERIFY2(!error, qPrintable(describe(error)));
    for (const ProcessIdentity &leftover : groupProcesses)
        QVERIFY(!leftover.isRunning());
    // The new site is known only to the new configuration, so this answer cannot come from a
    // leftover worker.
    QCOMPARE(stack.request(u"fresh.test"_s, u"/index.html"_s).stdOut, u"fresh"_s);
}

void TstNginxManager::reloadEndsOnceTheNewWorkersAnswer()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    AppConfig config = stack.app.store().config();
    // With two workers an old one and a new one can hold the socket at the same time, which gives
    // the race below more room to show.
    config.nginxWorkers = 2;
    stack.app.store().setConfig(config);
    stack.nginx.writeMainConfig();
    const Site first = stack.staticSite(u"site0"_s, stack.sitePath(u"site0"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(first); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    const std::optional<qint32> pid = stack.nginx.readPid();
    QVERIFY(pid);

    // Until the old workers let go of the sockets they answer a new name with nothing: the
    // request right after the reload must already reach a new one, every time.
    const quint16 port = quint16(stack.nginx.httpListenPort());
    // Twenty rounds, because a reload that returned too early would fail only now and then. Each
    // round uses a new name that the old workers cannot know, so an answer from one of them stands
    // out.
    for (int round = 1; round <= 20; ++round) {
        const QString name = u"site%1"_s.arg(round);
        const Site site = stack.staticSite(name, stack.sitePath(name));
        QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(site); }));
        const std::exception_ptr error = awaitTask([&] { return stack.nginx.reload(); });
        QVERIFY2(!error, qPrintable(describe(error)));
        // Asked once and without a retry: a second attempt would hide exactly the gap this test
        // looks for.
        const QString answer = HttpProbe::body(port, name + u".test"_s);
        QVERIFY2(answer == name, qPrintable(u"round %1 answered \"%2\""_s.arg(round).arg(answer)));
    }
    // After twenty reloads the master is still the first one, so the new names came through
    // reloads and not through restarts.
    QCOMPARE(stack.nginx.readPid(), pid);
    QVERIFY(stack.presenter.activeToasts().isEmpty());
}

void TstNginxManager::reloadNginxCannotApplyIsAnError()
{
    if (!requireProgram(u"/usr/sbin/nginx"_s))
        QSKIP("nginx is not installed");
    Stack stack;
    stack.nginx.writeMainConfig();
    const Site blog = stack.staticSite(u"blog"_s, stack.sitePath(u"blog"_s));
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    QVERIFY(!awaitTask([&] { return stack.nginx.start(); }));
    // Taken before the settings change, since httpListenPort() follows the settings and would give
    // the new port afterwards.
    const quint16 oldPort = quint16(stack.nginx.httpListenPort());

    // The files pass the test (it binds nothing), but the master cannot listen on the new
    // port that another program holds, and keeps the old configuration.
    QTcpServer holder;
    // The program holding the port is the test itself, for as long as this object lives.
    QVERIFY(holder.listen(QHostAddress::LocalHost, quint16(TestPorts::freePort())));
    AppConfig config = stack.app.store().config();
    config.nginxPort = holder.serverPort();
    stack.app.store().setConfig(config);
    // Both files have to move to the new port, as the main file and the site's block each carry
    // listen lines.
    stack.nginx.writeMainConfig();
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(blog); }));
    const std::optional<NginxError> error
        = nginxError(awaitTask([&] { return stack.nginx.reload(); }));
    QVERIFY(error);
    QCOMPARE(error->domain(), u"NginxManager"_s);
    // This code sets the case apart from a failed configuration test: the files are good, but the
    // running master did not adopt them.
    QCOMPARE(error->code(), NginxError::notTakenUpCode);
    // The message joins two parts, the time that was waited and the reason nginx itself gave, here
    // the port in use.
    QVERIFY2(error->message().startsWith(u"nginx did not take up the new configuration within "_s)
                 && error->message().contains(u"Address already in use"_s),
             qPrintable(error->message()));
    QCOMPARE(stack.nginx.lastReloadErrorText(), error->message());
    QCOMPARE(stack.presenter.activeToasts().size(), 1);
    // The title differs from the one for a failed syntax test, because there is nothing wrong in
    // the files.
    QCOMPARE(stack.presenter.activeToasts().constFirst().title, u"Nginx Reload Error"_s);
    // The old port still answers with the site, so a reload that fails takes nothing down.
    QCOMPARE(HttpProbe::body(oldPort, u"blog.test"_s), u"blog"_s);
}

void TstNginxManager::blocksGoOnlyWhileNginxDoesNotReadThem()
{
    Stack stack;
    // A configuration test that lists the blocks, waits until the test lets it go on, then opens
    // each one, as nginx does between its glob and its reads.
    const QString listed = stack.app.path(u"listed"_s);
    const QString go = stack.app.path(u"go"_s);
    // A shell that reads from a FIFO blocks until another process opens it for writing. That holds
    // the fake nginx at a known point for as long as the test needs.
    QCOMPARE(::mkfifo(QFile::encodeName(go).constData(), 0600), 0);
    const QString fake = stack.app.store().binaryDir() + u"/nginx"_s;
    const QByteArray sites = stack.app.store().nginxSitesDir().toUtf8();
    // The list is written under a temporary name and then renamed, so once the file exists it is
    // complete. After the gate opens, the script fails with an error in nginx's manner if a listed
    // block can no longer be read. Calls without -t end at once with success.
    QVERIFY(TestFiles::write(fake,
                             "#!/bin/sh\ncase \"$*\" in *\" -t \"*) ;; *) exit 0 ;; esac\n"
                             "ls '"
                                 + sites + "'/*.conf >'" + listed.toUtf8()
                                 + ".part'\n"
                                   "mv '"
                                 + listed.toUtf8() + ".part' '" + listed.toUtf8()
                                 + "'\n"
                                   "read line <'"
                                 + go.toUtf8()
                                 + "'\n"
                                   "while read block; do\n"
                                   "  [ -r \"$block\" ] || { echo \"nginx: [emerg] open() "
                                   "\\\"$block\\\" failed\" >&2; exit 1; }\n"
                                   "done <'"
                                 + listed.toUtf8() + "'\n"));
    QFile::setPermissions(fake, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    const Site gone = stack.site(u"gone"_s);
    const Site back = stack.site(u"back"_s);
    for (const Site &site : {gone, back})
        QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(site); }));
    const QString stray = stack.nginx.siteConfigPath(u"stray"_s);
    QVERIFY(TestFiles::write(stray, "server {}"));

    std::exception_ptr error;
    bool finished = false;
    // Not run through awaitTask(), which would wait for the end: here the test has to go on while
    // the configuration test is still running. The variables it captures must outlive it, so the
    // function may not return before finished is true.
    auto test = [&]() -> QCoro::Task<> {
        try {
            co_await stack.nginx.testConfig();
        } catch (...) {
            error = std::current_exception();
        }
        finished = true;
    };
    // Runs until the first wait and then returns here, with the script started in the background.
    test();
    // From now on the script has its list and will open each block on it, so a file removed at
    // this point would be missed.
    QTRY_VERIFY(QFile::exists(listed));
    // The sweep of a scan and two removed sites, one of which comes back at once.
    stack.nginx.removeStrayBlock(u"stray.conf"_s);
    stack.nginx.removeSiteConfig(gone);
    stack.nginx.removeSiteConfig(back);
    // Writing the block again has to cancel the removal that was noted just before, or the new
    // file would be deleted once nginx is done.
    QVERIFY(!awaitTask([&] { return stack.nginx.writeSiteConfig(back); }));
    // The result is only stored here. A failing check would return at once and leave the script
    // waiting at the gate and the coroutine pointing to variables that are gone.
    const bool keptWhileRead
        = QFile::exists(stray) && QFile::exists(stack.nginx.siteConfigPath(gone.name));
    QFile release(go);
    // Opening for writing blocks until the script has opened its end for reading, so the line
    // cannot be sent too early.
    QVERIFY(release.open(QIODevice::WriteOnly));
    release.write("go\n");
    release.close();
    QTRY_VERIFY(finished);
    // No error means that the script could still read every block on its list, including the ones
    // removed in the meantime.
    QVERIFY2(!error, qPrintable(describe(error)));
    QVERIFY(keptWhileRead);
    // Once nginx is done, they go; the one written again stays.
    QVERIFY(!QFile::exists(stray));
    QVERIFY(!QFile::exists(stack.nginx.siteConfigPath(gone.name)));
    // Only the state at the end counts for this site: it was removed and written again, so it
    // stays.
    QVERIFY(QFile::exists(stack.nginx.siteConfigPath(back.name)));
}

QTEST_GUILESS_MAIN(TstNginxManager)
#include "tst_nginxmanager.moc"
