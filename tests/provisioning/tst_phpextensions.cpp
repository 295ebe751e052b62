// SPDX-License-Identifier: GPL-3.0-or-later
// Extension rows of real PHP builds, and switching them through the managed ini with a real pool
// behind nginx.
#include "sites/sitesfixture.h"

#include "core/processrunner.h"
#include "provisioning/phpextensionmanager.h"
#include "testenvironment.h"
#include "waiting.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtTest>

#include <memory>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

// The constant is shared by the tests that need a real interpreter; the paths of the Debian
// programs and of the made-up bin folder below spell out the same version.
const PhpVersion php82(8, 2);

// Flattens each row into one line, so that a single list comparison covers every field and a
// mismatch prints readable text. The three digits stand for enabled, available and mutable in that
// order: "gd runtime 110 ..." is enabled and available but cannot be switched.
QStringList describe(const QList<PhpExtensionInfo> &rows)
{
    QStringList lines;
    for (const PhpExtensionInfo &row : rows) {
        lines << row.name + u' ' + PhpExtensionSources::rawValue(row.source) + u' '
                + QString::number(row.isEnabled) + QString::number(row.isAvailable)
                + QString::number(row.isMutable) + u' ' + row.detail;
    }
    return lines;
}

// Searches by exact name and gives null when no row matches. Callers here dereference the result
// at once, so they pass only names that the manager lists.
const PhpExtensionInfo *row(const PhpExtensionManager &manager, const QString &name)
{
    for (const PhpExtensionInfo &info : manager.extensions()) {
        if (info.name == name)
            return &info;
    }
    return nullptr;
}

bool havePhp()
{
    // The chain stops at the first missing program, so the later ones are not looked up then.
    return requireProgram(u"/usr/bin/php8.2"_s) && requireProgram(u"/usr/sbin/php-fpm8.2"_s)
        && requireProgram(u"/usr/sbin/nginx"_s);
}

// A PHP 8.2 of the application's own bin folder whose build scan folder is an empty folder, so
// that only the managed ini can load extensions; its php-fpm refuses to start while `failFile`
// exists and the managed ini loads gd.
struct OwnPhp
{
    // The two scripts go where the application expects a PHP of its own, so the code under test
    // finds them without knowing that they wrap the system's programs. The configuration comes
    // last and makes 8.2 the one configured version.
    explicit OwnPhp(SitesFixture &f)
        : fixture(f)
        , dir(f.binary.binDir() + u"/php8.2"_s)
        , emptyScan(f.app.path(u"empty-scan"_s))
        , failFile(f.app.path(u"fail-fpm"_s))
    {
        QDir().mkpath(emptyScan);
        // The `+set` form is empty only while the variable is unset, so a scan folder that a
        // caller passes in the environment is kept, even an empty one. Overwriting it would hide
        // the managed ini from PHP whenever the caller names that folder.
        const QByteArray scan = "if [ -z \"${PHP_INI_SCAN_DIR+set}\" ]; then PHP_INI_SCAN_DIR='"
            + emptyScan.toUtf8() + "'; export PHP_INI_SCAN_DIR; fi\n";
        // With `exec`, PHP takes over the shell's process id, so signals and exit codes are PHP's
        // own; the quoted `$@` keeps arguments with spaces whole.
        write(dir + u"/bin/php"_s, "#!/bin/sh\n" + scan + "exec /usr/bin/php8.2 \"$@\"\n");
        // This path must equal what the manager returns from managedIniPath, otherwise the grep
        // below would look at another file and the pool would not refuse to start.
        const QByteArray managed
            = f.fpm.confdIniDirectory(php82).toUtf8() + "/20-calvora-extensions.ini";
        // Both conditions are needed. The pattern is anchored at the line start, so ";
        // extension=gd.so" does not match: once a rollback has restored such a file, the pool
        // starts again even though the fail file is still there.
        write(dir + u"/sbin/php-fpm"_s,
              "#!/bin/sh\nif [ -e '" + failFile.toUtf8() + "' ] && grep -q '^extension=gd.so' '"
                  + managed + "' 2>/dev/null; then echo 'pool refused to start' >&2; exit 70; fi\n"
                  + scan + "exec /usr/sbin/php-fpm8.2 \"$@\"\n");
        AppConfig config = f.config();
        config.phpVersions = {php82};
        f.setConfig(config);
    }

