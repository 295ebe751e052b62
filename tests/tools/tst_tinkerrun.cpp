// SPDX-License-Identifier: GPL-3.0-or-later
// Tinker runs with the distribution's PHP against plain sites and a Laravel application built on
// the system's framework packages.
#include "childprocess.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/site.h"
#include "testenvironment.h"
#include "tools/tinkermanager.h"
#include "waiting.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Checked once in initTestCase(). The runs themselves pick PHP through the site's phpVersion, so
// this path has to stay in step with the PhpVersion(8, 2) that both site builders set.
const QString php = u"/usr/bin/php8.2"_s;

// Copies a folder of the source tree's test data, recursively.
bool copyTree(const QString &from, const QString &to)
{
    QDir().mkpath(to);
    // The iterator reports only what lies inside the source folder, so the target's own root is
    // made separately above.
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        // The part after the source folder keeps its leading slash: from /a/data, the entry
        // /a/data/x/y.php leaves /x/y.php to append. For that, the source folder must be passed
        // without a slash at its end.
        const QString target = to + source.mid(from.size());
        if (it.fileInfo().isDir()) {
            if (!QDir().mkpath(target))
                return false;
        } else if (!QFile::copy(source, target)) {
            // QFile::copy does not overwrite, so a file already in the target ends the copy here
            // and leaves behind what was copied so far.
            return false;
        }
    }
    return true;
}

// Where this process's private scripts go: not those of other tests sharing the temporary folder.
// Named, not made: the test looks for what the runs left.
QString privateScriptFolder()
{
    // The process id of the test is the right one because TinkerManager runs inside it: process
    // 4242 with /tmp as temporary folder gives /tmp/calvora-tinker-4242.
    return QDir::tempPath() + u"/calvora-tinker-"_s
        + QString::number(QCoreApplication::applicationPid());
}

} // namespace

// Runs snippets through a real TinkerManager and checks its output, its table and the traces on
// disk. Qt Test calls init() and cleanup() around every data row, so each row has its own store,
// managers and sites folder, and each is checked for leftover scripts.
class TstTinkerRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void plainSite_data();
    void plainSite();
    void scriptIsPrivateAndRemoved();
    void largeSnippetRuns();
    void blankCodeChangesNothing();
    void missingPhp();
    void hangingRunIsEnded();

    void laravelSite_data();
    void laravelSite();
    void laravelWithoutItsFiles_data();
    void laravelWithoutItsFiles();
    void laravelStorageThatCannotBeMade();
    void laravelScriptIsOwnerOnly();

private:
    // An overload of the test slot of the same name. Qt Test does not take it for a test, as it is
    // not among the slots.
    Site plainSite(bool withAutoload);
    Site laravelFixture();
    // A failed check in here returns from this helper only, so the calling test still carries on
    // with its next line.
    void run(const QString &code, const Site &site);
    QStringList leftoverScripts() const;

    // The order matters: m_binaries is built on the store of m_app, and m_manager on that store
    // and on *m_binaries.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<TinkerManager> m_manager;
    std::unique_ptr<QTemporaryDir> m_sites;
};

void TstTinkerRun::initTestCase()
{
    // A skip in initTestCase() skips all tests of the class, not just this function.
    if (!requireProgram(php))
        QSKIP("php8.2 is not installed");
    // A debugger extension of the machine would put file names into every dump.
    qputenv("XDEBUG_MODE", "off");
}

void TstTinkerRun::init()
{
    m_app = std::make_unique<TempAppSupport>();
    m_binaries = std::make_unique<BinaryManager>(m_app->store());
    m_manager = std::make_unique<TinkerManager>(m_app->store(), *m_binaries);
    m_sites = std::make_unique<QTemporaryDir>();
}

void TstTinkerRun::cleanup()
{
    // Has to come before the resets, because the search reads the path of m_sites and deleting
    // that folder would hide a leftover script.
    QCOMPARE(leftoverScripts(), QStringList());
    // The manager goes first, since it was given the store and the binaries that are released
    // after it.
    m_manager.reset();
    m_binaries.reset();
    m_sites.reset();
    m_app.reset();
}

