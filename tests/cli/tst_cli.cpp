// SPDX-License-Identifier: GPL-3.0-or-later
// The real executable started as `calvora` / `calvora-cli` in a private home,
// with no display: what each command prints, changes and exits with.
#include "missingtools.h"
#include "clisandbox.h"
#include "fakefilemanager.h"
#include "foreigndaemons.h"
#include "processidentity.h"
#include "testenvironment.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QUrl>

#include <csignal>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// A process whose kernel name is `name`: a copy of sleep under that name.
class StandIn
{
public:
    // Starts the copy with a sleep of 600 seconds, long enough to outlast the test that needs it.
    // The kernel takes the process name from the file name it executes, so the copy shows up as
    // `name` and not as sleep.
    StandIn(const QString &folder, const QString &name)
    {
        const QString program = folder + u'/' + name;
        // A copy already in the folder is reused, because QFile::copy refuses to overwrite an
        // existing file.
        if (!QFileInfo::exists(program)) {
            QFile::copy(QStringLiteral("/usr/bin/sleep"), program);
            QFile::setPermissions(program, TestFiles::mode0755);
        }
        m_process.start(program, {QStringLiteral("600")});
        // pid() has a process id to give only once the process has started.
        m_process.waitForStarted();
    }
    ~StandIn()
    {
        // Waiting after the kill reaps the process, so neither a running program nor a zombie
        // outlives this object.
        m_process.kill();
        m_process.waitForFinished();
    }
    qint64 pid() const { return m_process.processId(); }

private:
    QProcess m_process;
};

// Direct children only, read from /proc; grandchildren are not followed. A process that is gone,
// or a kernel that offers no children files, gives an empty list.
QList<qint64> childrenOf(qint64 pid)
{
    QList<qint64> result;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    // The kernel keeps the list per thread, each naming just the children that thread started, so
    // the lists of all threads are joined.
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile file(tasks.filePath(task) + QStringLiteral("/children"));
        // A thread can end between the listing and the open; its file is then skipped.
        if (!file.open(QIODevice::ReadOnly))
            continue;
        for (const QByteArray &id : file.readAll().split(' ')) {
            // The ids are separated and ended by spaces: "12 34 " splits into "12", "34" and an
            // empty piece, which would otherwise be added as process 0.
            if (!id.trimmed().isEmpty())
                result << id.trimmed().toLongLong();
        }
    }
    return result;
}

} // namespace

// Each test builds its own sandbox, so none relies on settings, logs or daemons left by another. A
// slot ending in _data fills the table for the slot it is named after, which Qt Test then runs
// once per row, with a new sandbox each time.
class TestCli : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void selfTest();
    void listsSiteFolders();
    void listWithoutSitesFolder();
    void listEscapesControlCharacters();
    void damagedSettingsWarnOnStandardError();
    void statusJson();
    void statusTakesTheInstalledDefault();
    void statusCountsOnlyOwnDaemons_data();
    void statusCountsOnlyOwnDaemons();
    void logsShowsTail();
    void logsFollowStopsWithTheCommand();
    void openAndReveal_data();
    void openAndReveal();
    void siteNamesAreNotPaths_data();
    void siteNamesAreNotPaths();
    void revealThroughFileManager_data();
    void revealThroughFileManager();
};