    // QVERIFY returns from this function alone. A failed write is recorded against the running
    // test, but the constructor carries on with its next step.
    static void write(const QString &path, const QByteArray &text)
    {
        QDir().mkpath(QFileInfo(path).path());
        QVERIFY(TestFiles::write(path, text));
        QVERIFY(QFile::setPermissions(path, TestFiles::mode0755));
    }

    SitesFixture &fixture;
    QString dir;
    QString emptyScan;
    QString failFile;
};

} // namespace

// Tests the manager from its text handling up to served pages. Two tests call static functions on
// strings; the others skip when their programs are missing, then build a fixture and a manager of
// their own, so no state passes from one test to the next. Where switching must be possible they
// add OwnPhp before the first load. Operations are coroutines: a test either waits for one at once
// or starts two and then checks how they affect each other.
class TstPhpExtensions : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test pairs this with the function of the same name without `_data` and runs that one once
    // for each row.
    void rewritesTheManagedIni_data();
    void rewritesTheManagedIni();
    void parsesModuleListings();
    void inspectsDebianPhp();
    void lastLoadWins();
    void switchesThroughTheManagedIni();
    void aWaitingSwitchHearsTwoChangesInOnePassOnce();
    void aWaitingSwitchEndsWithItsManager();
};

// Each row gives the ini text before, the name and wanted state, and the exact text after. The
// rule they share: the extension's old directive lines are dropped and one fresh line is appended,
// commented out when the extension is off.
void TstPhpExtensions::rewritesTheManagedIni_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<QString>("expected");
    QTest::newRow("new file") << QString() << u"redis"_s << true << u"extension=redis.so\n"_s;
    QTest::newRow("off") << u"extension=redis.so\n"_s << u"redis"_s << false
                         << u"; extension=redis.so\n"_s;
    // The displayed name is lower-cased for the file name, and this extension needs the other
    // directive: `extension=` would not load it.
    QTest::newRow("opcache is a Zend extension")
        << QString() << u"OPcache"_s << true << u"zend_extension=opcache.so\n"_s;
    // Three lines name gd here: a quoted one, a commented one and an indented one in single quotes
    // with a trailing tab. All three go, the user's comment and memory_limit stay, and a single
    // line follows at the end.
    QTest::newRow("quoted and commented directives are replaced")
        << u"; my settings\nextension=\"gd.so\"\n;extension=gd.so\n  extension='gd.so'\t\n"
           u"memory_limit=1G\n"_s
        << u"gd"_s << true << u"; my settings\nmemory_limit=1G\nextension=gd.so\n"_s;
    // Spaces around the equals sign make the line one that the rewrite does not recognise as its
    // own, so it survives beside the new commented line.
    QTest::newRow("spaced directive is the user's") << u"extension = gd.so\n"_s << u"gd"_s << false
                                                    << u"extension = gd.so\n; extension=gd.so\n"_s;
    // Only fully empty lines at the end are trimmed: the line holding two spaces stops the
    // trimming and stays, as does everything before it.
    QTest::newRow("trailing empty lines go, blank ones stay")
        << u"a=1\n  \n\n\n"_s << u"zip"_s << true << u"a=1\n  \nextension=zip.so\n"_s;
    // The commented gd line leaves the middle and the active one is added last, while zip and
    // bcmath keep their order.
    QTest::newRow("other extensions stay in place")
        << u"extension=zip.so\n; extension=gd.so\nextension=bcmath.so\n"_s << u"gd"_s << true
        << u"extension=zip.so\nextension=bcmath.so\nextension=gd.so\n"_s;
}