QStringList TstTinkerRun::leftoverScripts() const
{
    QStringList found;
    // Laravel runs put their script into the site, plain runs into the private folder, so both are
    // searched. A root that does not exist simply yields no entries.
    for (const QString &root : {m_sites->path(), privateScriptFolder()}) {
        // The wildcard covers the fixed name calvora_tinker.php as well as names with a suffix,
        // such as calvora_tinker_A1.php.
        QDirIterator it(root, {u"calvora_tinker*.php"_s}, QDir::Files,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            found << it.next();
    }
    return found;
}

Site TstTinkerRun::plainSite(bool withAutoload)
{
    const QString folder = m_sites->filePath(u"plain"_s);
    // Made with or without the autoloader, so that the folder listing compared at the end of the
    // test is the same for both.
    QDir().mkpath(folder + u"/vendor"_s);
    if (withAutoload) {
        TestFiles::write(folder + u"/vendor/autoload.php"_s,
                         "<?php function fixture_loaded() { return 'autoloaded'; }\n");
    }
    return Site {QUuid::createUuid(), u"plain"_s, folder, PhpVersion(8, 2), 80, false, {}, {}};
}

Site TstTinkerRun::laravelFixture()
{
    // A quote and a backslash in the folder name reach the script's base path.
    const QString folder = m_sites->filePath(u"o'ne\\il"_s);
    // An empty Site reports that the fixture could not be built; callers can tell by its empty
    // path.
    if (!copyTree(TestFiles::sourcePath(u"data/tools/laravel-site"_s), folder))
        return {};
    // Laravel needs bootstrap/cache to exist for its package manifest, and sqlite3 creates the
    // database file but not the folder around it.
    QDir().mkpath(folder + u"/bootstrap/cache"_s);
    QDir().mkpath(folder + u"/database"_s);
    // Bob is created one day after Ada, which gives latest() a definite order to be checked
    // against.
    const ChildRun created = runChild(
        u"/usr/bin/sqlite3"_s,
        {folder + u"/database/database.sqlite"_s,
         u"create table users (id integer primary key, name text, email text, created_at text, "
         "updated_at text); insert into users values (1, 'Ada', 'ada@example.test', "
         "'2024-01-01 00:00:00', '2024-01-01 00:00:00'), (2, 'Bob', 'bob@example.test', "
         "'2024-01-02 00:00:00', '2024-01-02 00:00:00');"_s});
    if (!created.succeeded())
        return {};
    return Site {QUuid::createUuid(), u"laravel"_s, folder, PhpVersion(8, 2), 80, false, {}, {}};
}

void TstTinkerRun::run(const QString &code, const Site &site)
{
    // Execution has to succeed even when the snippet or PHP fails: a thrown exception, a bad exit
    // status and a missing PHP all come through here and are told apart by the output.
    QVERIFY(Waiting::succeeds(m_manager->execute(code, site)));
    QVERIFY(!m_manager->isExecuting());
    QVERIFY(m_manager->executionTimeMs() > 0);
}

void TstTinkerRun::plainSite_data()
{
    QTest::addColumn<bool>("autoload");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QStringList>("columns");

    // The two rows share only the id, so the columns are the union of their keys, in the order
    // they first appear.
    QTest::newRow("array is a table")
        << false << u"[['id' => 1, 'name' => 'a'], ['id' => 2, 'mail' => 'm']]"_s
        << u"[\n    {\n        \"id\": 1,\n        \"name\": \"a\"\n    },\n    {\n        "
           "\"id\": 2,\n        \"mail\": \"m\"\n    }\n]"_s
        << QStringList {u"id"_s, u"name"_s, u"mail"_s};
    // The expected text stops after the #, because the object number that PHP prints there is not
    // fixed.
    QTest::newRow("object is dumped")
        << false << u"new ArrayObject([1])"_s << u"object(ArrayObject)#"_s << QStringList();
    QTest::newRow("autoloader loaded when present")
        << true << u"fixture_loaded()"_s << u"string(10) \"autoloaded\""_s << QStringList();
    QTest::newRow("no autoloader without the file")
        << false << u"function_exists('fixture_loaded')"_s << u"bool(false)"_s << QStringList();
    // The echoed text has no line feed of its own; the run's output puts one between it and the
    // rows.
    QTest::newRow("echo then rows")
        << false << u"echo 'hi'; return [['a' => 1]];"_s
        << u"hi\n[\n    {\n        \"a\": 1\n    }\n]"_s << QStringList {u"a"_s};
    QTest::newRow("stderr does not cost the table")
        << false << u"fwrite(STDERR, 'Deprecated: old'); return [['a' => 1]];"_s
        << u"[\n    {\n        \"a\": 1\n    }\n]\nError: Deprecated: old"_s
        << QStringList {u"a"_s};
    // The line is counted within the snippet and the script's path is replaced by "your code".
    QTest::newRow("throw") << false << u"echo 'before'; throw new RuntimeException('boom');"_s
                           << u"before\nError: boom in your code:1"_s << QStringList();
    QTest::newRow("one statement without its semicolon")
        << false << u"return [['a' => 1]]"_s << u"[\n    {\n        \"a\": 1\n    }\n]"_s
        << QStringList {u"a"_s};
    // exit() stops PHP before a result can be printed, so the status line is the whole output.
    QTest::newRow("exit status") << false << u"exit(3);"_s
                                 << u"Execution Failed: PHP exited with status 3."_s
                                 << QStringList();
}

void TstTinkerRun::plainSite()
{
    QFETCH(bool, autoload);
    QFETCH(QString, code);
    QFETCH(QString, output);
    QFETCH(QStringList, columns);
    const Site site = plainSite(autoload);
    QSignalSpy tables(m_manager.get(), &TinkerManager::tableChanged);
    run(code, site);
    // Only the beginning is compared, since a dump may go on with details that vary. The rows
    // whose full text matters are compared in full below.
    QVERIFY2(m_manager->output().startsWith(output), qPrintable(m_manager->output()));
    // An empty column list in the data stands for a result without a table.
    QCOMPARE(m_manager->hasTableData(), !columns.isEmpty());
    QCOMPARE(m_manager->parsedColumns(), columns);
    if (qstrcmp(QTest::currentDataTag(), "array is a table") == 0) {
        QCOMPARE(m_manager->output(), output);
        QCOMPARE(m_manager->parsedRows().size(), 2);
        // Cells are held as text, so the number 2 becomes "2", and the key that the second row
        // lacks is absent rather than blank.
        QCOMPARE(m_manager->parsedRows().at(1).values,
                 (QHash<QString, QString> {{u"id"_s, u"2"_s}, {u"mail"_s, u"m"_s}}));
    }
    if (qstrcmp(QTest::currentDataTag(), "throw") == 0)
        QCOMPARE(m_manager->output(), output);
    // Nothing but a PHP file of the run was written into the site.
    QCOMPARE(QDir(site.path).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
             QStringList {u"vendor"_s});
}

void TstTinkerRun::scriptIsPrivateAndRemoved()
{
    const Site site = plainSite(false);
    // The first included file is the running script itself. The mask 0777 drops the file type bits
    // and %o prints octal, so the mode 0600 arrives as "600".
    run(u"$f = get_included_files()[0]; return [['file' => $f, "
        "'mode' => sprintf('%o', fileperms($f) & 0777), "
        "'folder' => sprintf('%o', fileperms(dirname($f)) & 0777), 'cwd' => getcwd()]];"_s,
        site);
    QVERIFY2(m_manager->hasTableData(), qPrintable(m_manager->output()));
    const QHash<QString, QString> cells = m_manager->parsedRows().constFirst().values;
    QCOMPARE(cells.value(u"mode"_s), u"600"_s);
    QCOMPARE(cells.value(u"folder"_s), u"700"_s);
    QCOMPARE(QFileInfo(cells.value(u"file"_s)).path(), privateScriptFolder());
    // The script lives outside the site, yet relative paths in a snippet resolve against the
    // site's folder.
    QCOMPARE(cells.value(u"cwd"_s), site.path);
    QVERIFY(!QFile::exists(cells.value(u"file"_s)));
    // The folder made for the script goes with it.
    QVERIFY(!QFileInfo::exists(privateScriptFolder()));
}

void TstTinkerRun::largeSnippetRuns()
{
    // One argument of a program is capped at 128 KiB; the snippet goes in a file.
    const Site site = plainSite(false);
    // 300 * 1024 is 307200 characters, well over the 131072 bytes of the cap, and strlen()
    // returning that number proves that nothing was cut off.
    const QString code = u"return strlen('"_s + QString(300 * 1024, u'x') + u"');"_s;
    run(code, site);
    QCOMPARE(m_manager->output(), u"int(307200)"_s);
}

void TstTinkerRun::blankCodeChangesNothing()
{
    const Site site = plainSite(false);
    // A real run comes first so that there is an output and a time for the blank one to leave
    // alone.
    run(u"return 1;"_s, site);
    const double time = m_manager->executionTimeMs();
    // Created after the first run, so it counts only signals of the blank one.
    QSignalSpy changes(m_manager.get(), &TinkerManager::outputChanged);
    QVERIFY(Waiting::succeeds(m_manager->execute(u" \n\t"_s, site)));
    QCOMPARE(changes.size(), 0);
    QCOMPARE(m_manager->output(), u"int(1)"_s);
    QCOMPARE(m_manager->executionTimeMs(), time);
}

void TstTinkerRun::missingPhp()
{
    Site site = plainSite(false);
    // Relies on a version that the machine does not have. The failure arrives as output text,
    // while the run itself still finishes normally.
    site.phpVersion = PhpVersion(5, 6);
    run(u"1"_s, site);
    QCOMPARE(m_manager->output(), u"Execution Failed: PHP 5.6 is not installed."_s);
    QVERIFY(!m_manager->hasTableData());
}

void TstTinkerRun::hangingRunIsEnded()
{
    // One second against a sleep of sixty: the result can only come from the time limit, and the
    // failure is worded like any other non-zero status.
    m_manager->setRunTimeoutSeconds(1);
    const Site site = plainSite(false);
    run(u"sleep(60); return 1;"_s, site);
    QCOMPARE(m_manager->output(), u"Execution Failed: PHP exited with status 15."_s);
}

// Rows with no output text accept whatever is printed, as every string starts with an empty one;
// they are judged by the number of table rows instead.
void TstTinkerRun::laravelSite_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("output");
    QTest::addColumn<int>("rows");
    QTest::newRow("collection is a table")
        << u"collect([['a' => 1], ['a' => 2]])"_s << QString() << 2;
    QTest::newRow("default snippet")
        << u"return \\App\\Models\\User::latest()->take(5)->get();"_s << QString() << 2;
    QTest::newRow("facade") << u"\\DB::table('users')->count()"_s << u"int(2)"_s << 0;
    // A single model is encoded as a JSON object, not as an array of them, so it is shown as text
    // and makes no table.
    QTest::newRow("model is one object")
        << u"\\App\\Models\\User::find(1)"_s << u"{\n    \"id\": 1,"_s << 0;
    QTest::newRow("empty collection") << u"collect()"_s << u"[]"_s << 0;
    QTest::newRow("throw") << u"throw new LogicException('nope');"_s
                           << u"Error: nope in your code:1"_s << 0;
}