// The built-in suites through the real executable, against the real components, under a home
// of their own that they leave as it was.
void TestCli::selfTest()
{
    if (!requireProgram(QStringLiteral("/usr/bin/sqlite3")))
        QSKIP("sqlite3 is not installed");
    CliSandbox sandbox;
    QVERIFY(QDir().mkpath(sandbox.home()));
    // Lists the paths below four of the sandbox's folders, hidden ones included. Comparing two
    // such lists shows an entry added or removed, but not a change to a file's contents.
    const auto tree = [&sandbox] {
        QStringList entries;
        for (const char *root : {"home", "data", "config", "sites"}) {
            QDirIterator it(sandbox.path(QString::fromUtf8(root)),
                            QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                entries << it.next();
        }
        return entries;
    };
    const QStringList before = tree();

    const CliRun json = sandbox.run({QStringLiteral("test"), QStringLiteral("--json")});
    QVERIFY(json.finished);
    QVERIFY2(json.status == 0, json.out.constData());
    // Checked on the raw bytes, with the space before the colon, because parsing would accept any
    // spacing.
    QVERIFY(json.out.contains("\"success\" : true"));
    const QJsonObject report = QJsonDocument::fromJson(json.out).object();
    // The default of -1 makes a report without this key fail here; a plain toInt() would turn the
    // missing value into the expected 0.
    QCOMPARE(report.value(u"totalFailed").toInt(-1), 0);
    const QJsonArray suites = report.value(u"suites").toArray();
    QCOMPARE(report.value(u"suiteCount").toInt(), suites.size());
    QCOMPARE(suites.size(), 8);
    // Passed checks per suite, in the order of the report. The text reports below repeat two of
    // them, 10 for yaml and 95 for screen, so a check added to either suite has to be counted in
    // both places.
    const int expected[] = {9, 10, 9, 10, 3, 5, 51, 95};
    for (int i = 0; i < 8; ++i)
        QCOMPARE(suites.at(i).toObject().value(u"passed").toInt(), expected[i]);

    const CliRun yaml = sandbox.run({QStringLiteral("test"), QStringLiteral("yaml")});
    // The filter selects one suite while the total stays that of the JSON report, so the line must
    // read "Running 1 of 8 suites".
    QCOMPARE(yaml.status, 0);
    QVERIFY2(yaml.out.contains(QStringLiteral("(Filter: 'yaml' — Running 1 of %1 suites)")
                                   .arg(suites.size()).toUtf8()),
             yaml.out.constData());
    QVERIFY(yaml.out.contains("SUMMARY: 10 Passed, 0 Failed (1 Suites Executed)"));

    // The text report stands alone on standard output: the debug lines the suites cause (the
    // screen suite starts and stops listeners) go to the log files.
    const CliRun screens = sandbox.run({QStringLiteral("test"), QStringLiteral("screen")});
    QVERIFY2(screens.status == 0, screens.out.constData());
    QVERIFY(screens.out.contains("SUMMARY: 95 Passed, 0 Failed (1 Suites Executed)"));
    // Matches a line that begins with a bracketed date, such as "[2024-01-31 ". The multiline
    // option lets ^ match at every line start; without it only the first line of the output would
    // be examined.
    static const QRegularExpression logLine(QStringLiteral("^\\[\\d{4}-\\d\\d-\\d\\d "),
                                            QRegularExpression::MultilineOption);
    QVERIFY2(!logLine.match(QString::fromUtf8(screens.out)).hasMatch(), screens.out.constData());

    // A filter that matches nothing exits with 1, so a mistyped suite name cannot pass for a
    // successful run.
    const CliRun none = sandbox.run({QStringLiteral("test"), QStringLiteral("-f"), QStringLiteral("zzz")});
    QCOMPARE(none.status, 1);
    QVERIFY(none.out.contains("No test suites matched the filter 'zzz'."));

    const CliRun list = sandbox.run({QStringLiteral("test"), QStringLiteral("--list")});
    QCOMPARE(list.status, 0);
    QVERIFY(list.out.startsWith("Available Calvora Test Suites ("));
    // Listing must not start a suite, and RUNNING would give that away.
    QVERIFY(!list.out.contains("RUNNING"));

    // Compared after all five runs, so whatever any of them left in these folders shows up here.
    QCOMPARE(tree(), before);
}

void TestCli::listsSiteFolders()
{
    CliSandbox sandbox;
    const QString sites = sandbox.path(QStringLiteral("home/Code"));
    // Each folder stands for one case: Admin for a capital letter in the name, .git for a hidden
    // folder, zeta/inner for a nested folder that must not be listed beside its parent, and my_app
    // for a name that is no valid host name because of the underscore.
    for (const char *folder : {"blog", "Admin", ".git", "zeta/inner", "my_app"})
        QVERIFY(QDir().mkpath(sites + u'/' + QString::fromUtf8(folder)));
    // A plain file among the sites must not be listed.
    QVERIFY(TestFiles::write(sites + QStringLiteral("/notes.txt"), "x"));
    // A link to a folder counts as a site. The list gives it the link's own name and path,
    // sites/shop, and not the path in elsewhere that it leads to.
    QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("elsewhere/shop"))));
    QVERIFY(QFile::link(sandbox.path(QStringLiteral("elsewhere/shop")),
                        sites + QStringLiteral("/shop")));
    // The link's target does not exist, so there is no folder behind it and the list leaves it
    // out.
    QVERIFY(QFile::link(sandbox.path(QStringLiteral("gone")), sites + QStringLiteral("/dangling")));
    // The tilde stands for the sandbox's home, so the output is expected to carry the full path of
    // home/Code.
    sandbox.writeConfig({{QStringLiteral("webroot"), QStringLiteral("~/Code")},
                         {QStringLiteral("tld"), QStringLiteral("lab")}});

    const CliRun run = sandbox.run({QStringLiteral("list")});
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    const QByteArray root = sites.toUtf8();
    // The last column: whether a server block answers for the folder, else why not and what to do.
    // No application has looked at these folders yet, so none is called served.
    const QByteArray unserved
        = "\tnot served: invalid host name; rename the folder or link it under a host name\n";
    const QByteArray unseen = "\tnot served: Calvora has not looked at it yet\n";
    // A hidden folder is no site, as the registry has it.
    QCOMPARE(run.out,
             "Admin.lab\t" + root + "/Admin" + unseen + "blog.lab\t" + root + "/blog" + unseen
                 + "my_app.lab\t" + root + "/my_app" + unserved + "shop.lab\t" + root + "/shop"
                 + unseen + "zeta.lab\t" + root + "/zeta" + unseen);

    // An empty sites folder lists nothing and is no error.
    sandbox.writeConfig({{QStringLiteral("webroot"), sandbox.path(QStringLiteral("runtime"))}});
    const CliRun empty = sandbox.run({QStringLiteral("list")});
    QCOMPARE(empty.out, QByteArray());
    QCOMPARE(empty.status, 0);
}

