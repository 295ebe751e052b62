// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/configstore.h"
#include "core/filelogger.h"
#include "platform/paths.h"
#include "support/phpversiontesting.h"
#include "support/testenvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

#include <sys/stat.h>

// Runs ConfigStore against throwaway application folders and checks what it loads, repairs, writes
// and leaves alone. The usual path is to create a TempAppSupport, put a settings file below its
// base, ask env.store() for the store, and then compare the record in memory with the bytes on
// disk. Tests about loading write their file before the first env.store() call, because they
// expect its content to be in the record by then. env.reload() plays the part of the next start,
// so a round trip compares the record before and after it. The last tests check how test mode is
// recognised and how its private temporary folder is chosen.
class TstConfigStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void layoutFollowsTheBase()
    {
        TempAppSupport env;
        ConfigStore &store = env.store();
        // The expected paths are spelled out from the base, not built from one another, so a
        // change to one getter cannot hide behind the same change in another.
        const QString root = env.base() + QStringLiteral("/Calvora");
        QCOMPARE(store.appSupportDir(), root);
        QCOMPARE(store.binaryDir(), root + u"/bin"_qs);
        QCOMPARE(store.nginxSitesDir(), root + u"/config/valet/Nginx"_qs);
        QCOMPARE(store.phpConfigDir(), root + u"/config/php"_qs);
        QCOMPARE(store.fpmDir(), root + u"/php-fpm"_qs);
        QCOMPARE(store.dbPath(), root + u"/mail/mail.db"_qs);
        QCOMPARE(store.configPath(), root + u"/config/config.json"_qs);
    }

    void missingFileGivesDefaultsAndWritesNothing()
    {
        TempAppSupport env;
        ConfigStore &store = env.store();
        // A default-constructed AppConfig is the reference for the defaults, so this check follows
        // along when a default changes.
        QVERIFY(store.config() == AppConfig());
        QVERIFY(!store.lastSaveError().has_value());
        QVERIFY(!QFileInfo::exists(store.configPath()));
        // Asking for the configuration is a pure read when there is no file: not even the
        // application folder appears. Folders come into being through ensureDirectories() or a
        // save.
        QVERIFY(!QFileInfo::exists(store.appSupportDir()));
    }

    // One mistake in the file costs only what it touches: the file is kept aside as it was,
    // every readable setting survives, and the settings file reads cleanly from then on.
    void unreadableFileIsKeptAsideAndRecovered_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("defaulted");
        // A strict JSON parser refuses this text as a whole, yet each key in it can still be
        // picked out. No setting is lost, so the list of defaulted keys is expected to be empty
        // although a problem is reported.
        QTest::newRow("trailing comma")
            << QByteArray(R"({"tld":"lab","autoStart":false,"linkedSitePaths":["/srv/a"],})")
            << QStringList();
        // This is valid JSON with one value of the wrong kind: the port is the string "80" where a
        // number is expected. The string is not converted. The key is reported as defaulted and
        // the settings around it are kept.
        QTest::newRow("wrong type")
            << QByteArray(R"({"nginxPort":"80","tld":"lab","autoStart":false,)"
                          R"("linkedSitePaths":["/srv/a"]})")
            << QStringList {u"nginxPort"_qs};
    }

    void unreadableFileIsKeptAsideAndRecovered()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, defaulted);
        TempAppSupport env;
        const QString file = env.path(u"Calvora/config/config.json"_qs);
        QVERIFY(TestFiles::write(file, content));

        ConfigStore &store = env.store();
        QCOMPARE(store.config().tld.text(), u"lab"_qs);
        QVERIFY(!store.config().autoStart);
        QCOMPARE(store.config().linkedSitePaths, QStringList {u"/srv/a"_qs});
        // Holds for both rows for different reasons: the first has no nginxPort key, the second
        // has an unusable one. As the default is 80 too, this line cannot tell a converted string
        // from a default; the comparison of the defaulted list below does that.
        QCOMPARE(store.config().nginxPort, 80);
        QVERIFY(store.loadProblem().has_value());
        QCOMPARE(store.loadProblem()->defaulted, defaulted);

        // The copy's name ends in a part the test does not know, so it is found by pattern.
        // Exactly one match is expected for one failed load.
        const QStringList copies = QDir(env.path(u"Calvora/config"_qs))
                                       .entryList({u"config.json.corrupt-*"_qs}, QDir::Files);
        QCOMPARE(copies.size(), 1);
        const QString copy = env.path(u"Calvora/config/"_qs + copies.constFirst());
        // Compared byte for byte: the copy has to hold the text as the user left it, including the
        // mistake, and not a cleaned-up form of it.
        QCOMPARE(TestFiles::read(copy), content);
        QCOMPARE(TestFiles::mode(copy), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(store.loadProblem()->keptAs, copy);
        const QString message = store.loadProblemMessage();
        QVERIFY2(message.contains(copy), qPrintable(message));
        for (const QString &key : defaulted)
            QVERIFY2(message.contains(key), qPrintable(message));

        // The recovered record replaced the file: the next start reads it without a word.
        const std::optional<AppConfig> rewritten = AppConfig::fromJsonBytes(TestFiles::read(file));
        QVERIFY(rewritten.has_value());
        QVERIFY(*rewritten == store.config());
        // Taken by value because the reload comes next. After it the checks ask env.store() again
        // instead of using the earlier reference.
        const AppConfig recovered = store.config();
        env.reload();
        QVERIFY(!env.store().loadProblem().has_value());
        QVERIFY(env.store().config() == recovered);
        // Still the one copy from the first load. A second one would mean that the rewritten file
        // was again taken for a damaged one.
        QCOMPARE(QDir(env.path(u"Calvora/config"_qs))
                     .entryList({u"config.json.corrupt-*"_qs}, QDir::Files)
                     .size(),
                 1);
    }

    // A local domain that the rule refuses is never served: the default takes its place, the user
    // is told why, and the file is kept aside and rewritten like any other one that did not read.
    void refusedLocalDomainTakesTheDefault_data()
    {
        // The value is kept as raw bytes because it is pasted into the JSON text as it stands and
        // later searched for in the message in the same spelling.
        QTest::addColumn<QByteArray>("tld");
        QTest::addColumn<QString>("loaded");
        QTest::addColumn<QString>("why"); // empty: accepted without a word

        const QString publicName = u"is a public top-level domain"_qs;
        QTest::newRow("reserved com") << QByteArray("com") << u"test"_qs << publicName;
        QTest::newRow("on the public suffix list") << QByteArray("de") << u"test"_qs << publicName;
        QTest::newRow("two labels")
            << QByteArray("bad..tld") << u"test"_qs << u"must be one valid DNS label"_qs;
        QTest::newRow("empty") << QByteArray("") << u"test"_qs << u"must be one valid DNS label"_qs;
        QTest::newRow("localhost") << QByteArray("localhost") << u"test"_qs
                                   << u"is reserved for names the system resolves itself"_qs;
        // The upper-case spelling shows that the check for reserved names ignores case. The
        // message still has to quote LOCAL as it was written, not a lower-case form.
        QTest::newRow("local") << QByteArray("LOCAL") << u"test"_qs
                               << u"is reserved for names the system resolves itself"_qs;
        QTest::newRow("default") << QByteArray("test") << u"test"_qs << QString();
        // Surrounding spaces and capitals are tidied, not refused: " Lab " loads as "lab" and no
        // problem is reported.
        QTest::newRow("written by hand") << QByteArray(" Lab ") << u"lab"_qs << QString();
    }

    void refusedLocalDomainTakesTheDefault()
    {
        QFETCH(QByteArray, tld);
        QFETCH(QString, loaded);
        QFETCH(QString, why);
        TempAppSupport env;
        const QString file = env.path(u"Calvora/config/config.json"_qs);
        // The value goes in without JSON escaping, so a row must not contain a quote or a
        // backslash. For "de" the text starts {"tld":"de","nginxPort":8080.
        const QByteArray content
            = "{\"tld\":\"" + tld + "\",\"nginxPort\":8080,\"linkedSitePaths\":[\"/srv/a\"]}";
        QVERIFY(TestFiles::write(file, content));

        ConfigStore &store = env.store();
        const QString domain = store.config().tld;
        QCOMPARE(domain, loaded);
        // 8080 differs from the default of 80, so this proves that the port came from the file and
        // was not reset together with the domain.
        QCOMPARE(store.config().nginxPort, 8080);
        QCOMPARE(store.config().linkedSitePaths, QStringList {u"/srv/a"_qs});
        // Accepted values end here. They have no load problem, and the checks below dereference
        // that optional.
        if (why.isEmpty()) {
            QVERIFY(!store.loadProblem().has_value());
            return;
        }
        QVERIFY(store.loadProblem().has_value());
        QCOMPARE(store.loadProblem()->defaulted, QStringList {u"tld"_qs});
        const QString message = store.loadProblemMessage();
        QVERIFY2(message.contains(why), qPrintable(message));
        // The message has to show the refused value in double quotes as the file spells it, for
        // example "bad..tld", so that the user can find it.
        QVERIFY2(message.contains(u"\""_qs + QString::fromUtf8(tld) + u'"'), qPrintable(message));
        QCOMPARE(TestFiles::read(store.loadProblem()->keptAs), content);
        const std::optional<AppConfig> rewritten = AppConfig::fromJsonBytes(TestFiles::read(file));
        QVERIFY(rewritten.has_value());
        QVERIFY(*rewritten == store.config());
    }

    void fileWithNothingReadableStillGetsACopy()
    {
        TempAppSupport env;
        const QString file = env.path(u"Calvora/config/config.json"_qs);
        // The length is given because the data starts with a zero byte; without it the constructor
        // would stop there and produce an empty array. The ten bytes end in the middle of an
        // object, after the colon.
        const QByteArray garbage("\x00\xff\xfe{\"tld\":", 10);
        QVERIFY(TestFiles::write(file, garbage));
        QVERIFY(env.store().config() == AppConfig());
        QVERIFY(env.store().loadProblem().has_value());
        // This flag marks text from which nothing could be recovered, so the whole record equals
        // the defaults. The copy is made all the same.
        QVERIFY(env.store().loadProblem()->unreadableText);
        QCOMPARE(TestFiles::read(env.store().loadProblem()->keptAs), garbage);
    }

    void partialFileKeepsOtherDefaults()
    {
        TempAppSupport env;
        // One known key and one unknown key. The unknown one is no reason to report a problem, and
        // the missing ones are filled with defaults.
        QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_qs),
                                 R"({"tld":"lab","extra":true})"));
        const AppConfig &c = env.store().config();
        // A file that reads is neither reported nor copied nor rewritten.
        QVERIFY(!env.store().loadProblem().has_value());
        // Lists the folder's files instead of testing for one name, so a copy under any name would
        // be noticed.
        QCOMPARE(QDir(env.path(u"Calvora/config"_qs)).entryList(QDir::Files),
                 QStringList {u"config.json"_qs});
        QCOMPARE(c.tld.text(), u"lab"_qs);
        QCOMPARE(c.webroot, QDir::homePath() + u"/Sites"_qs);
        QCOMPARE(c.nginxPort, 80);
    }

    void saveWritesCompactJsonAndReloads()
    {
        TempAppSupport env;
        ConfigStore &store = env.store();
        QSignalSpy changed(&store, &ConfigStore::configChanged);
        AppConfig c = store.config();
        c.tld = LocalDomain::parse(u"lab"_qs).value();
        c.linkedSitePaths = {u"/srv/site"_qs};
        c.importedSites.insert(u"/srv/site"_qs, {u"site"_qs, u"8.2"_qs, {u"alias.lab"_qs}});
        store.setConfig(c);
        // Assigning an equal record a second time must not emit the signal again, which is why the
        // count below is one and not two.
        store.setConfig(c);
        QCOMPARE(changed.count(), 1);
        QVERIFY(!QFileInfo::exists(store.configPath())); // assigning does not save

        QVERIFY(store.save());
        QVERIFY(!store.lastSaveError().has_value());
        // Only the user reads the settings and the folder that holds the logs and caught mail.
        QCOMPARE(TestFiles::mode(store.configPath()), QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(TestFiles::mode(store.appSupportDir()),
                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        const QByteArray bytes = TestFiles::read(store.configPath());
        QVERIFY(!bytes.contains('\n'));
        // Three settings were changed above but the file has 13 top-level keys, so a save writes
        // the untouched defaults as well. Adding or removing a saved setting changes this number.
        QCOMPARE(QJsonDocument::fromJson(bytes).object().size(), 13);

        env.reload();
        QVERIFY(env.store().config() == c);
    }

    // A settings file as the application has always written it loads with its versions read and
    // its imported entries as they stand, and saves back to the same bytes.
    void existingSettingsSaveUnchanged()
    {
        const QByteArray stored
            = TestFiles::read(TestFiles::sourcePath(u"data/settings/config.json"_qs));
        // Stops here when the sample file yields no bytes, so that a wrong path is not mistaken
        // for a loading fault further down.
        QVERIFY(!stored.isEmpty());
        TempAppSupport env;
        QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_qs), stored));
        const AppConfig &c = env.store().config();
        QCOMPARE(c.defaultPhpVersion, PhpVersion(8, 2));
        // 8.10 is minor version ten. Read as a decimal number it would collapse into 8.1, so both
        // are in the list to show that they stay apart.
        QCOMPARE(c.phpVersions,
                 (QList<PhpVersion> {PhpVersion(7, 4), PhpVersion(8, 1), PhpVersion(8, 2),
                                     PhpVersion(8, 3), PhpVersion(8, 10)}));
        QCOMPARE(c.importedSites.value(u"/srv/shop"_qs).phpVersion, u"php@8.1"_qs);
        QCOMPARE(c.nginxPort, 8080);

        QVERIFY(env.store().save());
        // Equality of bytes also pins key order, spacing and the spelling of each value. Any
        // change to how the record is written shows up here even if the settings mean the same.
        QCOMPARE(TestFiles::read(env.store().configPath()), stored);
    }

    void unknownKeysAreDroppedBySave()
    {
        TempAppSupport env;
        QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_qs), R"({"legacyKey":1})"));
        // Nothing was assigned before this call, and the key still disappears. So save() writes
        // the record out even when it has not changed since loading.
        QVERIFY(env.store().save());
        QVERIFY(!TestFiles::read(env.store().configPath()).contains("legacyKey"));
    }

    void failedSaveKeepsTheRecordAndLogs()
    {
        TempAppSupport env;
        // A regular file where the config folder should be.
        QVERIFY(TestFiles::write(env.path(u"Calvora/config"_qs), "not a folder"));
        ConfigStore &store = env.store();
        QSignalSpy errorChanged(&store, &ConfigStore::lastSaveErrorChanged);
        AppConfig c = store.config();
        c.nginxWorkers = 8;
        store.setConfig(c);

        // The folder cannot be created over a regular file, so the write fails. The failure is
        // reported by the return value, by lastSaveError() and by a line in the log.
        QVERIFY(!store.save());
        QVERIFY(store.lastSaveError().has_value());
        QVERIFY(!store.lastSaveError()->isEmpty());
        QCOMPARE(errorChanged.count(), 1);
        // The assigned value stays in memory after the failure, so a later save can still write
        // it.
        QCOMPARE(store.config().nginxWorkers, 8);

        // The log has to be flushed before its file is read, or the line may not have arrived yet.
        FileLogger::shared().flush();
        const QByteArray log = TestFiles::read(FileLogger::shared().logFilePath());
        const QByteArray expected = "] Save Settings failed: " + store.lastSaveError()->toUtf8();
        QCOMPARE(log.count(expected), 1);

        // A later successful save clears the error.
        QFile::remove(env.path(u"Calvora/config"_qs));
        // Succeeds although the test never creates the folder, so save() makes it on its own. The
        // error is cleared, which counts as the second change of the property: one for setting it,
        // one for clearing it.
        QVERIFY(store.save());
        QVERIFY(!store.lastSaveError().has_value());
        QCOMPARE(errorChanged.count(), 2);
    }

    void legacyFolderIsRenamed()
    {
        TempAppSupport env;
        QVERIFY(TestFiles::write(env.path(u"Pelo-KV/config/config.json"_qs), R"({"tld":"old"})"));
        // This first access loads the settings and moves the folder, so it has to come before the
        // two checks on the disk.
        QCOMPARE(env.store().config().tld.text(), u"old"_qs);
        QVERIFY(!QFileInfo::exists(env.path(u"Pelo-KV"_qs)));
        QVERIFY(QFileInfo::exists(env.path(u"Calvora/config/config.json"_qs)));
    }

    void legacyFolderLeftAloneWhenBothExist()
    {
        TempAppSupport env;
        QVERIFY(TestFiles::write(env.path(u"Pelo-KV/config/config.json"_qs), R"({"tld":"old"})"));
        QVERIFY(TestFiles::write(env.path(u"Calvora/config/config.json"_qs), R"({"tld":"newer"})"));
        // With both folders present the current one wins and nothing is merged. The old file stays
        // where it is, so no settings are lost by the choice.
        QCOMPARE(env.store().config().tld.text(), u"newer"_qs);
        QVERIFY(QFileInfo::exists(env.path(u"Pelo-KV/config/config.json"_qs)));
    }

    void ensureDirectoriesMakesTheTreeAndSkipsFailures()
    {
        TempAppSupport env;
        ConfigStore &store = env.store();
        // A regular file occupies the place of one of the folders. ensureDirectories() must pass
        // over it, still make the others, and leave the file in place, as the last check confirms.
        QVERIFY(TestFiles::write(store.fpmDir(), "in the way"));
        // Folders of an earlier version, open to everyone, are closed.
        QVERIFY(QDir().mkpath(store.logDir()));
        QVERIFY(QFile::setPermissions(store.appSupportDir(), TestFiles::mode0755));
        QVERIFY(QFile::setPermissions(store.logDir(), TestFiles::mode0755));
        store.ensureDirectories();
        // Both folders existed before the call, so setting the mode on creation would not be
        // enough; existing ones have to be tightened to 0700 too.
        for (const QString &dir : {store.appSupportDir(), store.logDir()})
            QCOMPARE(TestFiles::mode(dir), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        for (const QString &dir : {store.binaryDir(), store.nginxConfigDir(), store.nginxSitesDir(),
                                   store.phpConfigDir(), store.mailDir(), store.logDir()})
            QVERIFY2(QFileInfo(dir).isDir(), qPrintable(dir));
        QVERIFY(QFileInfo(store.fpmDir()).isFile());
    }

    void isRunningTests_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("harness");
        QTest::addColumn<bool>("expected");
        // The harness flag is enough by itself, whatever the arguments are.
        QTest::newRow("harness variable") << QStringList {u"/opt/Calvora"_qs} << true << true;
        QTest::newRow("calvora test")
            << QStringList {u"/home/u/bin/calvora"_qs, u"test"_qs} << false << true;
        QTest::newRow("calvora-cli test")
            << QStringList {u"calvora-cli"_qs, u"test"_qs} << false << true;
        // The launcher's own name may come first, so the pair "calvora-cli", "test" is also
        // recognised one place further on.
        QTest::newRow("exe calvora-cli test")
            << QStringList {u"/opt/Calvora"_qs, u"calvora-cli"_qs, u"test"_qs} << false << true;
        QTest::newRow("calvora calvora-cli test")
            << QStringList {u"/x/calvora"_qs, u"calvora-cli"_qs, u"test"_qs} << false << true;
        QTest::newRow("exe calvora-cli")
            << QStringList {u"/opt/Calvora"_qs, u"calvora-cli"_qs} << false << false;
        QTest::newRow("calvora alone") << QStringList {u"/x/calvora"_qs} << false << false;
        // Differs from the "calvora test" row only in the capital letter of the program name. The
        // comparison must stay case-sensitive, or the graphical program started with this argument
        // would be put into test mode.
        QTest::newRow("gui test") << QStringList {u"/opt/Calvora"_qs, u"test"_qs} << false << false;
        // An empty list must be answered with false and not be indexed.
        QTest::newRow("no arguments") << QStringList {} << false << false;
    }

    void isRunningTests()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, harness);
        QFETCH(bool, expected);
        QCOMPARE(ConfigStore::isRunningTests(arguments, harness), expected);
    }

    void testModeUsesAPrivateTemporaryFolder()
    {
        QVERIFY(ConfigStore::isRunningTests()); // the harness marker is set for every test
        const QString base = ConfigStore::defaultBase();
        // The folder lies directly in the temporary directory, and its name starts with the
        // process id, so test programs running at the same time do not share one.
        QCOMPARE(QFileInfo(base).absolutePath(), QDir::tempPath());
        QVERIFY(QFileInfo(base).fileName().startsWith(
            u"CalvoraTests-"_qs + QString::number(QCoreApplication::applicationPid())));
        struct stat st
        {
        };
        QCOMPARE(::stat(QFile::encodeName(base).constData(), &st), 0);
        // The mask removes the file type bits and leaves the permissions. The unsigned suffix
        // matches the type of st_mode, as QCOMPARE needs both sides to have the same type.
        QCOMPARE(st.st_mode & 0777, 0700u);
        QVERIFY(ConfigStore::shared().appSupportDir().startsWith(base + u'/'));
        // The default record does not depend on the mode.
        QCOMPARE(ConfigStore::shared().config().webroot, QDir::homePath() + u"/Sites"_qs);
    }

    void foreignTestFolderIsNotUsed()
    {
        QTemporaryDir parent;
        const QString taken = parent.filePath(u"squatted"_qs);
        QVERIFY(QDir().mkdir(taken));
        // Open to everyone, which a private folder must not be. This is what should make the name
        // below unacceptable.
        QFile::setPermissions(taken,
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                  | QFileDevice::ExeOwner | QFileDevice::ReadOther
                                  | QFileDevice::WriteOther | QFileDevice::ExeOther);
        // QDir::tempPath() follows TMPDIR on Unix, so the folder requested below is looked for
        // inside this test's own directory.
        qputenv("TMPDIR", QFile::encodeName(parent.path()));
        const QString pidName
            = u"squatted-"_qs + QString::number(QCoreApplication::applicationPid());
        // Puts the open folder at the very name that would be tried first. For process id 4242
        // that is squatted-4242, and the result then has to start with squatted-4242- instead.
        QVERIFY(QFile::rename(taken, parent.filePath(pidName)));
        const QString chosen = PlatformPaths::privateTemporaryFolder(u"squatted"_qs);
        qunsetenv("TMPDIR");
        QVERIFY(!chosen.isEmpty());
        QVERIFY(chosen != parent.filePath(pidName));
        QVERIFY(chosen.startsWith(parent.filePath(pidName) + u'-'));
    }
};

// The tests need an application object but no display. The moc include below belongs to the
// Q_OBJECT class defined in this source file; without it the program does not link.
QTEST_GUILESS_MAIN(TstConfigStore)
#include "tst_configstore.moc"