void TstTinkerRun::laravelSite()
{
    QFETCH(QString, code);
    QFETCH(QString, output);
    QFETCH(int, rows);
    const Site site = laravelFixture();
    QVERIFY(!site.path.isEmpty());
    run(code, site);
    QVERIFY2(m_manager->output().startsWith(output), qPrintable(m_manager->output()));
    QCOMPARE(m_manager->parsedRows().size(), rows);
    QCOMPARE(m_manager->hasTableData(), rows > 0);
    if (qstrcmp(QTest::currentDataTag(), "default snippet") == 0) {
        QVERIFY(m_manager->parsedColumns().contains(u"email"_s));
        // Newest first.
        QCOMPARE(m_manager->parsedRows().at(0).values.value(u"name"_s), u"Bob"_s);
    }
    // The folder for the script may stay in the site, but the script may not.
    QVERIFY(QDir(site.path + u"/storage/framework"_s).exists());
    QVERIFY(!QFile::exists(site.path + u"/storage/framework/calvora_tinker.php"_s));
}

void TstTinkerRun::laravelWithoutItsFiles_data()
{
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QString>("message");
    // %1 stands for the site's folder, known only once the fixture is built.
    QTest::newRow("autoloader")
        << u"vendor/autoload.php"_s
        << u"Error: vendor/autoload.php not found at %1/vendor/autoload.php. "
           "Please run \"composer install\"."_s;
    QTest::newRow("bootstrap") << u"bootstrap/app.php"_s
                               << u"Error: bootstrap/app.php not found at %1/bootstrap/app.php."_s;
}