void TestCli::listWithoutSitesFolder()
{
    CliSandbox sandbox;
    const QString missing = sandbox.path(QStringLiteral("no-such-folder"));
    sandbox.writeConfig({{QStringLiteral("webroot"), missing}});
    const CliRun run = sandbox.run({QStringLiteral("list")});
    // This message goes to standard output, together with status 1; the one about a missing log
    // file, in logsShowsTail, goes to standard error.
    QCOMPARE(run.out, "No webroot found at " + missing.toUtf8() + '\n');
    QCOMPARE(run.status, 1);

    // A file where the folder should be is no sites folder either.
    QVERIFY(TestFiles::write(missing, "x"));
    QCOMPARE(sandbox.run({QStringLiteral("list")}).status, 1);
}

void TestCli::listEscapesControlCharacters()
{
    CliSandbox sandbox;
    const QString sites = sandbox.sites();
    // Names that would retitle the terminal, or forge a line for a script reading the list.
    for (const QString &name : {u"a\x1b]0;owned\x07"_s, u"b\nc.test\tx"_s})
        QVERIFY(QDir().mkpath(sites + u'/' + name));
    sandbox.writeConfig({{u"webroot"_s, sites}});

    const CliRun run = sandbox.run({u"list"_s});
    QCOMPARE(run.status, 0);
    const QByteArray root = sites.toUtf8();
    const QByteArray unserved
        = "\tnot served: invalid host name; rename the folder or link it under a host name\n";
    // Each control character is spelled out in both the host and the path column: the escape byte
    // becomes the four characters \x1b, the newline \n and the tab \t. Every site therefore stays
    // on one line, and the only real tabs are those between the three columns. Nothing sets a tld
    // here, so the hosts end in the default, test.
    QCOMPARE(run.out,
             "a\\x1b]0;owned\\x07.test\t" + root + "/a\\x1b]0;owned\\x07" + unserved
                 + "b\\nc.test\\tx.test\t" + root + "/b\\nc.test\\tx" + unserved);
}

