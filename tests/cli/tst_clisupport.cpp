// SPDX-License-Identifier: GPL-3.0-or-later
// The command line's pure parts, in-process: detection, usage, the JSON layout,
// log selection and link verification.
#include "cli/calvoracli.h"
#include "cli/prettyjson.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

// Checks parts of CalvoraCLI and PrettyJson that can be called directly, comparing results with
// fixed expectations. A slot ending in _data fills a table, and Qt Test then calls the slot of the
// same name once per row, where QFETCH picks up the values by column name. The usage test compares
// with a file from the source tree instead, and the symlink test builds its own temporary folder.
// The slots share no state, so each can run alone.
class TestCliSupport : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void detection_data();
    void detection();
    void usageText();
    void prettyJson_data();
    void prettyJson();
    void logSelection_data();
    void logSelection();
    void verifySymlink();
};

// In rows with commandLine false the empty command is a filler: detection() compares the command
// only when there is a result.
void TestCliSupport::detection_data()
{
    QTest::addColumn<QStringList>("process");
    QTest::addColumn<bool>("commandLine");
    QTest::addColumn<QStringList>("command");

    auto args = [](std::initializer_list<const char *> list) {
        QStringList result;
        for (const char *item : list)
            result << QString::fromUtf8(item);
        return result;
    };
    QTest::newRow("name alone") << args({"/usr/local/bin/calvora"}) << true << QStringList();
    QTest::newRow("name and command")
        << args({"calvora", "list", "x"}) << true << args({"list", "x"});
    QTest::newRow("cli name") << args({"/opt/x/calvora-cli", "status"}) << true << args({"status"});
    QTest::newRow("first argument, any program")
        << args({"/opt/Calvora", "calvora-cli", "status"}) << true << args({"status"});
    // Both signs are present here. Going by the name would leave calvora-cli as the command; the
    // expected result drops both words and keeps open blog.
    QTest::newRow("first argument wins over the name")
        << args({"calvora", "calvora-cli", "open", "blog"}) << true << args({"open", "blog"});
    // Names are matched with their case, so a valid command after Calvora or CALVORA changes
    // nothing.
    QTest::newRow("capitalised name") << args({"/opt/Calvora", "help"}) << false << QStringList();
    QTest::newRow("upper-case name") << args({"CALVORA", "list"}) << false << QStringList();
    QTest::newRow("capitalised cli name")
        << args({"Calvora-CLI", "list"}) << false << QStringList();
    QTest::newRow("cli word not first")
        << args({"/opt/Calvora", "x", "calvora-cli"}) << false << QStringList();
    // Only the last part of the path counts as the name; a folder called calvora must not match.
    QTest::newRow("name inside a folder name")
        << args({"/calvora/Calvora"}) << false << QStringList();
}

void TestCliSupport::detection()
{
    QFETCH(QStringList, process);
    QFETCH(bool, commandLine);
    QFETCH(QStringList, command);
    const std::optional<QStringList> result = CalvoraCLI::commandArguments(process);
    // No result means no command line, while an empty list means a command line without a command,
    // as in the row "name alone".
    QCOMPARE(result.has_value(), commandLine);
    if (result)
        QCOMPARE(*result, command);
}

void TestCliSupport::usageText()
{
    const QString text = CalvoraCLI::usageText();
    // The stored text ends with a line feed that usageText() leaves out, so one is added before
    // comparing.
    QCOMPARE(text + u'\n',
             QString::fromUtf8(
                 TestFiles::read(TestFiles::sourcePath(QStringLiteral("data/cli/usage.txt")))));
    // Sixteen line feeds separate seventeen lines, so the loop below visits indexes 5 to 16.
    QCOMPARE(text.count(u'\n'), 16);
    // Every synopsis column is 24 characters wide.
    const QStringList lines = text.split(u'\n');
    // A 24-character column that starts at index 2 ends at index 25, which must be blank, and the
    // next text starts at 26. at() requires the index to lie inside the line.
    for (qsizetype i = 5; i < lines.size(); ++i)
        QVERIFY2(lines[i].at(26) != u' ' && lines[i].at(25) == u' ', qPrintable(lines[i]));
}

void TestCliSupport::prettyJson_data()
{
    QTest::addColumn<QJsonValue>("value");
    QTest::addColumn<QByteArray>("expected");

    QTest::newRow("escapes") << QJsonValue(QStringLiteral("a/b \"q\" \\ \t\n\x01 é"))
                             << QByteArray("\"a\\/b \\\"q\\\" \\\\ \\t\\n\\u0001 \xc3\xa9\"");
    QTest::newRow("numbers") << QJsonValue(QJsonArray {8080, -1, 0.5})
                             << QByteArray("[\n  8080,\n  -1,\n  0.5\n]");
    // The keys go in as b, a, c and must come out as a, b, c. Each level indents by two more
    // spaces, and the colon has a space on both sides.
    QTest::newRow("nested") << QJsonValue(
        QJsonObject {{QStringLiteral("b"), QJsonObject {{QStringLiteral("x"), true}}},
                     {QStringLiteral("a"), QJsonArray {QStringLiteral("8.3")}},
                     {QStringLiteral("c"), QJsonValue::Null}})
                            << QByteArray("{\n  \"a\" : [\n    \"8.3\"\n  ],\n  \"b\" : {\n"
                                          "    \"x\" : true\n  },\n  \"c\" : null\n}");
    QTest::newRow("empty containers") << QJsonValue(
        QJsonObject {{QStringLiteral("o"), QJsonObject()}, {QStringLiteral("p"), QJsonArray()}})
                                      << QByteArray("{\n  \"o\" : {},\n  \"p\" : []\n}");
}

