// SPDX-License-Identifier: GPL-3.0-or-later
#include "missingtools.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/defaultphpversion.h"
#include "support/phpversiontesting.h"
#include "support/testenvironment.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks where BinaryManager looks for the programs of the stack and which candidate wins: the
// app's own folder first, then Homebrew, then the distribution's paths. Most tests build a fake
// system root in a temporary folder, put small script files there with touch() and ask again after
// each one, so every added file shows its effect on the lookup. Others cover the versions taken
// from the settings and the choice of an installed default. The last test leaves the fake root out
// and looks at the real machine.
void touch(const QString &path, bool executable = true)
{
    QVERIFY(TestFiles::write(path, "#!/bin/sh\n"));
    QFile::Permissions mode = QFile::ReadOwner | QFile::WriteOwner;
    if (executable)
        mode |= QFile::ExeOwner;
    QVERIFY(QFile::setPermissions(path, mode));
}

} // namespace

class TstBinaryManager : public QObject
{
    Q_OBJECT

private:
    // A fake system root with Homebrew on Linux and distribution paths.
    struct Fixture
    {
        TempAppSupport env;
        QTemporaryDir root;
        // Must stay below env and root: members are initialised in the order they are declared,
        // and the manager is built from both.
        BinaryManager manager {env.store(), root.path()};

        QString bin(const QString &name) const { return manager.binDir() + u'/' + name; }
        QString sys(const QString &path) const { return root.path() + path; }
        QString brew(const QString &path) const
        {
            // The prefix ends in a slash, so callers pass a path without a leading one, unlike
            // sys().
            return root.path() + u"/home/linuxbrew/.linuxbrew/"_qs + path;
        }
    };

private Q_SLOTS:
    // Files are added from the weakest candidate to the strongest, so each step must change the
    // answer while the earlier files are still there.
    void nginxPrefersOwnThenHomebrewThenDistribution()
    {
        Fixture f;
        // With no candidate present the answer is still a path, the distribution's, so a caller
        // has to check that the file exists.
        QCOMPARE(f.manager.nginxPath(), f.sys(u"/usr/sbin/nginx"_qs)); // though missing
        touch(f.sys(u"/usr/sbin/nginx"_qs));
        QCOMPARE(f.manager.nginxPath(), f.sys(u"/usr/sbin/nginx"_qs));
        touch(f.brew(u"bin/nginx"_qs));
        QCOMPARE(f.manager.nginxPath(), f.brew(u"bin/nginx"_qs));
        touch(f.bin(u"nginx"_qs), false); // not executable, still ours
        QCOMPARE(f.manager.nginxPath(), f.bin(u"nginx"_qs));
    }

    void dnsmasqAndCloudflared()
    {
        Fixture f;
        QCOMPARE(f.manager.dnsmasqPath(), f.sys(u"/usr/sbin/dnsmasq"_qs));
        touch(f.brew(u"sbin/dnsmasq"_qs));
        QCOMPARE(f.manager.dnsmasqPath(), f.brew(u"sbin/dnsmasq"_qs));

        // cloudflared has a separate check for being installed, which turns true as soon as one of
        // its paths holds the program.
        QVERIFY(!f.manager.isCloudflaredInstalled());
        touch(f.sys(u"/usr/local/bin/cloudflared"_qs));
        QVERIFY(f.manager.isCloudflaredInstalled());
        QCOMPARE(f.manager.cloudflaredPath(), f.sys(u"/usr/local/bin/cloudflared"_qs));
    }

