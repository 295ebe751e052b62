// SPDX-License-Identifier: GPL-3.0-or-later
// Where a missing Xdebug comes from: the distribution's package for the distribution's PHP (here
// a PHP under a temporary prefix, and a package manager stand-in that places the file), a pinned
// bottle from a registry (here on loopback, its blob a tar.gz of the distribution's xdebug.so),
// else PECL (here a stand-in that places the file).
#include "debugging/xdebugmanager.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/processrunner.h"
#include "fixtureserver.h"
#include "platform/userdefaults.h"
#include "provisioning/bottleinstaller.h"
#include "missingtools.h"
#include "testenvironment.h"
#include "webstack/phpfpmmanager.h"
#include "waiting.h"

#include <QDir>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

const QString debianXdebug = u"/usr/lib/php/20220829/xdebug.so"_s;

std::pair<std::optional<QString>, QString> install(XdebugManager &manager,
                                                   const XdebugDiscoveryContext &context)
{
    std::pair<std::optional<QString>, QString> result;
    // The coroutine reaches its captures through this lambda, also after it was suspended, so the
    // lambda is a named local that lives until the wait is over. The result is written by
    // reference because the wait itself hands nothing back here.
    auto wrapper = [&]() -> QCoro::Task<> {
        result = co_await manager.installExtension(context);
    };
    Waiting::awaited(wrapper());
    return result;
}

} // namespace

// Each test leaves open just the route it is about and lets the others fail for want of a package,
// a pin or tools, so the path returned tells which route delivered. init() gives every test fresh
// managers, an empty registry and a php without Xdebug; only the bottle's bytes are shared.
// install() runs the manager's coroutine to its end, and cleanup() checks after each test that no
// temporary files stayed behind.
class TstXdebugInstall : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void packageForTheDistributionsPhp_data();
    void packageForTheDistributionsPhp();
    void bottleFromTheRegistry();
    void failedBottleFallsThroughToPecl_data();
    void failedBottleFallsThroughToPecl();

private:
    QStringList leftovers() const;

    QByteArray m_blob;
    // Kept in the order of construction: the managers below are built on the ones above them.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<BinaryManager> m_binary;
    std::unique_ptr<UserDefaults> m_defaults;
    std::unique_ptr<PhpFpmManager> m_fpm;
    std::unique_ptr<XdebugManager> m_xdebug;
    std::unique_ptr<FixtureServer> m_registry;
    XdebugDiscoveryContext m_context;
};

void TstXdebugInstall::initTestCase()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s) || !QFile::exists(debianXdebug))
        SKIP_OR_FAIL_MISSING_TOOL("php8.2 or php8.2-xdebug is not installed");
    // Goes away with this method; the bottle lives on as bytes in m_blob.
    QTemporaryDir folder;
    // The layout of a bottle: name, version, then lib/xdebug.so. The tar call starts at the name,
    // so no temporary path gets into the archive.
    QVERIFY(QDir().mkpath(folder.filePath(u"xdebug/3.2.0/lib"_s)));
    QVERIFY(QFile::copy(debianXdebug, folder.filePath(u"xdebug/3.2.0/lib/xdebug.so"_s)));
    const QString archive = folder.filePath(u"bottle.tar.gz"_s);
    QCOMPARE(ProcessRunner::run(u"/usr/bin/tar"_s,
                                {u"-czf"_s, archive, u"-C"_s, folder.path(), u"xdebug"_s})
                 .exitCode,
             0);
    m_blob = TestFiles::read(archive);
}

