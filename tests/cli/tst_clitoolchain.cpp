// SPDX-License-Identifier: GPL-3.0-or-later
// The toolchain commands through the real executable: use switches the active PHP, php, composer
// and artisan run their program in the caller's folder, and a program that cannot start is said.
#include "clisandbox.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

namespace {

// Prints its arguments, what it inherited and one line of its standard input,
// then exits with 3.
const QByteArray recordingPhp = "for a in \"$@\"; do echo \"arg=$a\"; done\n"
                                "echo \"PATH=$PATH\"\n"
                                "echo \"CAS=${COMPOSER_ALLOW_SUPERUSER-unset}\"\n"
                                "echo \"PWD=$(pwd)\"\n"
                                "read line; echo \"IN=$line\"\n"
                                "exit 3\n";

} // namespace

// Each test builds its own CliSandbox, places small shell scripts where the PHP programs are
// expected, runs the executable and compares its output, error text and exit status. Where a
// command changes something, the links or the settings are read back afterwards. Only the
// installed PHP versions under /usr/bin are looked up on the host, because they affect which links
// appear.
class TestCliToolchain : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void use_data();
    void use();
    void useLeavesOtherVersionLinks();
    void useHintNamesTheBinaryFolder();
    void toolchainRunsChild_data();
    void toolchainRunsChild();
    void artisanWithoutArtisanFile();
    void childThatCannotStart();
};

// The settings start at 8.3 in use(), so a refused row expects 8.3 again and a successful one 8.4.
void TestCliToolchain::use_data()
{
    QTest::addColumn<QString>("argument"); // "<none>" for no argument
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("version"); // what the settings hold afterwards
    QTest::addColumn<QByteArray>("err");

    // Shared by the rows whose argument is missing or malformed. A well-formed version that is
    // absent gets its own message instead.
    const QByteArray usageLine = "Usage: calvora use <version> (e.g. calvora use 8.3)\n";
    QTest::newRow("plain") << QStringLiteral("8.4") << 0 << QStringLiteral("8.4") << QByteArray();
    // The blanks go first and then the prefix: the argument becomes php8.4 and then 8.4.
    QTest::newRow("php prefix and blanks")
        << QStringLiteral(" \tphp8.4 ") << 0 << QStringLiteral("8.4") << QByteArray();
    QTest::newRow("no argument") << QStringLiteral("<none>") << 1 << QStringLiteral("8.3")
                                 << usageLine;
    // The version becomes part of paths and the settings: only major.minor passes.
    QTest::newRow("path through an installed version")
        << QStringLiteral("8.4/../../../../../../../../usr") << 1 << QStringLiteral("8.3")
        << usageLine;
    // Only a lower-case php prefix is taken off, so this is refused as malformed although 8.4 is
    // installed.
    QTest::newRow("capital letters stay")
        << QStringLiteral("PHP8.4") << 1 << QStringLiteral("8.3") << usageLine;
    // A patch number is refused, not cut down to 8.4.
    QTest::newRow("three parts") << QStringLiteral("8.4.1") << 1 << QStringLiteral("8.3")
                                 << usageLine;
    // PHP went from 7.4 straight to 8.0, so no host has a 7.9 that could upset this row.
    QTest::newRow("not installed")
        << QStringLiteral("7.9") << 1 << QStringLiteral("8.3")
        << QByteArray(
               "❌ PHP 7.9 is not installed on disk. Install PHP 7.9 first via Calvora App.\n");
}

