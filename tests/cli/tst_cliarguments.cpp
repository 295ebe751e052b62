// SPDX-License-Identifier: GPL-3.0-or-later
// How the real executable reads the words after a command: the usage texts, a command's own help,
// the arguments a command passes over, the options of `test`, and the escaping of whatever a
// message repeats of them.
#include "clisandbox.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// A user with one site, two installed PHP versions (8.3 the default), two logs, an opener that
// records what it was handed, a PHP that prints its arguments, and the command link pointing
// elsewhere: every command has something to do, and what it did shows afterwards.
class World
{
public:
    World()
    {
        QDir().mkpath(sandbox.sites() + u"/blog"_s);
        sandbox.writeConfig({{u"webroot"_s, sandbox.sites()}, {u"defaultPhpVersion"_s, u"8.3"_s}});
        const QString logs = sandbox.appSupport() + u"/logs"_s;
        TestFiles::write(logs + u"/nginx-access.log"_s, "nginx line\n");
        TestFiles::write(logs + u"/php8.3-fpm-error.log"_s, "php line\n");
        for (const char *version : {"8.3", "8.4"})
            CliSandbox::writeScript(sandbox.appSupport() + u"/bin/php"_s + QString::fromUtf8(version)
                                        + u"/bin/php"_s,
                                    "echo php " + QByteArray(version) + " \"$@\"\n");
        CliSandbox::writeScript(sandbox.tools() + u"/xdg-open"_s,
                                "printf '%s\\n' \"$@\" >> '" + opened().toUtf8() + "'\n");
        QDir().mkpath(sandbox.home() + u"/bin"_s);
        QFile::link(elsewhere(), link());
    }

    QString opened() const { return sandbox.path(u"opened.txt"_s); }
    QString link() const { return sandbox.home() + u"/bin/calvora"_s; }
    QString elsewhere() const { return sandbox.path(u"elsewhere/calvora"_s); }

    // The placeholders of an expected text: <sites>, <logs>, <link>, <program>.
    QByteArray expand(QByteArray text) const
    {
        return text.replace("<sites>", sandbox.sites().toUtf8())
            .replace("<logs>", (sandbox.appSupport() + u"/logs"_s).toUtf8())
            .replace("<link>", link().toUtf8())
            .replace("<program>", sandbox.invocation().toUtf8());
    }

    // What the commands changed: the opener's record, the default PHP and the command link
    // ("elsewhere", "ours" or "gone").
    QByteArray openerRecord() const
    {
        return QFile::exists(opened()) ? TestFiles::read(opened()) : QByteArray();
    }
    QString defaultPhp() const
    {
        return sandbox.readConfig().value(u"defaultPhpVersion"_s).toString();
    }
    QString linkState() const
    {
        const QFileInfo info(link());
        if (!info.isSymLink())
            return u"gone"_s;
        return info.symLinkTarget() == elsewhere() ? u"elsewhere"_s : u"ours"_s;
    }

    CliSandbox sandbox;
};

} // namespace

class TestCliArguments : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void dispatch_data();
    void dispatch();
    void commandHelp_data();
    void commandHelp();
    void argumentsPassedOver_data();
    void argumentsPassedOver();
    void selfTestArguments_data();
    void selfTestArguments();
    void repeatedInputIsEscaped_data();
    void repeatedInputIsEscaped();
};

void TestCliArguments::dispatch_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");

    const QByteArray text = expectedUsage();
    QTest::newRow("no command") << u"calvora"_s << QStringList() << 1 << text << QByteArray();
    for (const char *word : {"help", "--help", "-h"})
        QTest::newRow(word) << u"calvora"_s << QStringList {QString::fromUtf8(word)} << 0 << text
                            << QByteArray();
    QTest::newRow("help with a command after it")
        << u"calvora"_s << QStringList {u"help"_s, u"open"_s} << 0 << text << QByteArray();
    QTest::newRow("unknown") << u"calvora-cli"_s << QStringList {u"frobnicate"_s, u"x"_s} << 2
                             << text << QByteArray("Unknown command: frobnicate\n");
    QTest::newRow("words are case-sensitive")
        << u"calvora"_s << QStringList {u"LIST"_s} << 2 << text
        << QByteArray("Unknown command: LIST\n");
    QTest::newRow("first argument under another name")
        << u"Calvora"_s << QStringList {u"calvora-cli"_s} << 1 << text << QByteArray();
}