void TstXdebugInstall::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_binary = std::make_unique<BinaryManager>(m_app->store());
    m_defaults = std::make_unique<UserDefaults>(m_app->path(u"defaults.ini"_s));
    m_fpm = std::make_unique<PhpFpmManager>(m_app->store(), *m_binary);
    m_xdebug = std::make_unique<XdebugManager>(*m_defaults, *m_fpm);
    m_registry = std::make_unique<FixtureServer>();
    QVERIFY(m_registry->start());
    // Registry and owner make up the start of the blob address: the server's root and
    // "calvora-test" lead to /v2/calvora-test/extensions/xdebug/8.2/blobs/sha256: followed by the
    // digest.
    m_defaults->setValue(XdebugManager::bottleRegistryStorageKey,
                         m_registry->url(u"/"_s).toString());
    m_defaults->setValue(XdebugManager::bottleOwnerStorageKey, u"calvora-test"_s);

    // A php that finds no extension of its own: its extension folder is empty.
    const QString tools = m_app->path(u"tools"_s);
    const QString php = tools + u"/php"_s;
    QVERIFY(TestFiles::write(php,
                             "#!/bin/sh\nexec /usr/bin/php8.2 -d extension_dir=/nonexistent "
                             "\"$@\"\n"));
    QVERIFY(QFile::setPermissions(php, TestFiles::mode0755));
    // The version, its php, and the two folders an install may write to. The folder of this php
    // matters too, as the PECL test puts its tools beside it.
    m_context = {u"8.2"_s, php, m_app->store().binaryDir(), m_app->store().configDir()};
    // Nothing may be found at the start, or a later find would prove nothing about the install.
    QVERIFY(!XdebugManager::discoverExtension(m_context));
}

void TstXdebugInstall::cleanup()
{
    QVERIFY(leftovers().isEmpty());
    // The Xdebug manager was built on the PHP-FPM manager, so it goes first.
    m_xdebug.reset();
    m_fpm.reset();
}

QStringList TstXdebugInstall::leftovers() const
{
    return QDir(QDir::tempPath())
        .entryList({u"xdebug-extract-*"_s, u"xdebug-bottle-*"_s}, QDir::AllEntries | QDir::Hidden);
}

void TstXdebugInstall::packageForTheDistributionsPhp_data()
{
    // The first two columns set the scene, the third is the outcome. In the last row the package
    // would deliver, but the php lies outside the route's prefix, so the package manager must not
    // even be called.
    QTest::addColumn<bool>("underPrefix");
    QTest::addColumn<bool>("packagePlacesXdebug");
    QTest::addColumn<bool>("installed");
    QTest::newRow("the package installs it") << true << true << true;
    // A dismissed password prompt: the route ends without an extension.
    QTest::newRow("the install is refused") << true << false << false;
    QTest::newRow("a PHP of another prefix") << false << true << false;
}

void TstXdebugInstall::packageForTheDistributionsPhp()
{
    QFETCH(bool, underPrefix);
    QFETCH(bool, packagePlacesXdebug);
    QFETCH(bool, installed);

    // The distribution's PHP under a prefix of its own, its extension folder still empty.
    const QString prefix = m_app->path(u"usr"_s);
    const QString extensions = prefix + u"/lib/php/20220829"_s;
    QVERIFY(QDir().mkpath(extensions));
    const QString php = prefix + u"/bin/php8.2"_s;
    QVERIFY(TestFiles::write(
        php,
        u"#!/bin/sh\nexec /usr/bin/php8.2 -d extension_dir=%1 \"$@\"\n"_s.arg(extensions)
            .toUtf8()));
    QVERIFY(QFile::setPermissions(php, TestFiles::mode0755));
    // The package manager: notes how it was called and, unless refused, installs the package.
    const QString calls = m_app->path(u"package-calls"_s);
    const QString manager = m_app->path(u"package-manager"_s);
    // The call is logged before the outcome is decided, so a refused install leaves its line too.
    // Both values go in with one arg() call, which keeps a percent sign in a path from being taken
    // for a place marker.
    QVERIFY(TestFiles::write(
        manager,
        u"#!/bin/sh\necho \"$DEBIAN_FRONTEND $*\" >>'%1'\n%2"_s
            .arg(calls,
                 packagePlacesXdebug ? u"cp '%1' '%2/xdebug.so'\n"_s.arg(debianXdebug, extensions)
                                     : u"exit 126\n"_s)
            .toUtf8()));
    QVERIFY(QFile::setPermissions(manager, TestFiles::mode0755));
    // The package name is a pattern: with 8.2 it becomes php8.2-xdebug and follows the command's
    // own arguments, which gives the logged line "noninteractive install -y php8.2-xdebug". The
    // last argument is the prefix whose php the route serves.
    m_xdebug->setPackageRoute({manager, u"install"_s, u"-y"_s}, u"php%1-xdebug"_s, prefix);

    XdebugDiscoveryContext context = m_context;
    if (underPrefix)
        context.phpPath = php;
    QVERIFY(!XdebugManager::discoverExtension(context));
    const auto [path, message] = install(*m_xdebug, context);
    // The whole log is compared, so one line also means one call.
    QCOMPARE(TestFiles::read(calls),
             underPrefix ? QByteArray("noninteractive install -y php8.2-xdebug\n") : QByteArray());
    if (installed) {
        // The extension is used where the package put it and is not copied to the application's
        // own folders.
        QCOMPARE(path.value_or(QString()), extensions + u"/xdebug.so"_s);
        QCOMPARE(message, u"Xdebug installed successfully."_s);
    } else {
        QVERIFY(!path);
        // Neither a bottle nor PECL's tools are there: the install ends as without the route.
        QCOMPARE(message,
                 u"Xdebug could not be downloaded for PHP 8.2. Please verify your internet "
                 "connection and retry."_s);
    }
}