// One body serves both outcomes: a failed run is checked for having changed nothing and returns
// early, and the rest applies to success.
void TestCliToolchain::use()
{
    QFETCH(QString, argument);
    QFETCH(int, status);
    QFETCH(QString, version);
    QFETCH(QByteArray, err);

    CliSandbox sandbox;
    sandbox.writeConfig({{QStringLiteral("defaultPhpVersion"), QStringLiteral("8.3")}});
    const QString bin = sandbox.appSupport() + QStringLiteral("/bin");
    const QString php84 = bin + QStringLiteral("/php8.4/bin/php");
    // Version 8.4 is the only one placed in the sandbox, and it differs from the configured 8.3,
    // so a switch shows in the settings.
    CliSandbox::writeScript(php84, "exit 0\n");

    QStringList arguments {QStringLiteral("use")};
    // The marker keeps a missing argument distinct from an empty one, which would still be passed
    // on.
    if (argument != u"<none>")
        arguments << argument;
    const CliRun run = sandbox.run(arguments);
    QCOMPARE(run.err, err);
    QCOMPARE(run.status, status);
    // Read after the run and for every row, so that a refused version is also shown not to have
    // reached the settings.
    QCOMPARE(sandbox.readConfig().value(QStringLiteral("defaultPhpVersion")).toString(), version);
    if (status != 0) {
        QCOMPARE(run.out, QByteArray());
        // isSymLink() looks at the link itself and is true even for a dangling one, so a half-made
        // link would be noticed too.
        QVERIFY(!QFileInfo(bin + QStringLiteral("/php")).isSymLink());
        return;
    }
    // The version can be written out because both successful rows select 8.4. The hint shows the
    // binary folder in full here; useHintNamesTheBinaryFolder() covers the form with $HOME.
    const QByteArray expected = "✅ Switched active CLI PHP version to PHP 8.4!\n"
                                "💡 Active PHP binary: "
        + php84.toUtf8()
        + "\n"
          "💡 Symlinked to: "
        + bin.toUtf8()
        + "/php\n"
          "Add this line to your ~/.bashrc or ~/.profile to prioritize "
          "Calvora PHP globally:\n"
          "   export PATH=\"$HOME/bin:"
        + bin.toUtf8() + ":$PATH\"\n";
    QCOMPARE(run.out, expected);
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php")).symLinkTarget(), php84);
    // Besides the active link there is one per version, named without the dot: 8.4 gives php84.
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php84")).symLinkTarget(), php84);
}

// Covers what a switch does to the links of versions other than the chosen one: those of installed
// versions are made or renewed, the rest are left alone.
void TestCliToolchain::useLeavesOtherVersionLinks()
{
    CliSandbox sandbox;
    const QString bin = sandbox.appSupport() + QStringLiteral("/bin");
    CliSandbox::writeScript(bin + QStringLiteral("/php8.4/bin/php"), "exit 0\n");
    CliSandbox::writeScript(bin + QStringLiteral("/php8.1/bin/php"), "exit 0\n");
    // An old active link and an old link of an installed version are replaced.
    QVERIFY(QFile::link(QStringLiteral("/nowhere/php"), bin + QStringLiteral("/php")));
    // Both old links point to paths that do not exist, so replacing them must not depend on their
    // target being present.
    QVERIFY(QFile::link(QStringLiteral("/nowhere/php81"), bin + QStringLiteral("/php81")));
    // A link of a version that is not installed is neither removed nor rewritten.
    const bool php74Installed = QFileInfo(QStringLiteral("/usr/bin/php7.4")).isExecutable();
    QVERIFY(QFile::link(QStringLiteral("/nowhere/php74"), bin + QStringLiteral("/php74")));

    const CliRun run = sandbox.run({QStringLiteral("use"), QStringLiteral("8.1")});
    QCOMPARE(run.status, 0);
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php")).symLinkTarget(),
             bin + QStringLiteral("/php8.1/bin/php"));
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php81")).symLinkTarget(),
             bin + QStringLiteral("/php8.1/bin/php"));
    // No php84 link existed before and 8.4 was not chosen, yet the link must appear: a switch
    // links every installed version, not just the active one.
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php84")).symLinkTarget(),
             bin + QStringLiteral("/php8.4/bin/php"));
    // On a host that has PHP 7.4 the link may rightly be rewritten, so the check applies only
    // without it.
    if (!php74Installed)
        QCOMPARE(QFileInfo(bin + QStringLiteral("/php74")).symLinkTarget(),
                 QStringLiteral("/nowhere/php74"));
    // The sandbox holds none of these versions, so each link must exist exactly when the host has
    // the program.
    for (const char *version : {"85", "83", "80"}) {
        const QString link = bin + QStringLiteral("/php") + QString::fromUtf8(version);
        // The dot goes into the short version before the strings are joined: 85 becomes 8.5 and
        // the path /usr/bin/php8.5.
        const QString system
            = QStringLiteral("/usr/bin/php") + QString::fromUtf8(version).insert(1, u'.');
        QCOMPARE(QFileInfo(link).isSymLink(), QFileInfo(system).isExecutable());
    }
}