void TestCliSupport::prettyJson()
{
    QFETCH(QJsonValue, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(PrettyJson::write(value), expected);
}

// The file column holds the bare name; logSelection() puts the folder /l/ in front of it.
void TestCliSupport::logSelection_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("follow");

    QTest::newRow("none") << QStringList() << QStringLiteral("nginx-access.log") << false;
    QTest::newRow("follow alone") << QStringList {QStringLiteral("-f")}
                                  << QStringLiteral("nginx-access.log") << true;
    QTest::newRow("php then follow") << QStringList {QStringLiteral("php"), QStringLiteral("-f")}
                                     << QStringLiteral("php8.3-fpm-error.log") << true;
    // The flag may stand before or after the name. The 8.3 in the expected file comes from the
    // version that logSelection() passes in.
    QTest::newRow("follow then php") << QStringList {QStringLiteral("-f"), QStringLiteral("php")}
                                     << QStringLiteral("php8.3-fpm-error.log") << true;
    QTest::newRow("dump") << QStringList {QStringLiteral("dump")}
                          << QStringLiteral("dump-server.log") << false;
    // A name without a special case just gains .log, unlike dump above, which maps to
    // dump-server.log.
    QTest::newRow("other name") << QStringList {QStringLiteral("mail")}
                                << QStringLiteral("mail.log") << false;
    // A later name replaces the earlier one, but the flag between them stays in force.
    QTest::newRow("last name wins")
        << QStringList {QStringLiteral("php"), QStringLiteral("-f"), QStringLiteral("nginx")}
        << QStringLiteral("nginx-access.log") << true;
}

void TestCliSupport::logSelection()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, file);
    QFETCH(bool, follow);
    const CalvoraCLI::LogSelection selection
        = CalvoraCLI::selectLog(arguments, QStringLiteral("/l"), PhpVersion(8, 3));
    QCOMPARE(selection.path, QStringLiteral("/l/") + file);
    QCOMPARE(selection.follow, follow);
}

void TestCliSupport::verifySymlink()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString root = dir.path();
    QVERIFY(QDir().mkpath(root + QStringLiteral("/Apps/x.app")));
    QVERIFY(QDir().mkpath(root + QStringLiteral("/bin")));
    const QString program = root + QStringLiteral("/Apps/x.app/x");
    QVERIFY(TestFiles::write(program, "#!/bin/sh\n"));
    // The execute permission is what sets this file apart from data.txt below, whose link must be
    // refused.
    QVERIFY(QFile::setPermissions(program, TestFiles::mode0755));
    const QString plain = root + QStringLiteral("/Apps/data.txt");
    QVERIFY(TestFiles::write(plain, "text"));
    // A second way to the same program, through a link to its folder.
    QVERIFY(QFile::link(root + QStringLiteral("/Apps/x.app"), root + QStringLiteral("/Alias")));

    // A relative destination is resolved from the link's own folder, so ../Apps/x.app/x in bin
    // leads to Apps/x.app/x under the root. Returns an empty path if the link cannot be made.
    auto link = [&root](const char *name, const char *destination) {
        const QString path = root + QStringLiteral("/bin/") + QString::fromUtf8(name);
        return QFile::link(QString::fromUtf8(destination), path) ? path : QString();
    };
    const QString relative = link("relative", "../Apps/x.app/x");
    const QString throughAlias = link("alias", "../Alias/x");
    const QString toData = link("data", "../Apps/data.txt");
    const QString dangling = link("dangling", "../Apps/gone");
    const QString selfLink = root + QStringLiteral("/bin/self");
    QVERIFY(QFile::link(selfLink, selfLink));

    QVERIFY(CalvoraCLI::verifySymlink(relative));
    QVERIFY(CalvoraCLI::verifySymlink(relative, program));
    // The link's text names Alias and the expected path names Apps/x.app, so comparing text would
    // fail: both must be resolved to the same file.
    QVERIFY(CalvoraCLI::verifySymlink(throughAlias, program));
    // The .. has to be collapsed as text before links are followed. Followed first, Alias leads to
    // Apps/x.app, its parent is Apps, and no Alias exists there.
    QVERIFY(CalvoraCLI::verifySymlink(relative, root + QStringLiteral("/Alias/../Alias/x")));
    // The link works, but it leads to a different existing file than the one asked for.
    QVERIFY(!CalvoraCLI::verifySymlink(relative, plain));
    QVERIFY(!CalvoraCLI::verifySymlink(toData));
    QVERIFY(!CalvoraCLI::verifySymlink(dangling));
    // Following this link never reaches a file, so the check must end with false.
    QVERIFY(!CalvoraCLI::verifySymlink(selfLink));
    QVERIFY(!CalvoraCLI::verifySymlink(program)); // not a link at all
    QVERIFY(!CalvoraCLI::verifySymlink(root + QStringLiteral("/bin/none")));
}

QTEST_GUILESS_MAIN(TestCliSupport)
#include "tst_clisupport.moc"