void TstPhpExtensions::rewritesTheManagedIni()
{
    QFETCH(QString, content);
    QFETCH(QString, name);
    QFETCH(bool, enabled);
    QFETCH(QString, expected);
    // The function is static and works on text alone, so no PHP, file or manager is needed.
    QCOMPARE(PhpExtensionManager::rewrittenIni(content, name, enabled), expected);
}

void TstPhpExtensions::parsesModuleListings()
{
    // The listing mixes what has to be cleaned up: padding, capitals, two section headings, an
    // empty line and both forms of PHP's warnings.
    const QString listing
        = u"[PHP Modules]\nCore\n PDO \npdo_mysql\nPHP Warning:  x\nWarning: y\n\n"
          u"[Zend Modules]\nZend OPcache\n"_s;
    // " PDO " becomes "pdo" and "Zend OPcache" becomes "opcache", so the results compare directly
    // with the lower-case names of the rows.
    QCOMPARE(PhpExtensionInspector::parseModuleListing(listing),
             QSet<QString>({u"core"_s, u"pdo"_s, u"pdo_mysql"_s, u"opcache"_s}));
    QCOMPARE(PhpExtensionSources::fromRawValue(u"builtIn"), PhpExtensionSource::builtIn);
    // Raw values are matched with regard to case, and an unknown one gives no value instead of a
    // default.
    QCOMPARE(PhpExtensionSources::fromRawValue(u"BuiltIn"), std::nullopt);
}

// Uses the distribution's PHP without OwnPhp, so its own scan folder loads the extensions. The
// expected rows therefore depend on the installed packages: imagick must be absent and the others
// must be loaded.
void TstPhpExtensions::inspectsDebianPhp()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    SitesFixture f;
    PhpExtensionManager manager(f.binary, f.fpm, f.presenter);
    // Before the first load the manager already has rows to show, each list position filled by a
    // placeholder.
    QCOMPARE(manager.extensions(), PhpExtensionInspector::placeholderRows());
    QCOMPARE(manager.extensions().constFirst().detail, u"Checking runtime…"_s);
    QVERIFY(Waiting::succeeds(manager.load(php82)));
    QCOMPARE(manager.lastError(), std::nullopt);
    QCOMPARE(describe(manager.extensions()),
             QStringList({u"redis runtime 110 Enabled by the PHP runtime"_s,
                          u"imagick missing 000 imagick.so is not installed"_s,
                          u"gd runtime 110 Enabled by the PHP runtime"_s,
                          u"opcache runtime 110 Enabled by the PHP runtime"_s,
                          u"zip runtime 110 Enabled by the PHP runtime"_s,
                          u"bcmath runtime 110 Enabled by the PHP runtime"_s,
                          u"pdo_mysql runtime 110 Enabled by the PHP runtime"_s}));
    // The distribution's own rows cannot be switched.
    QVERIFY(Waiting::succeeds(manager.setEnabled(false, u"gd"_s, php82)));
    // The call ended normally, yet no managed ini was created: a row that is not mutable is turned
    // down before anything is written.
    QVERIFY(!QFileInfo::exists(manager.managedIniPath(php82)));

    // A version without php runs nothing.
    QVERIFY(Waiting::succeeds(manager.load(PhpVersion(8, 4))));
    // The failed load also ended without an exception. Its outcome is found in lastError and in
    // rows that all say missing.
    QCOMPARE(manager.lastError(),
             u"PHP 8.4 is not installed, so its extensions cannot be inspected."_s);
    for (const PhpExtensionInfo &info : manager.extensions()) {
        QCOMPARE(info.source, PhpExtensionSource::missing);
        QCOMPARE(info.detail, u"PHP 8.4 is not installed"_s);
    }
}

