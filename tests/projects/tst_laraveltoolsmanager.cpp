// SPDX-License-Identifier: GPL-3.0-or-later
// The Composer and Artisan runner: splitting a command line, running artisan with a
// version's PHP, finding Composer, the output it keeps and the notifications it posts.
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/notificationmanager.h"
#include "platform/notifier.h"
#include "projects/laraveltoolsmanager.h"
#include "missingtools.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Runs the Composer and Artisan manager against real child processes, with its surroundings
// replaced by temporary folders, a recording notifier and two callbacks that answer where Composer
// is and which folders PHP scans. A test usually plants a shell script as PHP or Composer, starts
// a command through await(), which turns the event loop until the coroutine ends, and then
// compares the kept output, the executing flag and the recorded posts. The manager and what it is
// built on are made anew by init(), while the folder for projects is shared by the whole run.
// Argument splitting and failure extraction are static and checked from tables alone.
class RecordingNotifier final : public Notifier
{
public:
    void post(const QString &title, const QString &body) override { posted.append({title, body}); }
    // Title and body of each post, oldest first, so last() is the outcome of the latest command.
    QList<QPair<QString, QString>> posted;
};

// Runs the coroutine to its end on the event loop.
bool await(QCoro::Task<bool> task)
{
    bool result = false;
    bool done = false;
    // The lambda captures nothing and takes everything as parameters: these are kept in the
    // coroutine's frame, while captures would go with the temporary lambda at the first
    // suspension.
    [](QCoro::Task<bool> task, bool *result, bool *done) -> QCoro::Task<void> {
        *result = co_await std::move(task);
        *done = true;
    }(std::move(task), &result, &done);
    // The condition is checked before waiting, so a command that ended without suspending returns
    // at once.
    if (!QTest::qWaitFor([&done] { return done; }, 60000))
        qWarning("the command did not end");
    return result;
}

// Returns void because QVERIFY leaves the enclosing function with a plain return. The mode is set
// after the write, since the file has to exist by then.
void writeScript(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QVERIFY(TestFiles::write(path, text));
    QVERIFY(QFile::setPermissions(path, TestFiles::mode0755));
}

} // namespace

class TstLaravelToolsManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each test function and, for a function with a _data
    // partner, around each row, so no row sees the output or posts of another.
    void init();
    void cleanup();

    void splitArguments_data();
    void splitArguments();
    void composerFailure_data();
    void composerFailure();

    void artisanNeedsTheArtisanFile();
    void commandsReadThePoolsConfiguration();
    void artisanOutcomes_data();
    void artisanOutcomes();
    void artisanWithTheRealPhp();
    void artisanThatCannotStart();
    void executingLastsUntilEveryCommandEnds();

    void composerMissing();
    void composerOutcomes();
    void composerArchiveRunsUnderTheSitesPhp();

private:
    // A PHP of this version in the application's bin folder that runs its first argument as a
    // shell script, so that the artisan file decides what the command does.
    QString installShellPhp(PhpVersion version);
    QString projectWithArtisan(const QByteArray &script);

    // Declared in the order they are built: the notification manager is given the notifier, and
    // the tools manager is given the binaries and the notifications.
    std::unique_ptr<TempAppSupport> m_app;
    std::unique_ptr<QTemporaryDir> m_systemRoot;
    std::unique_ptr<BinaryManager> m_binaries;
    std::unique_ptr<RecordingNotifier> m_notifier;
    std::unique_ptr<NotificationManager> m_notifications;
    std::unique_ptr<LaravelToolsManager> m_tools;
    // The answer of the Composer lookup. It is read when the lookup runs, so a test can set it
    // after init(); empty means that no Composer was found.
    std::optional<QString> m_composer;
    // Lives as long as the test object, not one test, so the names made in it must differ between
    // tests.
    QTemporaryDir m_projects;
};

void TstLaravelToolsManager::init()
{
    m_app = std::make_unique<TempAppSupport>();
    // No PHP or Composer of the system is found: each test installs what it runs.
    m_systemRoot = std::make_unique<QTemporaryDir>();
    m_binaries = std::make_unique<BinaryManager>(m_app->store(), m_systemRoot->path());
    m_notifier = std::make_unique<RecordingNotifier>();
    m_notifications = std::make_unique<NotificationManager>(*m_notifier, [](const QString &) {});
    // Drops the path an earlier test may have set, which would otherwise let composerMissing()
    // find a Composer.
    m_composer.reset();
    m_tools = std::make_unique<LaravelToolsManager>(
        *m_binaries, *m_notifications, [this]() -> QCoro::Task<std::optional<QString>> {
            // A copy: the coroutine's return would otherwise move the member out.
            const std::optional<QString> found = m_composer;
            co_return found;
        },
        [](PhpVersion version) {
            // Two folders, one of them naming the version, so that a test sees both the joining
            // and the version passed in: 8.2 gives /pool/8.2 and /pool/extra.
            return QStringList {u"/pool/"_s + version.toString(), u"/pool/extra"_s};
        });
}