void TestCliToolchain::useHintNamesTheBinaryFolder()
{
    // With the default data folder the binary folder lies in the home folder,
    // and the hint for the shell start-up file says so through $HOME.
    CliSandbox sandbox;
    // Taking the variable away, as opposed to giving it another folder, brings in the XDG default
    // of .local/share in the home folder.
    sandbox.setVariable(QStringLiteral("XDG_DATA_HOME"), std::nullopt);
    const QString bin = sandbox.home() + QStringLiteral("/.local/share/Calvora/bin");
    CliSandbox::writeScript(bin + QStringLiteral("/php8.4/bin/php"), "exit 0\n");

    const CliRun run = sandbox.run({QStringLiteral("use"), QStringLiteral("8.4")});
    QCOMPARE(run.status, 0);
    // Only the last line is compared, since use() already checks the whole message. Inside the
    // quotes the folder must start with a literal $HOME, not the sandbox's real path.
    QVERIFY2(
        run.out.endsWith("\n   export PATH=\"$HOME/bin:$HOME/.local/share/Calvora/bin:$PATH\"\n"),
        run.out.constData());
    QCOMPARE(QFileInfo(bin + QStringLiteral("/php")).symLinkTarget(),
             bin + QStringLiteral("/php8.4/bin/php"));
}

// childArguments lists what the script must receive, one entry for each arg= line. For
// composerVariable, unset is the word the script prints when the variable is absent.
void TestCliToolchain::toolchainRunsChild_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("withPath");
    QTest::addColumn<QStringList>("childArguments"); // "<cwd>" stands for the working folder
    QTest::addColumn<QString>("composerVariable");

    // The argument with a blank must arrive as one; split again by a shell it would give two arg=
    // lines.
    QTest::newRow("php") << QStringList {QStringLiteral("php"), QStringLiteral("-v"),
                                         QStringLiteral("a b")}
                         << true << QStringList {QStringLiteral("-v"), QStringLiteral("a b")}
                         << QStringLiteral("unset");
    QTest::newRow("php without PATH")
        << QStringList {QStringLiteral("php")} << false << QStringList() << QStringLiteral("unset");
    // Composer is run by PHP, so the phar's path comes before the caller's arguments. This is the
    // one row that expects COMPOSER_ALLOW_SUPERUSER to be set.
    QTest::newRow("composer phar")
        << QStringList {QStringLiteral("composer"), QStringLiteral("install")} << true
        << QStringList {QStringLiteral("<bin>/composer.phar"), QStringLiteral("install")}
        << QStringLiteral("1");
    // The caller types only artisan, but PHP must be given the full path of the file in the
    // working folder.
    QTest::newRow("artisan") << QStringList {QStringLiteral("artisan"), QStringLiteral("migrate"),
                                             QStringLiteral("--force")}
                             << true
                             << QStringList {QStringLiteral("<cwd>/artisan"),
                                             QStringLiteral("migrate"), QStringLiteral("--force")}
                             << QStringLiteral("unset");
}

void TestCliToolchain::toolchainRunsChild()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, withPath);
    QFETCH(QStringList, childArguments);
    QFETCH(QString, composerVariable);

    CliSandbox sandbox;
    sandbox.writeConfig({{QStringLiteral("defaultPhpVersion"), QStringLiteral("8.4")}});
    const QString bin = sandbox.appSupport() + QStringLiteral("/bin");
    CliSandbox::writeScript(bin + QStringLiteral("/php8.4/bin/php"), recordingPhp);
    QVERIFY(TestFiles::write(bin + QStringLiteral("/composer.phar"), "<?php\n"));
    const QString project = sandbox.path(QStringLiteral("project"));
    QVERIFY(TestFiles::write(project + QStringLiteral("/artisan"), "<?php\n"));
    if (!withPath)
        sandbox.setVariable(QStringLiteral("PATH"), std::nullopt);

    // The last argument becomes standard input. The script reads one line from it, which shows
    // that the child gets the caller's input.
    const CliRun run = sandbox.run(arguments, QString(), project, "typed\n");
    QCOMPARE(run.err, QByteArray());
    // The 3 is the script's own exit status, which the command must hand on unchanged.
    QCOMPARE(run.status, 3);

    // Built in the order in which the script prints, because the output is compared as a whole.
    QByteArray expected;
    for (const QString &argument : std::as_const(childArguments)) {
        // replace() changes the string in place and the list is const, so it works on a copy.
        expected += "arg="
            + QString(argument)
                  .replace(QStringLiteral("<cwd>"), project)
                  .replace(QStringLiteral("<bin>"), bin)
                  .toUtf8()
            + '\n';
    }
    // The chosen version's folder comes first, so that a php started by the child is that version,
    // then the shared binary folder, then whatever PATH the caller had.
    const QString path = bin + QStringLiteral("/php8.4/bin:") + bin + u':'
        + (withPath ? sandbox.tools() + QStringLiteral(":/usr/bin:/bin") : QString());
    expected += "PATH=" + path.toUtf8() + '\n';
    expected += "CAS=" + composerVariable.toUtf8() + '\n';
    expected += "PWD=" + project.toUtf8() + '\n';
    expected += "IN=typed\n";
    QCOMPARE(run.out, expected);
}