    void phpLookup()
    {
        Fixture f;
        // An own folder without the program falls through to the next candidates.
        QVERIFY(QDir().mkpath(f.bin(u"php8.4"_qs)));
        // The install directory is found as soon as the folder exists, while phpBinaryPath wants
        // the program inside it. The two can therefore disagree, as they do here.
        QVERIFY(f.manager.phpInstallDirectory(PhpVersion(8, 4)).has_value());
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 4)), f.sys(u"/usr/bin/php8.4"_qs));
        touch(f.sys(u"/usr/bin/php8.4"_qs));
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 4)), f.sys(u"/usr/bin/php8.4"_qs));
        touch(f.bin(u"php8.4/bin/php"_qs));
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 4)), f.bin(u"php8.4/bin/php"_qs));

        // Homebrew keeps each PHP version in a folder of its own under opt, with the version in
        // the folder's name and not in the program's.
        touch(f.brew(u"opt/php@8.2/sbin/php-fpm"_qs));
        QCOMPARE(f.manager.phpFpmPath(PhpVersion(8, 2)), f.brew(u"opt/php@8.2/sbin/php-fpm"_qs));
        QCOMPARE(f.manager.phpFpmPath(PhpVersion(8, 3)), f.sys(u"/usr/sbin/php-fpm8.3"_qs));
    }

    // Fedora's one PHP is /usr/bin/php and /usr/sbin/php-fpm: it serves its own version only,
    // and a versioned program still wins.
    void unversionedSystemPhp()
    {
        Fixture f;
        // The script has to print a version, because the path /usr/bin/php does not tell which PHP
        // it is. It also needs the executable bit to be run.
        QVERIFY(TestFiles::write(f.sys(u"/usr/bin/php"_qs), "#!/bin/sh\nprintf 8.3\n"));
        QVERIFY(QFile::setPermissions(f.sys(u"/usr/bin/php"_qs), TestFiles::mode0755));
        touch(f.sys(u"/usr/sbin/php-fpm"_qs));
        QCOMPARE(f.manager.unversionedSystemPhpVersion(), std::optional(PhpVersion(8, 3)));
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 3)), f.sys(u"/usr/bin/php"_qs));
        QCOMPARE(f.manager.phpFpmPath(PhpVersion(8, 3)), f.sys(u"/usr/sbin/php-fpm"_qs));
        // The plain php is 8.3, so it must not be offered for 8.4; the answer is the versioned
        // path, though nothing is there.
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 4)),
                 f.sys(u"/usr/bin/php8.4"_qs)); // missing
        QCOMPARE(f.manager.phpFpmPath(PhpVersion(8, 4)), f.sys(u"/usr/sbin/php-fpm8.4"_qs));
        // Now both programs could serve 8.3, and the one with the version in its name is taken.
        touch(f.sys(u"/usr/bin/php8.3"_qs));
        QCOMPARE(f.manager.phpBinaryPath(PhpVersion(8, 3)), f.sys(u"/usr/bin/php8.3"_qs));

        // An upgrade is noticed: the answer is kept only while the program stays the same.
        QVERIFY(TestFiles::write(f.sys(u"/usr/bin/php"_qs), "#!/bin/sh\nprintf '8.4'\n"));
        // The quotes make the new script two bytes longer than the old one, so the files differ in
        // size even if both were written at nearly the same moment.
        QCOMPARE(f.manager.unversionedSystemPhpVersion(), std::optional(PhpVersion(8, 4)));
        // A program that fails gives no version; the 8.4 found before must not be handed out
        // again.
        QVERIFY(TestFiles::write(f.sys(u"/usr/bin/php"_qs), "#!/bin/sh\necho broken; exit 1\n"));
        QCOMPARE(f.manager.unversionedSystemPhpVersion(), std::nullopt);
    }

    void installedPhpVersionsFollowSettings()
    {
        Fixture f;
        // The settings change after the manager was built, so it has to read them from the store
        // when asked.
        AppConfig c = f.env.store().config();
        c.phpVersions = {PhpVersion(8, 1), PhpVersion(8, 2), PhpVersion(8, 3), PhpVersion(8, 3)};
        f.env.store().setConfig(c);
        QVERIFY(f.manager.installedPhpVersions().isEmpty());
        touch(f.brew(u"opt/php@8.3/bin/php"_qs));
        // The result is the settings list with the missing versions taken out: 8.1 and 8.2 go, and
        // 8.3 stays twice because it is listed twice.
        QCOMPARE(f.manager.installedPhpVersions(),
                 (QList<PhpVersion> {PhpVersion(8, 3), PhpVersion(8, 3)}));
    }

    void defaultPhpVersionIsAnInstalledOne_data()
    {
        QTest::addColumn<QByteArray>("settings"); // empty: no settings file yet
        QTest::addColumn<QStringList>("installed");
        QTest::addColumn<PhpVersion>("expected");
        QTest::addColumn<QString>("message"); // empty: nothing adopted

        // The first place is for the default that is missing, the second for the version that
        // takes over.
        const QString adopted = u"PHP %1 is not installed; PHP %2 becomes the default version."_qs;
        // With no settings file the default is 8.3, which is why the message names it as missing.
        QTest::newRow("first launch, only 8.2")
            << QByteArray() << QStringList {u"8.2"_qs} << PhpVersion(8, 2)
            << adopted.arg(u"8.3"_qs, u"8.2"_qs);
        QTest::newRow("settings without the key, only 8.2")
            << QByteArray(R"({"tld":"test","webroot":"~/Sites"})") << QStringList {u"8.2"_qs}
            << PhpVersion(8, 2) << adopted.arg(u"8.3"_qs, u"8.2"_qs);
        QTest::newRow("default removed since, only 8.2")
            << QByteArray(R"({"defaultPhpVersion":"8.4","phpVersions":["8.2","8.4"]})")
            << QStringList {u"8.2"_qs} << PhpVersion(8, 2) << adopted.arg(u"8.4"_qs, u"8.2"_qs);
        // The highest version is adopted, not the first or last in the list: of 8.1, 8.3 and 8.2
        // it is 8.3.
        QTest::newRow("newest installed wins")
            << QByteArray(R"({"defaultPhpVersion":"8.5"})")
            << QStringList {u"8.1"_qs, u"8.3"_qs, u"8.2"_qs} << PhpVersion(8, 3)
            << adopted.arg(u"8.5"_qs, u"8.3"_qs);
        // An installed default is left alone even though the newer 8.4 is there too.
        QTest::newRow("default installed")
            << QByteArray(R"({"defaultPhpVersion":"8.2"})") << QStringList {u"8.2"_qs, u"8.4"_qs}
            << PhpVersion(8, 2) << QString();
        // With nothing to change to, the default stays at 8.4 and no message is given.
        QTest::newRow("nothing installed") << QByteArray(R"({"defaultPhpVersion":"8.4"})")
                                           << QStringList() << PhpVersion(8, 4) << QString();
    }

    void defaultPhpVersionIsAnInstalledOne()
    {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, installed);
        QFETCH(PhpVersion, expected);
        QFETCH(QString, message);
        TempAppSupport env;
        // The file is written before env.store() is first called, so that the store starts from
        // these settings.
        if (!settings.isEmpty())
            QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_qs), settings));
        QTemporaryDir root;
        // The command-line program alone makes a version count as installed, for example
        // /usr/bin/php8.2 for 8.2.
        for (const QString &version : std::as_const(installed))
            touch(root.path() + u"/usr/bin/php"_qs + version);

        BinaryManager manager(env.store(), root.path());
        QCOMPARE(DefaultPhpVersion::adoptInstalled(env.store(), manager).value_or(QString()),
                 message);
        QCOMPARE(env.store().config().defaultPhpVersion, expected);
        // The next launch reads what was adopted, and finds nothing more to say.
        env.reload();
        QCOMPARE(env.store().config().defaultPhpVersion, expected);
        // After the reload a new manager is built on the current store; the one above was given
        // the store from before.
        QVERIFY(!DefaultPhpVersion::adoptInstalled(env.store(),
                                                   BinaryManager(env.store(), root.path())));
    }

    void composerPrefersThePhar()
    {
        Fixture f;
        touch(f.bin(u"composer"_qs));
        QCOMPARE(f.manager.composerPath(), std::optional<QString>(f.bin(u"composer"_qs)));
        // The phar wins without the executable bit and although a plain composer is there as well.
        touch(f.bin(u"composer.phar"_qs), false);
        QCOMPARE(f.manager.composerPath(), std::optional<QString>(f.bin(u"composer.phar"_qs)));
    }

    void ownBinaryNames()
    {
        Fixture f;
        // An empty name must not match the folder itself.
        QVERIFY(!f.manager.hasOwnBinary(QString()));
        touch(f.bin(u"typesense-server"_qs), false);
        QVERIFY(f.manager.hasOwnBinary(u"typesense-server"_qs));
        // Only a bare file name is accepted; one with a path in it is refused.
        QVERIFY(!f.manager.hasOwnBinary(u"../bin/typesense-server"_qs));
    }

    void mimeTypes()
    {
        Fixture f;
        // As with the programs, the distribution's path is the answer even when the file is
        // missing.
        QCOMPARE(f.manager.mimeTypesPath(), f.sys(u"/etc/nginx/mime.types"_qs));
        touch(f.sys(u"/etc/nginx/mime.types"_qs), false);
        QCOMPARE(f.manager.mimeTypesPath(), f.sys(u"/etc/nginx/mime.types"_qs));
        touch(f.bin(u"mime.types"_qs), false);
        QCOMPARE(f.manager.mimeTypesPath(), f.bin(u"mime.types"_qs));
    }

    // On a Debian machine with the stack's packages every program is found.
    void findsTheDistributionPrograms()
    {
        TempAppSupport env;
        // Without a root argument the manager looks at the real system, while the app's own folder
        // is still a temporary one.
        BinaryManager manager(env.store());
        const QStringList paths = {manager.nginxPath(),
                                   manager.dnsmasqPath(),
                                   manager.phpFpmPath(PhpVersion(8, 2)),
                                   manager.phpBinaryPath(PhpVersion(8, 2)),
                                   manager.msmtpPath(),
                                   manager.mimeTypesPath()};
        // The paths are checked for existence first, because the manager also returns paths where
        // nothing is installed.
        for (const QString &path : paths) {
            if (!QFileInfo::exists(path))
                SKIP_OR_FAIL_MISSING_TOOL(qPrintable(path + u" is not installed here"_qs));
        }
        // This holds only where Homebrew has no nginx, since that one would come first.
        QCOMPARE(manager.nginxPath(), u"/usr/sbin/nginx"_qs);
        QCOMPARE(manager.phpFpmPath(PhpVersion(8, 2)), u"/usr/sbin/php-fpm8.2"_qs);
    }
};

QTEST_GUILESS_MAIN(TstBinaryManager)
#include "tst_binarymanager.moc"