void TstTinkerRun::laravelWithoutItsFiles()
{
    QFETCH(QString, missing);
    QFETCH(QString, message);
    const Site site = laravelFixture();
    QVERIFY(QFile::remove(site.path + u'/' + missing));
    run(u"1"_s, site);
    // The folder name holds a quote and a backslash, so this also shows that the path is printed
    // unchanged.
    QCOMPARE(m_manager->output(), message.arg(site.path));
}

void TstTinkerRun::laravelStorageThatCannotBeMade()
{
    const Site site = laravelFixture();
    // A plain file named storage keeps storage/framework from being created. The snippet must run
    // all the same, and cleanup() still looks for a script left in either place.
    QVERIFY(TestFiles::write(site.path + u"/storage"_s, "not a folder"));
    run(u"config('app.name')"_s, site);
    QCOMPARE(m_manager->output(), u"string(7) \"Fixture\""_s);
}

void TstTinkerRun::laravelScriptIsOwnerOnly()
{
    const Site site = laravelFixture();
    QVERIFY(!site.path.isEmpty());
    // A script left by a run cut short, readable by everyone, and the umask of a usual session.
    const QString script = site.path + u"/storage/framework/calvora_tinker.php"_s;
    QVERIFY(QDir().mkpath(site.path + u"/storage/framework"_s));
    QVERIFY(TestFiles::write(script, "<?php // left over\n"));
    // Writing into an existing file keeps its old mode, here 0644, so a run that merely refilled
    // this file would report 644.
    QVERIFY(QFile::setPermissions(
        script, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    // With this umask a newly created file would usually end up as 0644, so 600 has to be asked
    // for by the run. The old value is put back below even if a check inside run() fails.
    const mode_t previous = ::umask(022);
    run(u"sprintf('%o', fileperms(get_included_files()[0]) & 0777)"_s, site);
    ::umask(previous);
    QCOMPARE(m_manager->output(), u"string(3) \"600\""_s);
    QVERIFY(!QFile::exists(script));
}

QTEST_GUILESS_MAIN(TstTinkerRun)
#include "tst_tinkerrun.moc"