// Starts a slow load and then one that needs no process. The later request must decide the final
// state, whichever of the two finishes last.
void TstPhpExtensions::lastLoadWins()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    SitesFixture f;
    PhpExtensionManager manager(f.binary, f.fpm, f.presenter);
    QSignalSpy loading(&manager, &PhpExtensionManager::isLoadingChanged);
    // A QCoro task starts running when it is called and returns at its first suspension, so this
    // load is already under way when the next line begins the second.
    QCoro::Task<void> first = manager.load(php82);
    QCoro::Task<void> second = manager.load(PhpVersion(8, 4));
    QVERIFY(Waiting::succeeds(std::move(second)));
    // The first load may still be waiting for PHP here; it no longer counts as loading once a
    // newer one has replaced it.
    QVERIFY(!manager.isLoading());
    // The older task is still run to its end, so that a late result has its chance to overwrite
    // the rows before they are checked.
    QVERIFY(Waiting::succeeds(std::move(first)));
    QCOMPARE(manager.activeVersion(), PhpVersion(8, 4));
    QCOMPARE(manager.extensions().constFirst().detail, u"PHP 8.4 is not installed"_s);
    // One change to loading and one back. Two loads that each announced themselves would give
    // four.
    QCOMPARE(loading.count(), 2);
}