void TestCli::damagedSettingsWarnOnStandardError()
{
    CliSandbox sandbox;
    const QString file = sandbox.appSupport() + u"/config/config.json"_s;
    // The trailing comma makes this invalid JSON, and the PHP version is a number where the
    // settings hold a string. The other two values, lab and 8080, must still come through.
    QVERIFY(TestFiles::write(file, R"({"tld":"lab","nginxPort":8080,"defaultPhpVersion":8.2,})"));

    const CliRun run = sandbox.run({u"status"_s});
    QCOMPARE(run.status, 0);
    // The output stays what scripts parse; the warning goes to standard error.
    const QJsonObject status = QJsonDocument::fromJson(run.out).object();
    QCOMPARE(status.value(u"tld"_s).toString(), u"lab"_s);
    QCOMPARE(status.value(u"nginxPort"_s).toInteger(), 8080);
    // The recovered default (8.3) is not installed here; the desktop takes the installed 8.2.
    QCOMPARE(status.value(u"defaultPhp"_s).toString(), u"8.2"_s);
    const QString warning = QString::fromUtf8(run.err);
    QVERIFY2(warning.startsWith(u"warning: The settings file "_s), qPrintable(warning));
    QVERIFY2(warning.contains(u"defaultPhpVersion"_s), qPrintable(warning));
    const QStringList copies = QDir(sandbox.appSupport() + u"/config"_s)
                                   .entryList({u"config.json.corrupt-*"_s}, QDir::Files);
    // The damaged file is kept as exactly one copy, and the warning has to name it so that the
    // user can find it. The count is checked first because constFirst() needs a list that is not
    // empty.
    QCOMPARE(copies.size(), 1);
    QVERIFY(warning.contains(copies.constFirst()));
    QVERIFY(TestFiles::read(sandbox.appSupport() + u"/config/calvora_debug.log"_s)
                .contains("could not be read as it was"));

    // Told once: the settings file reads from then on.
    const CliRun again = sandbox.run({u"status"_s});
    QCOMPARE(again.err, QByteArray());
    QCOMPARE(QJsonDocument::fromJson(again.out).object().value(u"tld"_s).toString(), u"lab"_s);
}

void TestCli::statusJson()
{
    CliSandbox sandbox;
    // The default is installed: it stays as it is.
    CliSandbox::writeScript(sandbox.appSupport() + u"/bin/php8.3/bin/php"_s, "exit 0\n");
    // The expected output is a fixed file, which cannot hold the sandbox's temporary path, so the
    // webroot is written with a tilde. Its space and ampersand show how such characters appear in
    // the output.
    sandbox.writeConfig(
        {{QStringLiteral("webroot"), QStringLiteral("~/Code/sites & more")},
         {QStringLiteral("tld"), QStringLiteral("lab")},
         {QStringLiteral("nginxPort"), 8080},
         {QStringLiteral("phpVersions"), QJsonArray {QStringLiteral("8.2"), QStringLiteral("8.3")}},
         {QStringLiteral("defaultPhpVersion"), QStringLiteral("8.3")}});
    // Through the first-argument form, under a name that alone would start the windows.
    const CliRun run = sandbox.run({QStringLiteral("calvora-cli"), QStringLiteral("status")},
                                   sandbox.invocation(QStringLiteral("Calvora")));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    // The whole output is compared byte for byte, so key order, spacing and escaping count as well
    // as the values. A change to any of them needs the data file changed with it.
    QCOMPARE(run.out,
             TestFiles::read(TestFiles::sourcePath(QStringLiteral("data/cli/status.json"))));
}

// The desktop's rule on the same settings: a default that is not installed gives way to the newest
// configured version that is, and the settings say so from then on.
void TestCli::statusTakesTheInstalledDefault()
{
    if (!requireProgram(u"/usr/bin/php8.2"_s))
        QSKIP("php8.2 is not installed");
    CliSandbox sandbox;
    sandbox.writeConfig(
        {{u"phpVersions"_s, QJsonArray {u"8.2"_s, u"8.3"_s}}, {u"defaultPhpVersion"_s, u"8.3"_s}});
    // The outcome depends on 8.3 being absent: were it installed, the default would stay and the
    // two checks on 8.2 below would fail.
    QVERIFY(!QFile::exists(u"/usr/bin/php8.3"_s));
    const CliRun run = sandbox.run({u"status"_s});
    QCOMPARE(run.status, 0);
    QCOMPARE(QJsonDocument::fromJson(run.out).object().value(u"defaultPhp"_s).toString(), u"8.2"_s);
    // Read back from the file, which shows that the replacement was saved and not just printed.
    QCOMPARE(sandbox.readConfig().value(u"defaultPhpVersion"_s).toString(), u"8.2"_s);
}

void TestCli::statusCountsOnlyOwnDaemons_data()
{
    // The first three columns say what each daemon's pid file leads to, the last three whether
    // status must then report that daemon as running. The words are interpreted by place() in the
    // test itself.
    QTest::addColumn<QString>("nginx");
    QTest::addColumn<QString>("fpm");
    QTest::addColumn<QString>("dnsmasq");
    QTest::addColumn<bool>("nginxUp");
    QTest::addColumn<bool>("fpmUp");
    QTest::addColumn<bool>("dnsmasqUp");

    const QString own = QStringLiteral("own"), other = QStringLiteral("other"),
                  foreign = QStringLiteral("foreign"), ended = QStringLiteral("ended"),
                  none = QStringLiteral("none");
    QTest::newRow("all own") << own << own << own << true << true << true;
    QTest::newRow("pid files name other programs")
        << other << other << other << false << false << false;
    // The same programs, another user's, on configurations of their own.
    QTest::newRow("pid files name another user's daemons")
        << foreign << foreign << foreign << false << false << false;
    QTest::newRow("ended processes") << ended << ended << ended << false << false << false;
    // Daemons of the same names run (the distribution's, say), but none is ours.
    QTest::newRow("no pid files") << none << none << none << false << false << false;
    // One daemon of each sort in the same run shows that each is judged by its own pid file: nginx
    // is up although the other two are not.
    QTest::newRow("mixed") << own << ended << foreign << true << false << false;
}