// Takes things down in the reverse order of init(), so the manager goes before the objects it was
// built with.
void TstLaravelToolsManager::cleanup()
{
    m_tools.reset();
    m_notifications.reset();
    m_notifier.reset();
    m_binaries.reset();
    m_systemRoot.reset();
    m_app.reset();
}

QString TstLaravelToolsManager::installShellPhp(PhpVersion version)
{
    // For 8.2 this is php8.2/bin/php below the bin folder, the place the manager's lookup finds it
    // in.
    const QString php = m_binaries->binDir() + u"/php"_s + version.toString() + u"/bin/php"_s;
    // With exec the shell replaces itself, so the exit code is the script's own. "$@" keeps the
    // arguments apart: php artisan migrate becomes sh artisan migrate, and the script sees migrate
    // as $1.
    writeScript(php, "#!/bin/sh\nexec /bin/sh \"$@\"\n");
    return php;
}

QString TstLaravelToolsManager::projectWithArtisan(const QByteArray &script)
{
    // Static, so the numbers go on across tests that share m_projects: project-1, then project-2,
    // and no script overwrites an earlier one.
    static int counter = 0;
    const QString folder = m_projects.filePath(u"project-%1"_s.arg(++counter));
    QDir().mkpath(folder);
    TestFiles::write(folder + u"/artisan"_s, script);
    return folder;
}

// Each output begins with the curl warning, which must never be part of the failure.
void TstLaravelToolsManager::composerFailure_data()
{
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("failure");
    const QString slow = u"Composer is operating significantly slower than normal because you do "
                         "not have the PHP curl extension enabled.\n"_s;
    const QString synopsis
        = u"create-project [-s|--stability STABILITY] [--prefer-source] [--prefer-dist] "
          "[--repository REPOSITORY] [--dev] [--no-dev] [--ignore-platform-reqs] [--] "
          "[<package> [<directory> [<version>]]]\n"_s;
    // The progress line before the exception and the synopsis after it are both dropped. The line
    // of blanks becomes an empty one and the padding after the message goes, but its indent of two
    // stays.
    QTest::newRow("exception with the usage synopsis")
        << slow
            + u"Creating a \"laravel/laravel\" project at \"./shop\"\n\n"
              "In CreateProjectCommand.php line 424:\n"
              "                                                                 \n"
              "  Could not find package laravel/laravel with stability stable.  \n"
              "                                                                 \n\n"_s
            + synopsis + u"\n"_s
        << u"In CreateProjectCommand.php line 424:\n\n"
           "  Could not find package laravel/laravel with stability stable."_s;
    // Everything before the sentence about the requirements is progress and is cut; the indented
    // problem list after it is kept as it stands.
    QTest::newRow("dependency conflict after progress lines")
        << slow
            + u"No composer.lock file present. Updating dependencies to latest instead.\n"
              "Loading composer repositories with package information\n"
              "Updating dependencies\n"
              "Your requirements could not be resolved to an installable set of packages.\n"
              "\n  Problem 1\n    - Root composer.json requires foo/bar, it could not be "
              "found in any version.\n"_s
        << u"Your requirements could not be resolved to an installable set of packages.\n\n"
           "  Problem 1\n    - Root composer.json requires foo/bar, it could not be found in "
           "any version."_s;
    // No line here marks where the failure begins, so the text stays whole apart from the warning
    // and the final newline.
    QTest::newRow("unknown failure kept whole, without the warning")
        << slow + u"Xdebug: could not connect\nPHP Fatal error:  Allowed memory size exhausted\n"_s
        << u"Xdebug: could not connect\nPHP Fatal error:  Allowed memory size exhausted"_s;
    QTest::newRow("nothing else") << slow << QString();
}

void TstLaravelToolsManager::composerFailure()
{
    QFETCH(QString, output);
    QFETCH(QString, failure);
    QCOMPARE(LaravelToolsManager::composerFailure(output), failure);
}