void TstPhpExtensions::switchesThroughTheManagedIni()
{
    if (!havePhp())
        QSKIP("php8.2, php-fpm8.2 or nginx is not installed");
    SitesFixture f;
    OwnPhp php(f);
    AppConfig config = f.config();
    // The ports must be in the configuration before nginx's main file is written from it, and free
    // ones keep the test clear of a server already running on the machine.
    config.nginxPort = TestPorts::freePort();
    config.nginxSslPort = TestPorts::freePort();
    f.setConfig(config);
    f.defaults.setValue(u"hasCompletedOnboarding"_s, true);
    const QString site = f.makeFolder(f.sitePath(u"ext"_s));
    QVERIFY(TestFiles::write(site + u"/.calvora/php-version"_s, "8.2"));
    // The page reports what the pool itself has loaded, which shows that a switch reached the
    // running PHP and not just the ini file.
    QVERIFY(TestFiles::write(site + u"/index.php"_s,
                             "<?php echo extension_loaded('gd') ? 'gd on' : 'gd off';"));
    f.nginx.writeMainConfig();
    QVERIFY(Waiting::succeeds(f.nginx.start()));
    f.start(true);
    // Fetches the site through nginx. `--resolve` maps the name to the loopback address without
    // DNS and `--noproxy` ignores proxy settings. When there is no body, curl's error text is
    // returned, so a failed comparison shows the reason.
    const auto page = [&] {
        const QString port = QString::number(f.nginx.httpListenPort());
        const ProcessResult result = ProcessRunner::run(
            u"/usr/bin/curl"_s,
            {u"-sS"_s, u"--noproxy"_s, u"*"_s, u"--resolve"_s,
             u"ext.test:"_s + port + u":127.0.0.1"_s, u"http://ext.test:"_s + port + u'/'},
            {}, {}, 20);
        return result.stdOut.isEmpty() ? result.stdErr : result.stdOut;
    };
    // Polls for up to 30 seconds while events keep running, as a restarted pool may not answer at
    // the first request.
    const auto serves = [&](const QString &expected) {
        return QTest::qWaitFor([&] { return page() == expected; }, 30000);
    };

    PhpExtensionManager manager(f.binary, f.fpm, f.presenter);
    QVERIFY(Waiting::succeeds(manager.load(php82)));
    QCOMPARE(manager.lastError(), std::nullopt);
    // With the empty scan folder none of these is loaded by the runtime, so each is offered as
    // installed and may be switched.
    for (const QString &name : {u"gd"_s, u"zip"_s, u"bcmath"_s, u"opcache"_s}) {
        QCOMPARE(row(manager, name)->detail, u"Installed and available"_s);
        QVERIFY(row(manager, name)->isMutable);
    }
    const QString ini = manager.managedIniPath(php82);
    QVERIFY(ini.startsWith(f.app.store().phpConfigDir() + u"/8.2/conf.d/"_s));

    // redis cannot load alone here: the new file goes again, the pool is left as it was.
    const QProcess *poolBefore = f.fpm.trackedProcess(php82, false);
    const auto lastToast = [&f] {
        return f.presenter.activeToasts().constLast();
    };
    // A failed switch ends its task normally as well; the toast is what tells the user.
    QVERIFY(Waiting::succeeds(manager.setEnabled(true, u"redis"_s, php82)));
    QCOMPARE(lastToast().title, u"PHP Extension Update Failed"_s);
    QCOMPARE(lastToast().message, u"PHP did not apply the requested extension state."_s);
    QVERIFY(!QFileInfo::exists(ini));
    QCOMPARE(f.fpm.trackedProcess(php82, false), poolBefore);
    // The reload after the failure shows what PHP really has.
    QCOMPARE(manager.lastError(), std::nullopt);
    // The row falls back to available: the library is on disk but not loaded.
    QCOMPARE(row(manager, u"redis"_s)->source, PhpExtensionSource::available);
    QVERIFY(manager.updatingNames().isEmpty());

    QVERIFY2(serves(u"gd off"_s), qPrintable(page()));
    QVERIFY(Waiting::succeeds(manager.setEnabled(true, u"gd"_s, php82)));
    QCOMPARE(manager.lastError(), std::nullopt);
    QCOMPARE(TestFiles::read(ini), "extension=gd.so\n");
    QCOMPARE(row(manager, u"gd"_s)->detail, u"Managed by Calvora"_s);
    QCOMPARE(lastToast().message, u"gd is now enabled for PHP 8.2."_s);
    QVERIFY2(serves(u"gd on"_s), qPrintable(page()));

    QVERIFY(Waiting::succeeds(manager.setEnabled(false, u"gd"_s, php82)));
    // Turning gd off leaves a commented line instead of an empty file, and the opcache line is
    // then added after it.
    QCOMPARE(TestFiles::read(ini), "; extension=gd.so\n");
    QVERIFY(Waiting::succeeds(manager.setEnabled(true, u"opcache"_s, php82)));
    QCOMPARE(TestFiles::read(ini), "; extension=gd.so\nzend_extension=opcache.so\n");
    QVERIFY(serves(u"gd off"_s));

    // pdo_mysql cannot load without pdo: the earlier bytes come back exactly.
    const QByteArray before = TestFiles::read(ini);
    // This time an ini file already exists, so undoing the change means restoring its content,
    // where the redis case above had to delete the file.
    QVERIFY(Waiting::succeeds(manager.setEnabled(true, u"pdo_mysql"_s, php82)));
    QCOMPARE(lastToast().message, u"PHP did not apply the requested extension state."_s);
    QCOMPARE(TestFiles::read(ini), before);

    // A pool that does not start: the file goes back and the pool runs again with it.
    QVERIFY(TestFiles::write(php.failFile, ""));
    QVERIFY(Waiting::succeeds(manager.setEnabled(true, u"gd"_s, php82)));
    QCOMPARE(lastToast().title, u"PHP Extension Update Failed"_s);
    // The script's error output has to reach the user's message, not merely the fact that the
    // start failed.
    QVERIFY2(lastToast().message.contains(u"pool refused to start"_s),
             qPrintable(lastToast().message));
    QCOMPARE(TestFiles::read(ini), before);
    // The fail file still exists at this point. The pool can run only because the restored ini no
    // longer has an active gd line.
    QVERIFY(!f.fpm.isStopped(php82));
    QVERIFY(serves(u"gd off"_s));
    QFile::remove(php.failFile);

    // Two switches at once run one after the other: the failed one's rollback does not undo
    // the other's change.
    QCoro::Task<void> failing = manager.setEnabled(true, u"redis"_s, php82);
    QCoro::Task<void> working = manager.setEnabled(true, u"zip"_s, php82);
    // The switch that waits is listed as updating too, not only the one at work.
    QCOMPARE(manager.updatingNames(), QSet<QString>({u"redis"_s, u"zip"_s}));
    QVERIFY(Waiting::succeeds(std::move(failing)));
    QVERIFY(Waiting::succeeds(std::move(working)));
    // The result is the earlier text plus zip alone. Had the second switch started from the text
    // holding redis, or the first restored its copy afterwards, this would differ.
    QCOMPARE(TestFiles::read(ini), before + "extension=zip.so\n");
    QCOMPARE(row(manager, u"zip"_s)->source, PhpExtensionSource::calvora);
    QVERIFY(manager.updatingNames().isEmpty());
}