void TestCli::statusCountsOnlyOwnDaemons()
{
    QFETCH(QString, nginx);
    QFETCH(QString, fpm);
    QFETCH(QString, dnsmasq);
    QFETCH(bool, nginxUp);
    QFETCH(bool, fpmUp);
    QFETCH(bool, dnsmasqUp);

    CliSandbox sandbox;
    // Another user's daemons of the same programs run in every case, so only the pid files decide.
    ForeignDaemons foreignDaemons;
    // An empty text means the daemons started; otherwise it says what went wrong and becomes the
    // failure message.
    const QString started = foreignDaemons.start();
    QVERIFY2(started.isEmpty(), qPrintable(started));
    QVERIFY(QDir().mkpath(sandbox.path(QStringLiteral("daemons"))));
    // Declared after the sandbox, so it is destroyed first and its process has ended before the
    // folder holding its program is removed.
    StandIn otherProcess(sandbox.path(QStringLiteral("daemons")), QStringLiteral("sleeper"));
    QProcess finished;
    finished.start(QStringLiteral("/bin/true"));
    QVERIFY(finished.waitForFinished());
    // The process has been waited for, so it is not left as a zombie. QProcess may no longer
    // report the id by then, in which case 999999 is used.
    const qint64 endedPid = finished.processId() > 0 ? finished.processId() : 999999;

    const QString support = sandbox.appSupport();
    // Sets up one daemon as the table asks. For own it starts the real program through runOwn, for
    // none it writes nothing, and otherwise it puts a single process id and a line end into the
    // pid file. The daemon argument matters for foreign alone. False means the setup failed, which
    // ends the test before status is run.
    auto place = [&](const QString &kind, const QString &file, ForeignDaemons::Daemon daemon,
                     const std::function<bool()> &runOwn) {
        if (kind == u"none")
            return true;
        if (kind == u"own")
            return runOwn();
        // What is left after other and foreign is ended, the last of the five words in the table.
        const qint64 pid = kind == u"other" ? otherProcess.pid()
            : kind == u"foreign"            ? foreignDaemons.pid(daemon)
                                            : endedPid;
        return TestFiles::write(file, QByteArray::number(pid) + '\n');
    };
    QVERIFY(place(nginx, support + QStringLiteral("/nginx.pid"), ForeignDaemons::nginx,
                  [&] { return sandbox.runNginxStandIn(); }));
    // The file name carries the version, so 8.2 here and in runPoolStandIn have to agree for the
    // own and the foreign cases to concern the same pool.
    QVERIFY(place(fpm, support + QStringLiteral("/php-fpm/php-8.2.pid"), ForeignDaemons::phpFpm,
                  [&] { return sandbox.runPoolStandIn(QStringLiteral("8.2")); }));
    QVERIFY(place(dnsmasq, support + QStringLiteral("/dnsmasq.pid"), ForeignDaemons::dnsmasq,
                  [&] { return sandbox.runDnsmasqStandIn(); }));

    const CliRun run = sandbox.run({QStringLiteral("status")});
    QCOMPARE(run.status, 0);
    const QJsonObject services
        = QJsonDocument::fromJson(run.out).object().value(QStringLiteral("services")).toObject();
    QCOMPARE(services.value(QStringLiteral("nginx")).toBool(), nginxUp);
    QCOMPARE(services.value(QStringLiteral("phpFpm")).toBool(), fpmUp);
    QCOMPARE(services.value(QStringLiteral("dnsmasq")).toBool(), dnsmasqUp);
    // Reading a pid file that names someone else's daemon must not disturb that daemon, so they
    // are checked again after the command has run.
    const QString untouched = foreignDaemons.untouched();
    QVERIFY2(untouched.isEmpty(), qPrintable(untouched));
}