void TstLaravelToolsManager::splitArguments_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("one word") << u"migrate"_s << QStringList {u"migrate"_s};
    QTest::newRow("two words") << u"key:generate --force"_s
                               << QStringList {u"key:generate"_s, u"--force"_s};
    QTest::newRow("runs of blanks and tabs")
        << u"  make:model \t Post   -m "_s << QStringList {u"make:model"_s, u"Post"_s, u"-m"_s};
    QTest::newRow("empty") << QString() << QStringList {};
    QTest::newRow("blanks only") << u"   "_s << QStringList {};
    QTest::newRow("double quotes keep blanks")
        << u"tinker --execute \"echo 1; echo 2\""_s
        << QStringList {u"tinker"_s, u"--execute"_s, u"echo 1; echo 2"_s};
    // The line reads say 'a "b" \'c'. The backslash makes the second single quote a plain
    // character, so the argument ends only at the last one; a POSIX shell would end it at the
    // backslash's quote.
    QTest::newRow("single quotes keep double quotes, backslashes still escape")
        << u"say 'a \"b\" \\'c'"_s << QStringList {u"say"_s, u"a \"b\" 'c"_s};
    QTest::newRow("escaped quote inside double quotes")
        << u"say \"a \\\"b\\\"\""_s << QStringList {u"say"_s, u"a \"b\""_s};
    QTest::newRow("escaped blank") << u"a\\ b c"_s << QStringList {u"a b"_s, u"c"_s};
    // Quotes switch blank handling on and off inside a word and do not end it, so --name=, My App
    // and x form one argument.
    QTest::newRow("quotes join with the word around them")
        << u"--name=\"My App\"x"_s << QStringList {u"--name=My Appx"_s};
    // Unlike in a shell, where "" passes an empty argument, a word without characters is dropped.
    QTest::newRow("empty quotes alone give no argument")
        << u"cmd \"\" ''"_s << QStringList {u"cmd"_s};
    QTest::newRow("unclosed quote runs to the end")
        << u"cmd \"open end"_s << QStringList {u"cmd"_s, u"open end"_s};
    // With nothing after it to escape, the backslash is kept as a character.
    QTest::newRow("trailing backslash stays") << u"cmd a\\"_s << QStringList {u"cmd"_s, u"a\\"_s};
    // No shell takes part, so the variable and the star reach the program as typed.
    QTest::newRow("no expansion") << u"echo $HOME *"_s
                                  << QStringList {u"echo"_s, u"$HOME"_s, u"*"_s};
}

void TstLaravelToolsManager::splitArguments()
{
    QFETCH(QString, line);
    QFETCH(QStringList, expected);
    QCOMPARE(LaravelToolsManager::splitArguments(line), expected);
}