void TestCliArguments::dispatch()
{
    QFETCH(QString, name);
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    CliSandbox sandbox;
    QVERIFY(sandbox.isValid());
    const CliRun run = sandbox.run(arguments, sandbox.invocation(name));
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, err);
    QCOMPARE(run.status, status);
}

// --help (or -h) anywhere after a command's word prints that command's usage and does nothing
// else; what follows php, composer and artisan stays the program's own.
void TestCliArguments::commandHelp_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("out");

    const auto row = [](const char *name, const QStringList &arguments, const char *out) {
        QTest::newRow(name) << arguments << QByteArray(out);
    };
    row("list", {u"list"_s, u"--help"_s}, "Usage: calvora list\n\nList detected sites\n");
    row("open", {u"open"_s, u"--help"_s},
        "Usage: calvora open <site>\n\nOpen a site in the default browser\n");
    row("open, after the site", {u"open"_s, u"blog"_s, u"--help"_s},
        "Usage: calvora open <site>\n\nOpen a site in the default browser\n");
    row("reveal, short", {u"reveal"_s, u"-h"_s, u"blog"_s},
        "Usage: calvora reveal <site>\n\nReveal a site folder in File Manager\n");
    row("use", {u"use"_s, u"8.4"_s, u"--help"_s},
        "Usage: calvora use <version>\n\nSwitch global CLI PHP version (e.g. calvora use 8.3)\n");
    row("logs", {u"logs"_s, u"-f"_s, u"--help"_s},
        "Usage: calvora logs [name] [-f]\n\nTail a log file (nginx, php, dump); -f to follow\n");
    row("status", {u"status"_s, u"--help"_s}, "Usage: calvora status\n\nPrint service status as JSON\n");
    row("install", {u"install"_s, u"--help"_s},
        "Usage: calvora install\n\nSymlink this binary to ~/bin/calvora\n");
    row("uninstall", {u"uninstall"_s, u"-h"_s},
        "Usage: calvora uninstall\n\nRemove the ~/bin/calvora symlink\n");
    row("php: the program's own", {u"php"_s, u"--help"_s}, "php 8.3 --help\n");
}

void TestCliArguments::commandHelp()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, out);

    const World world;
    const CliRun run = world.sandbox.run(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.out, out);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(world.openerRecord(), QByteArray());
    QCOMPARE(world.defaultPhp(), u"8.3"_s);
    QCOMPARE(world.linkState(), u"elsewhere"_s);
}