void TstXdebugInstall::bottleFromTheRegistry()
{
    const QString digest = TestFiles::sha256Hex(m_blob);
    // Letter case does not matter in the pinned digest.
    m_xdebug->setPinnedBottles(
        {{u"8.2"_s, {{Bottle::systemTag(), {digest.toUpper(), u"3.2.0"_s}}}}});
    // The address repeats the pin in its upper-case spelling, while the digest of the download may
    // be spelled differently: the two have to be compared regardless of case.
    const QString blobPath
        = u"/v2/calvora-test/extensions/xdebug/8.2/blobs/sha256:"_s + digest.toUpper();
    m_registry->serve(u"/token"_s, R"({"token":"t0k"})");
    m_registry->serve(blobPath, m_blob);

    const auto [path, message] = install(*m_xdebug, m_context);
    const QString first = m_context.binaryDirectory + u"/php8.2/lib/xdebug.so"_s;
    QCOMPARE(path.value_or(QString()), first);
    QCOMPARE(message, u"Xdebug installed successfully."_s);
    QCOMPARE(TestFiles::mode(first), TestFiles::mode0755);
    // The token handed out at /token has to come back as the bearer of the blob request.
    QVERIFY(
        m_registry->requestHeaders(blobPath).constFirst().contains("Authorization: Bearer t0k"));
    // Found again at its place afterwards.
    QCOMPARE(XdebugManager::discoverExtension(m_context).value_or(QString()), first);
}

void TstXdebugInstall::failedBottleFallsThroughToPecl_data()
{
    // Each row breaks one step of the download and leaves the others intact, so every step is
    // shown to end in the same fallback.
    QTest::addColumn<QString>("failure");
    QTest::newRow("digest differs") << u"digest"_s;
    QTest::newRow("no token") << u"token"_s;
    QTest::newRow("blob missing") << u"404"_s;
    QTest::newRow("no xdebug.so inside") << u"empty"_s;
}