void TestCli::logsShowsTail()
{
    CliSandbox sandbox;
    // The default version decides which file `logs php` shows, here php8.4-fpm-error.log.
    sandbox.writeConfig({{QStringLiteral("defaultPhpVersion"), QStringLiteral("8.4")}});
    const QString logs = sandbox.appSupport() + QStringLiteral("/logs");
    QByteArray access;
    for (int i = 1; i <= 60; ++i)
        access += "line " + QByteArray::number(i) + '\n';
    QVERIFY(QDir().mkpath(logs));
    QVERIFY(TestFiles::write(logs + QStringLiteral("/nginx-access.log"), access));
    QVERIFY(TestFiles::write(logs + QStringLiteral("/php8.4-fpm-error.log"), "fpm says\n"));

    const CliRun nginx = sandbox.run({QStringLiteral("logs")});
    QCOMPARE(nginx.status, 0);
    QCOMPARE(nginx.out, access.mid(access.indexOf("line 11\n")));

    const CliRun php = sandbox.run({QStringLiteral("logs"), QStringLiteral("php")});
    QCOMPARE(php.out, QByteArray("fpm says\n"));
    QCOMPARE(php.status, 0);

    const CliRun missing = sandbox.run({QStringLiteral("logs"), QStringLiteral("mail")});
    // A name without a log of its own kind is still turned into a file name, mail into mail.log,
    // and the message gives the full path that was tried.
    QCOMPARE(missing.err, "No log file at " + logs.toUtf8() + "/mail.log\n");
    QCOMPARE(missing.out, QByteArray());
    QCOMPARE(missing.status, 1);
}