// open, reveal and use take the first argument after their word, list, status, install and
// uninstall none: the rest is passed over with a note on standard error, and the command runs
// and ends as it would without it. logs takes every argument, the last name winning.
void TestCliArguments::argumentsPassedOver_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("out"); // a text the output holds; empty: no output
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("opened");
    QTest::addColumn<QString>("defaultPhp");
    QTest::addColumn<QString>("link");

    const QString php = u"8.3"_s;
    // Whether a site is served is not the point here: a missing one shows which name was taken.
    QTest::newRow("open takes only the first name")
        << QStringList {u"open"_s, u"shop"_s, u"blog"_s} << 1 << QByteArray()
        << QByteArray("Ignored argument 'blog'.\nSite 'shop' not found at <sites>/shop\n")
        << QByteArray() << php << u"elsewhere"_s;
    QTest::newRow("reveal with an option after the name")
        << QStringList {u"reveal"_s, u"blog"_s, u"--new-window"_s} << 0 << QByteArray()
        << QByteArray("Ignored argument '--new-window'.\n") << QByteArray("<sites>/blog\n") << php
        << u"elsewhere"_s;
    QTest::newRow("use takes the first version")
        << QStringList {u"use"_s, u"8.4"_s, u"8.3"_s} << 0
        << QByteArray("Switched active CLI PHP version to PHP 8.4!")
        << QByteArray("Ignored argument '8.3'.\n") << QByteArray() << u"8.4"_s << u"elsewhere"_s;
    QTest::newRow("list with an option") << QStringList {u"list"_s, u"--x"_s} << 0
                                         << QByteArray("blog.test\t")
                                         << QByteArray("Ignored argument '--x'.\n") << QByteArray()
                                         << php << u"elsewhere"_s;
    QTest::newRow("status with arguments")
        << QStringList {u"status"_s, u"a"_s, u"b"_s} << 0 << QByteArray("\"defaultPhp\" : \"8.3\"")
        << QByteArray("Ignored arguments 'a', 'b'.\n") << QByteArray() << php << u"elsewhere"_s;
    QTest::newRow("install with a folder")
        << QStringList {u"install"_s, u"/usr/local/bin"_s} << 0
        << QByteArray("Installed symlink: <link> -> <program>")
        << QByteArray("Ignored argument '/usr/local/bin'.\n") << QByteArray() << php << u"ours"_s;
    QTest::newRow("uninstall with an option")
        << QStringList {u"uninstall"_s, u"--yes-really"_s} << 0 << QByteArray("Removed <link>")
        << QByteArray("Ignored argument '--yes-really'.\n") << QByteArray() << php << u"gone"_s;
    QTest::newRow("logs: the last name wins")
        << QStringList {u"logs"_s, u"php"_s, u"nginx"_s} << 0 << QByteArray("nginx line")
        << QByteArray() << QByteArray() << php << u"elsewhere"_s;
    QTest::newRow("logs: an unknown option names a log")
        << QStringList {u"logs"_s, u"--follow"_s} << 1 << QByteArray()
        << QByteArray("No log file at <logs>/--follow.log\n") << QByteArray() << php
        << u"elsewhere"_s;
}

void TestCliArguments::argumentsPassedOver()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, opened);
    QFETCH(QString, defaultPhp);
    QFETCH(QString, link);

    const World world;
    const CliRun run = world.sandbox.run(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, world.expand(err));
    QCOMPARE(run.status, status);
    if (out.isEmpty())
        QCOMPARE(run.out, QByteArray());
    else
        QVERIFY2(run.out.contains(world.expand(out)), run.out.constData());
    QCOMPARE(world.openerRecord(), world.expand(opened));
    QCOMPARE(world.defaultPhp(), defaultPhp);
    QCOMPARE(world.linkState(), link);
}

// test reads its options from left to right: a --filter at the end drops the filter and runs
// every suite, unknown options and extra words are passed over with a note, and a filter it
// repeats reaches the terminal with its control characters written out.
void TestCliArguments::selfTestArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status"); // -1: whatever the suites decide
    QTest::addColumn<QByteArray>("err");
    QTest::addColumn<QByteArray>("out"); // a line the output holds
    QTest::addColumn<bool>("filterLine");

    const QByteArray noMatch = "No test suites matched the filter 'zzz'.";
    QTest::newRow("--filter last runs every suite without a filter line")
        << QStringList {u"test"_s, u"zzz"_s, u"--filter"_s} << -1 << QByteArray()
        << QByteArray("(8 Suites Executed)") << false;
    QTest::newRow("unknown option")
        << QStringList {u"test"_s, u"--frobnicate"_s, u"-f"_s, u"zzz"_s} << 1
        << QByteArray("Ignored argument '--frobnicate'.\n") << noMatch << true;
    QTest::newRow("the first bare word is the filter")
        << QStringList {u"test"_s, u"zzz"_s, u"yaml"_s} << 1
        << QByteArray("Ignored argument 'yaml'.\n") << noMatch << true;
    QTest::newRow("the last -f wins")
        << QStringList {u"test"_s, u"-f"_s, u"yaml"_s, u"-f"_s, u"zzz"_s} << 1 << QByteArray()
        << noMatch << true;
    QTest::newRow("--list at once")
        << QStringList {u"test"_s, u"--list"_s, u"--frobnicate"_s} << 0 << QByteArray()
        << QByteArray("  8. Screen-Level UI Smoke Tests\n") << false;
    QTest::newRow("unknown option with a terminal escape")
        << QStringList {u"test"_s, u"--\x1b[2J"_s, u"-f"_s, u"zzz"_s} << 1
        << QByteArray("Ignored argument '--\\x1b[2J'.\n") << noMatch << true;
    QTest::newRow("filter with a terminal title and bell")
        << QStringList {u"test"_s, u"-f"_s, u"\x1b]0;owned\x07"_s} << 1 << QByteArray()
        << QByteArray("No test suites matched the filter '\\x1b]0;owned\\x07'.") << true;
}