void TstXdebugInstall::failedBottleFallsThroughToPecl()
{
    QFETCH(QString, failure);
    QByteArray blob = m_blob;
    // A proper archive without the extension. Its digest is taken afterwards from these bytes, so
    // it passes the digest check and fails only when xdebug.so is looked for.
    if (failure == u"empty") {
        QTemporaryDir folder;
        QVERIFY(TestFiles::write(folder.filePath(u"x/README"_s), "nothing"));
        const QString archive = folder.filePath(u"b.tar.gz"_s);
        ProcessRunner::run(u"/usr/bin/tar"_s, {u"-czf"_s, archive, u"-C"_s, folder.path(), u"x"_s});
        blob = TestFiles::read(archive);
    }
    const QString digest = TestFiles::sha256Hex(blob);
    // For the "digest" row the blob is served under the wrong pin's address, so the download
    // itself works and only the comparison fails.
    const QString pinned = failure == u"digest" ? QString(64, u'a') : digest;
    m_xdebug->setPinnedBottles({{u"8.2"_s, {{Bottle::systemTag(), {pinned, u"3.2.0"_s}}}}});
    if (failure != u"token")
        m_registry->serve(u"/token"_s, R"({"token":"t0k"})");
    if (failure != u"404")
        m_registry->serve(u"/v2/calvora-test/extensions/xdebug/8.2/blobs/sha256:"_s + pinned, blob);

    // Without PECL's tools the install ends here.
    auto [path, message] = install(*m_xdebug, m_context);
    QVERIFY(!path);
    QCOMPARE(message,
             u"Xdebug could not be downloaded for PHP 8.2. Please verify your internet "
             "connection and retry."_s);
    // A rejected bottle must leave nothing where a later discovery would look.
    QVERIFY(!QFileInfo::exists(m_context.binaryDirectory + u"/php8.2/lib/xdebug.so"_s));

    // pecl fails, but leaves a loadable extension: that counts.
    const QString tools = QFileInfo(m_context.phpPath).absolutePath();
    const QString place = m_context.configDirectory + u"/php/extensions/xdebug-8.2.so"_s;
    // The script makes the folder, copies the extension to its place and still exits with 1: what
    // decides is whether an extension can be found afterwards, not pecl's exit code.
    QVERIFY(TestFiles::write(tools + u"/pecl"_s,
                             u"#!/bin/sh\nmkdir -p '%1'\ncp '%2' '%3'\necho 'already built' >&2\n"
                             "exit 1\n"_s.arg(QFileInfo(place).absolutePath(), debianXdebug, place)
                                 .toUtf8()));
    QVERIFY(TestFiles::write(tools + u"/phpize"_s, "#!/bin/sh\n"));
    QVERIFY(TestFiles::write(tools + u"/php-config"_s, "#!/bin/sh\necho\n"));
    for (const QString &tool : {u"pecl"_s, u"phpize"_s, u"php-config"_s})
        QVERIFY(QFile::setPermissions(tools + u'/' + tool, TestFiles::mode0755));
    // The registry is set up as before, so this run meets the same failing bottle first and
    // reaches PECL only after it.
    std::tie(path, message) = install(*m_xdebug, m_context);
    QCOMPARE(path.value_or(QString()), place);
    QCOMPARE(message, u"Xdebug installed successfully."_s);

    // A pecl run that leaves nothing reports its own words.
    QVERIFY(QFile::remove(place));
    QVERIFY(
        TestFiles::write(tools + u"/pecl"_s, "#!/bin/sh\necho 'ERROR: no network' >&2\nexit 1\n"));
    std::tie(path, message) = install(*m_xdebug, m_context);
    QVERIFY(!path);
    QCOMPARE(message, u"Xdebug installation failed for PHP 8.2. ERROR: no network"_s);

    // Also after megabytes of build output: its words come last.
    QVERIFY(TestFiles::write(tools + u"/pecl"_s,
                             "#!/bin/sh\nyes compiling | head -c 3145730 >&2\n"
                             "echo 'ERROR: no network' >&2\nexit 1\n"));
    std::tie(path, message) = install(*m_xdebug, m_context);
    QVERIFY(!path);
    QVERIFY2(message.endsWith(u"compiling compiling ERROR: no network"_s), qPrintable(message));
}

// The coroutines and the loopback registry need an event loop but no display.
QTEST_GUILESS_MAIN(TstXdebugInstall)
#include "tst_xdebuginstall.moc"