void TstPhpExtensions::aWaitingSwitchHearsTwoChangesInOnePassOnce()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    SitesFixture f;
    OwnPhp php(f);
    PhpExtensionManager manager(f.binary, f.fpm, f.presenter);
    QVERIFY(Waiting::succeeds(manager.load(php82)));
    // The running switch's end is announced, and the switching names change once more in the
    // same pass, before the switch that waits for it has heard of either.
    bool another = true;
    connect(&manager, &PhpExtensionManager::updatingNamesChanged, &manager, [&manager, &another] {
        // The order of the conditions matters: while redis is still listed, the flag is not
        // touched. When redis leaves, the exchange yields true once and emits again; the nested
        // call gets false, which ends the recursion.
        if (!manager.updatingNames().contains(u"redis"_s) && std::exchange(another, false))
            Q_EMIT manager.updatingNamesChanged();
    });
    // Neither loads alone here: each switch ends after PHP has been asked, with the pool untouched.
    QCoro::Task<void> first = manager.setEnabled(true, u"redis"_s, php82);
    // Called while redis is being switched, so this one has to wait for its turn.
    QCoro::Task<void> second = manager.setEnabled(true, u"pdo_mysql"_s, php82);
    QVERIFY(Waiting::succeeds(std::move(first)));
    // Confirms that the extra announcement really took place; without it the rest would pass
    // without testing the double signal.
    QVERIFY(!another);
    // The first announcement starts the waiting switch; the second's delivery finds nothing
    // waiting while that switch asks PHP.
    QVERIFY(Waiting::succeeds(std::move(second)));
    QVERIFY(manager.updatingNames().isEmpty());
    // Both attempts failed and there was no file beforehand, so none may be left.
    QVERIFY(!QFileInfo::exists(manager.managedIniPath(php82)));
}

void TstPhpExtensions::aWaitingSwitchEndsWithItsManager()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    SitesFixture f;
    OwnPhp php(f);
    // Held by pointer so that the test can destroy the manager while tasks are outstanding.
    auto manager = std::make_unique<PhpExtensionManager>(f.binary, f.fpm, f.presenter);
    QVERIFY(Waiting::succeeds(manager->load(php82)));
    QCoro::Task<void> first = manager->setEnabled(true, u"redis"_s, php82);
    QCoro::Task<void> second = manager->setEnabled(true, u"pdo_mysql"_s, php82);
    // At this moment the first switch is under way and the second is queued behind it. No later
    // signal can come from the manager, so the queued one must be released by the destruction
    // itself.
    manager.reset();
    // The waiting task is checked first, so that its end cannot depend on the test having waited
    // for the other.
    QVERIFY(Waiting::ends(std::move(second)));
    QVERIFY(Waiting::ends(std::move(first)));
}

// Runs the tests under a QCoreApplication: the coroutines and processes need an event loop, but no
// display.
QTEST_GUILESS_MAIN(TstPhpExtensions)
#include "tst_phpextensions.moc"