void TstLaravelToolsManager::artisanNeedsTheArtisanFile()
{
    // With PHP in place, the absent artisan file is the one thing that can stop the command.
    installShellPhp(PhpVersion(8, 2));
    const QString folder = m_projects.filePath(u"no-artisan"_s);
    QDir().mkpath(folder);
    QSignalSpy executing(m_tools.get(), &LaravelToolsManager::isExecutingChanged);

    QVERIFY(!await(m_tools->runArtisan({u"migrate"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(), u"Error: artisan file not found in "_s + folder);
    QVERIFY(!m_tools->isExecuting());
    // One change to executing and one back: the early return also has to lower the flag.
    QCOMPARE(executing.count(), 2);
    QVERIFY(m_notifier->posted.isEmpty());
}

void TstLaravelToolsManager::artisanOutcomes_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("succeeded");
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("body");

    // The folder name in the output comes from artisanOutcomes(), which calls each row's project
    // project-1.
    QTest::newRow("success prints arguments and folder")
        << QByteArray("echo \"args=$*\"; echo \"cwd=$(basename \"$(pwd)\")\"")
        << QStringList {u"migrate"_s, u"--force"_s} << true
        << u"args=migrate --force\ncwd=project-1\n"_s << u"Artisan Command Complete"_s
        << u"php artisan migrate --force executed successfully."_s;
    // With standard output empty, standard error becomes the kept output.
    QTest::newRow("failure with only standard error")
        << QByteArray("echo 'SQLSTATE: no database' >&2; exit 3") << QStringList {u"migrate"_s}
        << false << u"SQLSTATE: no database\n"_s << u"Artisan Command Failed"_s
        << u"Artisan exited with code 3."_s;
    QTest::newRow("standard output wins over standard error")
        << QByteArray("echo out; echo err >&2; exit 1") << QStringList {u"optimize:clear"_s}
        << false << u"out\n"_s << u"Artisan Command Failed"_s << u"Artisan exited with code 1."_s;
}

void TstLaravelToolsManager::artisanOutcomes()
{
    QFETCH(QByteArray, script);
    QFETCH(QStringList, arguments);
    QFETCH(bool, succeeded);
    QFETCH(QString, output);
    QFETCH(QString, title);
    QFETCH(QString, body);

    installShellPhp(PhpVersion(8, 2));
    // Every row gets a project of the same name in a folder of its own.
    QTemporaryDir parent;
    const QString folder = parent.filePath(u"project-1"_s);
    QDir().mkpath(folder);
    TestFiles::write(folder + u"/artisan"_s, script);

    QCOMPARE(await(m_tools->runArtisan(arguments, folder, PhpVersion(8, 2))), succeeded);
    QCOMPARE(m_tools->lastOutput(), output);
    // Exactly one post per row, counted from zero because init() made a new notifier for it.
    QCOMPARE(m_notifier->posted.size(), 1);
    QCOMPARE(m_notifier->posted.first().first, title);
    QCOMPARE(m_notifier->posted.first().second, body);
}

void TstLaravelToolsManager::commandsReadThePoolsConfiguration()
{
    // The command-line PHP must load what the site's pool loads (extensions of conf.d).
    installShellPhp(PhpVersion(8, 2));
    // The script prints the variable it was started with, so the output is the two folders of the
    // callback joined by a colon.
    const QString folder = projectWithArtisan("echo \"$PHP_INI_SCAN_DIR\"\n");
    QVERIFY(await(m_tools->runArtisan({}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(), u"/pool/8.2:/pool/extra\n"_s);

    const QString composer = m_projects.filePath(u"composer"_s);
    writeScript(composer, "#!/bin/sh\necho \"$PHP_INI_SCAN_DIR\"\n");
    m_composer = composer;
    QVERIFY(await(m_tools->runComposer({}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(), u"/pool/8.2:/pool/extra\n"_s);
}

void TstLaravelToolsManager::artisanWithTheRealPhp()
{
    if (!QFileInfo::exists(u"/usr/bin/php8.2"_s))
        SKIP_OR_FAIL_MISSING_TOOL("PHP 8.2 is not installed");
    const QString dir = m_binaries->binDir() + u"/php8.2/bin"_s;
    QDir().mkpath(dir);
    // The lookup's system root is an empty folder, so the system's PHP is linked to where an
    // installed version lies.
    QVERIFY(QFile::link(u"/usr/bin/php8.2"_s, dir + u"/php"_s));
    // $argv counts the script itself: make:model, Blog Post and -m make four and exit with 0,
    // while migrate alone makes two and exits with 4. The bars in the output show that the quoted
    // name stayed one argument.
    const QString folder = projectWithArtisan(
        "<?php\n"
        "echo 'ran ', implode('|', array_slice($argv, 1)), ' in ', basename(getcwd()), \"\\n\";\n"
        "exit(count($argv) > 2 ? 0 : 4);\n");

    QVERIFY(await(
        m_tools->runArtisan(LaravelToolsManager::splitArguments(u"make:model \"Blog Post\" -m"_s),
                            folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(),
             u"ran make:model|Blog Post|-m in "_s + QFileInfo(folder).fileName() + u"\n"_s);

    QVERIFY(!await(m_tools->runArtisan({u"migrate"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_notifier->posted.last().second, u"Artisan exited with code 4."_s);
}

void TstLaravelToolsManager::artisanThatCannotStart()
{
    // No PHP of this version anywhere.
    const QString folder = projectWithArtisan("echo never");
    QVERIFY(!await(m_tools->runArtisan({u"migrate"_s}, folder, PhpVersion(8, 9))));
    // Only the start is compared, as the rest carries the reason. Unlike a missing artisan file,
    // this failure is also posted.
    QVERIFY2(m_tools->lastOutput().startsWith(u"Failed: "_s), qPrintable(m_tools->lastOutput()));
    QCOMPARE(m_notifier->posted.size(), 1);
    QCOMPARE(m_notifier->posted.first().first, u"Artisan Command Failed"_s);
    QVERIFY(!m_tools->isExecuting());
}

void TstLaravelToolsManager::executingLastsUntilEveryCommandEnds()
{
    installShellPhp(PhpVersion(8, 2));
    // Each command waits for its own flag file.
    const QString folder
        = projectWithArtisan("while [ ! -e \"$1\" ]; do sleep 0.02; done; echo \"$1\"");
    const QString first = m_projects.filePath(u"first.flag"_s);
    const QString second = m_projects.filePath(u"second.flag"_s);
    QSignalSpy executing(m_tools.get(), &LaravelToolsManager::isExecutingChanged);

    bool firstDone = false;
    bool secondDone = false;
    // The flag and folder are taken by value, so the coroutine keeps its own copies while it is
    // suspended.
    const auto run = [](LaravelToolsManager *tools, QString flag, QString folder,
                        bool *done) -> QCoro::Task<void> {
        QCoro::Task<bool> task = tools->runArtisan({flag}, folder, PhpVersion(8, 2));
        co_await std::move(task);
        *done = true;
    };
    // A QCoro task runs at once up to its first suspension, so both commands count as executing
    // before the event loop turns again.
    run(m_tools.get(), first, folder, &firstDone);
    run(m_tools.get(), second, folder, &secondDone);
    QVERIFY(m_tools->isExecuting());
    // The signal follows the flag, not the number of commands: the second start changes nothing,
    // and only the end of the last command brings the count to 2.
    QCOMPARE(executing.count(), 1);

    // Releases the first command alone; the second still waits for its own file, so the flag has
    // to stay up.
    TestFiles::write(first, {});
    QTRY_VERIFY_WITH_TIMEOUT(firstDone, 20000);
    QVERIFY(m_tools->isExecuting());
    TestFiles::write(second, {});
    QTRY_VERIFY_WITH_TIMEOUT(secondDone, 20000);
    QVERIFY(!m_tools->isExecuting());
    QCOMPARE(executing.count(), 2);
}

void TstLaravelToolsManager::composerMissing()
{
    const QString folder = projectWithArtisan({});
    // init() left m_composer empty, so the lookup answers with nothing and the run ends with a
    // message instead of a process.
    QVERIFY(!await(m_tools->runComposer({u"install"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(),
             u"Error: Composer could not be found or downloaded. Please check your internet "
             u"connection."_s);
    QVERIFY(!m_tools->isExecuting());
}

void TstLaravelToolsManager::composerOutcomes()
{
    const QString php = installShellPhp(PhpVersion(8, 2));
    const QString composer = m_projects.filePath(u"tools/composer"_s);
    // ${PATH%%:*} cuts from the first colon on and leaves the first entry, which must be the
    // folder of the site's PHP. The test for fail is relative, so a file of that name in the
    // project folder decides the exit code.
    writeScript(composer,
                "#!/bin/sh\n"
                "echo \"args=$*\"\n"
                "echo \"path=${PATH%%:*}\"\n"
                "echo \"superuser=$COMPOSER_ALLOW_SUPERUSER\"\n"
                "echo \"cwd=$(pwd)\"\n"
                "[ -e fail ] && exit 2\n"
                "exit 0\n");
    m_composer = composer;
    const QString folder = m_projects.filePath(u"My Shop"_s);
    QDir().mkpath(folder);

    QVERIFY(await(
        m_tools->runComposer({u"install"_s, u"--no-interaction"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(),
             u"args=install --no-interaction\npath=%1\nsuperuser=1\ncwd=%2\n"_s.arg(
                 QFileInfo(php).path(), folder));
    // The post names the project by its folder's last part, here with a blank in it.
    QCOMPARE(m_notifier->posted.last(),
             qMakePair(u"Composer Command Complete"_s, u"Composer completed for My Shop"_s));

    // From here the same script finds the file and exits with 2.
    TestFiles::write(folder + u"/fail"_s, {});
    QVERIFY(!await(m_tools->runComposer({u"install"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_notifier->posted.last(),
             qMakePair(u"Composer Command Failed"_s, u"Composer exited with code 2."_s));
    QVERIFY(!m_tools->isExecuting());
}

void TstLaravelToolsManager::composerArchiveRunsUnderTheSitesPhp()
{
    installShellPhp(PhpVersion(8, 2));
    // Not executable: only the PHP can run it.
    const QString phar = m_projects.filePath(u"composer.phar"_s);
    // The shell acting as PHP takes the archive as its script, so $* holds only what follows it,
    // dump-autoload.
    QVERIFY(TestFiles::write(phar, "echo \"archive ran with $*\""));
    m_composer = phar;
    const QString folder = projectWithArtisan({});

    QVERIFY(await(m_tools->runComposer({u"dump-autoload"_s}, folder, PhpVersion(8, 2))));
    QCOMPARE(m_tools->lastOutput(), u"archive ran with dump-autoload\n"_s);
}

// Needs no display: a QCoreApplication gives the event loop that the child processes and await()
// rely on.
QTEST_GUILESS_MAIN(TstLaravelToolsManager)
#include "tst_laraveltoolsmanager.moc"