void TestCli::logsFollowStopsWithTheCommand()
{
    CliSandbox sandbox;
    const QString log = sandbox.appSupport() + QStringLiteral("/logs/dump-server.log");
    QVERIFY(QDir().mkpath(QFileInfo(log).path()));
    // The log exists before the command starts, since a missing one ends the command with an
    // error, as logsShowsTail has it.
    QVERIFY(TestFiles::write(log, "first\n"));

    QProcess cli;
    // Started as a process of its own because the test has to write to the log and look for
    // children while the command is still running.
    cli.setProcessEnvironment(sandbox.environment());
    cli.start(sandbox.invocation(),
              {QStringLiteral("logs"), QStringLiteral("-f"), QStringLiteral("dump")});
    QVERIFY(cli.waitForStarted());
    QByteArray seen;
    // The condition is evaluated again and again, and each read empties the process's buffer.
    // Adding to `seen` keeps the earlier pieces, so text that arrives split over two reads is
    // still found.
    QTRY_VERIFY_WITH_TIMEOUT((seen += cli.readAllStandardOutput()).contains("first\n"), 10'000);

    QFile file(log);
    QVERIFY(file.open(QIODevice::Append));
    file.write("appended\n");
    // Closing flushes the line to disk; until then it could sit in QFile's buffer and the command
    // would have nothing to show.
    file.close();
    QTRY_VERIFY_WITH_TIMEOUT((seen += cli.readAllStandardOutput()).contains("appended\n"), 10'000);

    // Looked up before the command is stopped, because a child whose parent has ended is handed to
    // another process and no longer appears here.
    const QList<qint64> tails = childrenOf(cli.processId());
    QCOMPARE(tails.size(), 1);
    // Taken while the program still runs, as a process id alone could be given to another process
    // after it ends.
    const std::optional<ProcessIdentity> tail = ProcessIdentity::of(pid_t(tails.constFirst()));
    QVERIFY(tail);
    // Stopping the command stops the program it follows the log with.
    cli.terminate();
    QVERIFY(cli.waitForFinished(10'000));
    // The command handles the signal itself and exits with its number, 15 on Linux. Dying from the
    // signal would be reported as CrashExit.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QCOMPARE(cli.exitCode(), SIGTERM);
    // Polled, because the program may end slightly later than the command that started it.
    QTRY_VERIFY_WITH_TIMEOUT(!tail->isRunning(), 10'000);
}

void TestCli::openAndReveal_data()
{
    // openerStatus is what the substitute xdg-open exits with, and status what the command must
    // exit with. An empty `opened` means that xdg-open must not be started at all.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("openerStatus");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("opened"); // "<sites>" stands for the sites folder
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("open") << QStringList {QStringLiteral("open"), QStringLiteral("blog")} << 0 << 0
                          << QStringLiteral("http://blog.test") << QByteArray();
    // A status of 4 cannot be mistaken for the command's own 0 or 1, so it must have come from the
    // opener.
    QTest::newRow("opener's status passed on")
        << QStringList {QStringLiteral("open"), QStringLiteral("blog")} << 4 << 4
        << QStringLiteral("http://blog.test") << QByteArray();
    QTest::newRow("open without a name") << QStringList {QStringLiteral("open")} << 0 << 1
                                         << QString() << QByteArray("Usage: calvora open <site>\n");
    QTest::newRow("open a missing site")
        << QStringList {QStringLiteral("open"), QStringLiteral("shop")} << 0 << 1 << QString()
        << QByteArray("Site 'shop' not found at <sites>/shop\n");
    QTest::newRow("open a site that is not served")
        << QStringList {QStringLiteral("open"), QStringLiteral("my_app")} << 0 << 1 << QString()
        << QByteArray("Site 'my_app' is not served: invalid host name; rename the folder or link "
                      "it under a host name\n");
    // The sandbox has no session bus and so no file manager to ask, which leaves reveal to hand
    // the folder to xdg-open. revealThroughFileManager covers the way over the bus.
    QTest::newRow("reveal") << QStringList {QStringLiteral("reveal"), QStringLiteral("blog")} << 0
                            << 0 << QStringLiteral("<sites>/blog") << QByteArray();
    QTest::newRow("reveal without a name")
        << QStringList {QStringLiteral("reveal")} << 0 << 1 << QString()
        << QByteArray("Usage: calvora reveal <site>\n");
    QTest::newRow("reveal a missing site")
        << QStringList {QStringLiteral("reveal"), QStringLiteral("x y")} << 0 << 1 << QString()
        << QByteArray("Site 'x y' not found at <sites>/x y\n");
}

void TestCli::openAndReveal()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, openerStatus);
    QFETCH(int, status);
    QFETCH(QString, opened);
    QFETCH(QByteArray, err);

    CliSandbox sandbox;
    // blog is the site that can be opened and my_app exists but has an invalid host name; shop and
    // "x y" are left out on purpose, for the rows about missing sites.
    QVERIFY(QDir().mkpath(sandbox.sites() + QStringLiteral("/blog")));
    QVERIFY(QDir().mkpath(sandbox.sites() + QStringLiteral("/my_app")));
    // The web server's real ports and the site's security never change the address.
    sandbox.writeConfig({{QStringLiteral("webroot"), sandbox.sites()},
                         {QStringLiteral("nginxPort"), 8080},
                         {QStringLiteral("nginxSslPort"), 8443}});
    // The application served blog when it last looked, and its nginx runs.
    QVERIFY(sandbox.writeServingRecord({{QStringLiteral("blog"), QString()}}));
    QVERIFY(sandbox.runNginxStandIn());
    const QString record = sandbox.path(QStringLiteral("opened.txt"));
    CliSandbox::writeScript(sandbox.tools() + QStringLiteral("/xdg-open"),
                            "printf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\nexit "
                                + QByteArray::number(openerStatus) + '\n');

    const CliRun run = sandbox.run(arguments);
    const QByteArray sites = sandbox.sites().toUtf8();
    QCOMPARE(run.err, QByteArray(err).replace("<sites>", sites));
    QCOMPARE(run.status, status);
    QCOMPARE(run.out, QByteArray());
    const QByteArray expected
        = opened.isEmpty() ? QByteArray() : opened.toUtf8().replace("<sites>", sites) + '\n';
    // A missing record counts as empty, which is what the rows without an opened address expect.
    QCOMPARE(QFile::exists(record) ? TestFiles::read(record) : QByteArray(), expected);
}

// A site is named as a folder of the sites folder: a path that leads elsewhere is refused with a
// message, whether or not something exists where it leads.
void TestCli::siteNamesAreNotPaths_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("name");

    QTest::newRow("open above the sites folder")
        << QStringList {u"open"_s, u"../../../etc"_s} << u"../../../etc"_s;
    QTest::newRow("reveal a neighbour of the sites folder")
        << QStringList {u"reveal"_s, u"../outside"_s} << u"../outside"_s;
    QTest::newRow("reveal the folder above") << QStringList {u"reveal"_s, u".."_s} << u".."_s;
    QTest::newRow("reveal the sites folder itself") << QStringList {u"reveal"_s, u"."_s} << u"."_s;
    // This folder exists and lies within the sites folder, yet it is refused, because only a
    // direct child is a site.
    QTest::newRow("reveal a folder inside a site")
        << QStringList {u"reveal"_s, u"blog/public"_s} << u"blog/public"_s;
    QTest::newRow("open an absolute path") << QStringList {u"open"_s, u"/etc"_s} << u"/etc"_s;
    // An argument that is present but empty gets the refusal, while leaving the argument out gives
    // the usage line in openAndReveal.
    QTest::newRow("reveal an empty name") << QStringList {u"reveal"_s, QString()} << QString();
}

void TestCli::siteNamesAreNotPaths()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, name);

    CliSandbox sandbox;
    // The targets of blog/public and ../outside really exist, so those rows are refused for the
    // form of the name and not for a missing folder.
    QVERIFY(QDir().mkpath(sandbox.sites() + u"/blog/public"_s));
    QVERIFY(QDir().mkpath(sandbox.path(u"outside"_s)));
    sandbox.writeConfig({{u"webroot"_s, sandbox.sites()}});
    const QString record = sandbox.path(u"opened.txt"_s);
    CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                            "printf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");

    const CliRun run = sandbox.run(arguments);
    QCOMPARE(run.err,
             "'" + name.toUtf8() + "' is not a site name: a site is a folder directly in "
                 + sandbox.sites().toUtf8() + '\n');
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.status, 1);
    // No record means xdg-open was never started, so the refusal came before anything was opened.
    QVERIFY(!QFile::exists(record));
}