void TestCliArguments::selfTestArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, err);
    QFETCH(QByteArray, out);
    QFETCH(bool, filterLine);

    CliSandbox sandbox;
    const CliRun run = sandbox.run(arguments);
    QVERIFY(run.finished);
    QCOMPARE(run.err, err);
    if (status >= 0)
        QCOMPARE(run.status, status);
    QVERIFY2(run.out.contains(out), run.out.constData());
    QCOMPARE(run.out.contains("(Filter:"), filterLine);
    QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07'));
}

// Whatever a message repeats of the user's input reaches the terminal with its control
// characters written out: no escape sequence, bell or reordering of the line.
void TestCliArguments::repeatedInputIsEscaped_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("err"); // "<sites>" and "<logs>" stand for those folders

    QTest::newRow("reveal: terminal title and bell")
        << QStringList {u"reveal"_s, u"\x1b]0;owned\x07"_s} << 1
        << QByteArray("Site '\\x1b]0;owned\\x07' not found at <sites>/\\x1b]0;owned\\x07\n");
    QTest::newRow("open: colour and C1 control")
        << QStringList {u"open"_s, u"\x1b[31mred\u009b"_s} << 1
        << QByteArray("Site '\\x1b[31mred\\x9b' not found at <sites>/\\x1b[31mred\\x9b\n");
    QTest::newRow("reveal: right-to-left override")
        << QStringList {u"reveal"_s, u"a\u202eb\u2066c"_s} << 1
        << QByteArray("Site 'a\\u202eb\\u2066c' not found at <sites>/a\\u202eb\\u2066c\n");
    QTest::newRow("not a site name") << QStringList {u"open"_s, u"../\x1b[2J"_s} << 1
                                     << QByteArray("'../\\x1b[2J' is not a site name: a site is "
                                                   "a folder directly in <sites>\n");
    QTest::newRow("unknown command")
        << QStringList {u"\x1b[2Jwipe"_s} << 2 << QByteArray("Unknown command: \\x1b[2Jwipe\n");
    QTest::newRow("passed-over option") << QStringList {u"list"_s, u"--\x07"_s} << 0
                                        << QByteArray("Ignored argument '--\\x07'.\n");
    QTest::newRow("passed-over argument") << QStringList {u"status"_s, u"\nforged line"_s} << 0
                                          << QByteArray("Ignored argument '\\nforged line'.\n");
    QTest::newRow("missing log") << QStringList {u"logs"_s, u"\x1b]0;x\x07"_s} << 1
                                 << QByteArray("No log file at <logs>/\\x1b]0;x\\x07.log\n");
}

void TestCliArguments::repeatedInputIsEscaped()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, err);

    CliSandbox sandbox;
    sandbox.writeConfig({{u"webroot"_s, sandbox.sites()}});
    QVERIFY(QDir().mkpath(sandbox.sites()));
    const CliRun run = sandbox.run(arguments);
    QCOMPARE(run.err,
             QByteArray(err)
                 .replace("<sites>", sandbox.sites().toUtf8())
                 .replace("<logs>", (sandbox.appSupport() + u"/logs"_s).toUtf8()));
    QCOMPARE(run.status, status);
    QVERIFY(!run.out.contains('\x1b') && !run.out.contains('\x07'));
}

QTEST_GUILESS_MAIN(TestCliArguments)
#include "tst_cliarguments.moc"