void TestCliToolchain::artisanWithoutArtisanFile()
{
    CliSandbox sandbox;
    sandbox.writeConfig({{QStringLiteral("defaultPhpVersion"), QStringLiteral("8.4")}});
    const QString marker = sandbox.path(QStringLiteral("ran"));
    CliSandbox::writeScript(sandbox.appSupport() + QStringLiteral("/bin/php8.4/bin/php"),
                            "touch '" + marker.toUtf8() + "'\n");
    const QString project = sandbox.path(QStringLiteral("project"));
    // The folder itself must exist to serve as the working folder; only the artisan file in it is
    // lacking.
    QVERIFY(QDir().mkpath(project));

    const CliRun run
        = sandbox.run({QStringLiteral("artisan"), QStringLiteral("migrate")}, QString(), project);
    QCOMPARE(run.err,
             "❌ 'artisan' file not found in current directory (" + project.toUtf8() + ").\n");
    QCOMPARE(run.status, 1);
    QVERIFY(!QFile::exists(marker));
}

void TestCliToolchain::childThatCannotStart()
{
    CliSandbox sandbox;
    // An installed version whose program is not executable: artisan runs it
    // unchecked, and the launch failure is reported.
    sandbox.writeConfig({{QStringLiteral("defaultPhpVersion"), QStringLiteral("8.4")}});
    const QString php = sandbox.appSupport() + QStringLiteral("/bin/php8.4/bin/php");
    // Written without execute permission, which is why the system answers the start with
    // Permission denied.
    QVERIFY(TestFiles::write(php, "#!/bin/sh\nexit 0\n"));
    const QString project = sandbox.path(QStringLiteral("project"));
    QVERIFY(TestFiles::write(project + QStringLiteral("/artisan"), "<?php\n"));

    const CliRun run = sandbox.run({QStringLiteral("artisan")}, QString(), project);
    QCOMPARE(run.err, "Failed to run " + php.toUtf8() + ": Permission denied\n");
    QCOMPARE(run.status, 1);

    // An opener first on the search path that cannot start (its interpreter is missing).
    const QString opener = sandbox.tools() + QStringLiteral("/xdg-open");
    // The system reports a missing interpreter with the same error as a missing program, so the
    // message below names the opener although that file exists.
    QVERIFY(TestFiles::write(opener, "#!/nonexistent/interpreter\n"));
    // The execute permission is needed to get as far as the interpreter; without it the error
    // would be the one from the first half.
    QVERIFY(QFile::setPermissions(opener, TestFiles::mode0755));
    QVERIFY(QDir().mkpath(sandbox.sites() + QStringLiteral("/blog")));
    sandbox.writeConfig({{QStringLiteral("webroot"), sandbox.sites()}});
    // A site the application serves, so that the opener is what fails.
    QVERIFY(sandbox.writeServingRecord({{QStringLiteral("blog"), QString()}}));
    QVERIFY(sandbox.runNginxStandIn());
    const CliRun open = sandbox.run({QStringLiteral("open"), QStringLiteral("blog")});
    QCOMPARE(open.err, "Failed to run " + opener.toUtf8() + ": No such file or directory\n");
    QCOMPARE(open.status, 1);
}

// Supplies main() with a QCoreApplication, so no display is needed. The moc file must be included
// after the class because Q_OBJECT is used in a source file.
QTEST_GUILESS_MAIN(TestCliToolchain)
#include "tst_clitoolchain.moc"