void TestCli::revealThroughFileManager_data()
{
    QTest::addColumn<bool>("refuse");
    QTest::newRow("shown") << false;
    QTest::newRow("refused: the folder is opened instead") << true;
}

void TestCli::revealThroughFileManager()
{
    QFETCH(bool, refuse);
    const QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    FakeFileManager fileManager(refuse);
    // The address is tested first, so without one the session bus is not contacted. Registration
    // also fails when another program already owns the file manager's name.
    if (address.isEmpty() || !fileManager.registerOnSessionBus())
        SKIP_OR_FAIL_MISSING_TOOL("no private session bus");

    CliSandbox sandbox;
    // The space in the name makes the encoding visible: the file manager must receive it as
    // my%20blog, while xdg-open gets the plain path.
    const QString site = sandbox.sites() + QStringLiteral("/my blog");
    QVERIFY(QDir().mkpath(site));
    sandbox.writeConfig({{QStringLiteral("webroot"), sandbox.sites()}});
    // The application served blog when it last looked, and its nginx runs.
    QVERIFY(sandbox.writeServingRecord({{QStringLiteral("blog"), QString()}}));
    QVERIFY(sandbox.runNginxStandIn());
    const QString record = sandbox.path(QStringLiteral("opened.txt"));
    CliSandbox::writeScript(sandbox.tools() + QStringLiteral("/xdg-open"),
                            "printf '%s\\n' \"$@\" >> '" + record.toUtf8() + "'\n");
    // The sandbox leaves out the session bus, so the command reaches the fake file manager only
    // when the address is handed back to it.
    sandbox.setVariable(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), address);

    // Run without blocking: the file manager answers from this process's event loop.
    QProcess cli;
    cli.setProcessEnvironment(sandbox.environment());
    cli.start(sandbox.invocation(), {QStringLiteral("reveal"), QStringLiteral("my blog")});
    QVERIFY(cli.waitForStarted());
    // The polling keeps the event loop turning, and with it the delivery of ShowItems; the command
    // waits for that answer before it ends.
    QTRY_COMPARE_WITH_TIMEOUT(cli.state(), QProcess::NotRunning, 20'000);
    QCOMPARE(cli.readAllStandardError(), QByteArray());
    QCOMPARE(cli.exitCode(), 0);
    if (refuse) {
        // A refused request is not recorded. The command then falls back to xdg-open with the
        // site's folder and still exits with 0, so the refusal never surfaces as an error.
        QCOMPARE(fileManager.shown(), QStringList());
        QCOMPARE(TestFiles::read(record), site.toUtf8() + '\n');
    } else {
        QCOMPARE(fileManager.shown(),
                 QStringList {QUrl::fromLocalFile(site).toString(QUrl::FullyEncoded)});
        // When the file manager has shown the folder, it must not be opened a second time.
        QVERIFY(!QFile::exists(record));
    }
}

// Runs on QCoreApplication, so the tests need no display but still have the event loop that D-Bus
// and the polling macros rely on.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
