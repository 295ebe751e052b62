// SPDX-License-Identifier: GPL-3.0-or-later
// The command link through the real executable: install puts ~/bin/calvora in place and proves
// it, uninstall removes only a link.
#include "clisandbox.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

// Runs the real program's install and uninstall commands in a sandboxed home folder, then checks
// both output streams, the exit status and what is left at ~/bin/calvora. Qt Test calls each slot,
// once per row where a _data slot supplies rows. The slots share no members: each call makes its
// own CliSandbox, puts the starting state on disk, runs the program and inspects the result, so
// rows cannot affect each other. Only install() runs the program several times in one sandbox,
// each step building on the link the one before it left.
class TestCliLink : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void install();
    void installStartedThroughTheSearchPath_data();
    void installStartedThroughTheSearchPath();
    void installRefuses_data();
    void installRefuses();
    void uninstall_data();
    void uninstall();
};

void TestCliLink::install()
{
    CliSandbox sandbox;
    const QString link = sandbox.home() + QStringLiteral("/bin/calvora");
    const QString program = sandbox.invocation();

    // No ~/bin yet: it is made, and the link names the path the user started.
    CliRun run = sandbox.run({QStringLiteral("install")}, program);
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, "Installed symlink: " + link.toUtf8() + " -> " + program.toUtf8() + '\n');
    QCOMPARE(run.status, 0);
    QCOMPARE(QFileInfo(link).symLinkTarget(), program);

    // A link to an old place, also a dangling one, is replaced. A relative
    // invocation path is made absolute and standardised.
    QVERIFY(QFile::remove(link));
    // QFile::link does not overwrite an existing name, so the first link had to be removed before
    // this one could be made. Its target is never created, which makes it the dangling case.
    QVERIFY(QFile::link(sandbox.path(QStringLiteral("old/Calvora")), link));
    // Run from the tools folder, ../exe/./calvora-cli comes out as exe/calvora-cli in the sandbox.
    // A link holding the relative text as typed would be resolved against ~/bin and miss the
    // program.
    run = sandbox.run({QStringLiteral("install")}, QStringLiteral("../exe/./calvora-cli"),
                      sandbox.path(QStringLiteral("tools")));
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.status, 0);
    QCOMPARE(QFileInfo(link).symLinkTarget(), sandbox.invocation(QStringLiteral("calvora-cli")));

    // Started through the installed link, the link works as the command.
    run = sandbox.run({QStringLiteral("help")}, link);
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, expectedUsage());
}

// Each row is a shell command line. exec replaces the shell with the program, so the status the
// test sees is the program's own.
void TestCliLink::installStartedThroughTheSearchPath_data()
{
    QTest::addColumn<bool>("installed"); // ~/bin/calvora is there, first on the search path
    QTest::addColumn<QString>("command");
    // Without the link, the search passes ~/bin and finds the program in the exe folder. The
    // program is started by a bare word with no folder in it, yet must record a full path.
    QTest::newRow("bare name") << false << QStringLiteral("exec calvora install");
    // Here the search finds the link itself first. The expected target is still the program in
    // exe, so install must not leave a link that points to itself.
    QTest::newRow("the installed link by name") << true << QStringLiteral("exec calvora install");
    QTest::newRow("the installed link by path")
        << true << QStringLiteral("exec ~/bin/calvora install");
}

void TestCliLink::installStartedThroughTheSearchPath()
{
    QFETCH(bool, installed);
    QFETCH(QString, command);
    CliSandbox sandbox;
    const QString link = sandbox.home() + QStringLiteral("/bin/calvora");
    const QString program = sandbox.invocation();
    if (installed) {
        QVERIFY(QDir().mkpath(sandbox.home() + QStringLiteral("/bin")));
        QVERIFY(QFile::link(program, link));
    }
    sandbox.setVariable(QStringLiteral("PATH"),
                        sandbox.home() + QStringLiteral("/bin:")
                            + sandbox.path(QStringLiteral("exe"))
                            + QStringLiteral(":/usr/bin:/bin"));
    // Started from a folder holding a file of the same name, which the search never finds.
    CliSandbox::writeScript(sandbox.sites() + QStringLiteral("/calvora"), "exit 3\n");

    // The working directory is not on PATH. If install resolved the bare name against it, the link
    // would name the script in the sites folder and the comparisons below would fail.
    const CliRun run
        = sandbox.run({QStringLiteral("-c"), command}, QStringLiteral("/bin/sh"), sandbox.sites());
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.out, "Installed symlink: " + link.toUtf8() + " -> " + program.toUtf8() + '\n');
    QCOMPARE(run.status, 0);
    QCOMPARE(QFileInfo(link).symLinkTarget(), program);
}

void TestCliLink::installRefuses_data()
{
    QTest::addColumn<QString>("setup");
    // Rows are built before the test makes its sandbox, so paths stand as <link> and <home> and
    // are filled in at the comparison.
    QTest::addColumn<QByteArray>("err");

    QTest::newRow("regular file") << QStringLiteral("file")
                                  << QByteArray("Install failed: A regular file already exists at "
                                                "<link>. Move it aside before installing the "
                                                "Calvora CLI.\n");
    QTest::newRow("folder") << QStringLiteral("folder")
                            << QByteArray("Install failed: A regular file already exists at "
                                          "<link>. Move it aside before installing the Calvora "
                                          "CLI.\n");
    QTest::newRow("bin is a file") << QStringLiteral("bin file")
                                   << QByteArray("Install failed: <home>/bin: Not a directory\n");
}

void TestCliLink::installRefuses()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, err);

    CliSandbox sandbox;
    const QString link = sandbox.home() + QStringLiteral("/bin/calvora");
    if (setup == u"file") {
        QVERIFY(TestFiles::write(link, "mine"));
    } else if (setup == u"folder") {
        // Writing a file below the link's path turns that path into a folder, and the file shows
        // later whether its content survived.
        QVERIFY(TestFiles::write(link + QStringLiteral("/keep.txt"), "mine"));
    } else if (setup == u"bin file") {
        QVERIFY(TestFiles::write(sandbox.home() + QStringLiteral("/bin"), "mine"));
    }

    const CliRun run = sandbox.run({QStringLiteral("install")}, sandbox.invocation());
    QCOMPARE(run.err,
             QByteArray(err)
                 .replace("<link>", link.toUtf8())
                 .replace("<home>", sandbox.home().toUtf8()));
    QCOMPARE(run.out, QByteArray());
    QCOMPARE(run.status, 1);

    // A refusal must also leave what was in the way unchanged, so the content written above is
    // read back. The last branch covers the row where ~/bin itself is a file.
    if (setup == u"file")
        QCOMPARE(TestFiles::read(link), QByteArray("mine"));
    else if (setup == u"folder")
        QCOMPARE(TestFiles::read(link + QStringLiteral("/keep.txt")), QByteArray("mine"));
    else
        QCOMPARE(TestFiles::read(sandbox.home() + QStringLiteral("/bin")), QByteArray("mine"));
}

void TestCliLink::uninstall_data()
{
    QTest::addColumn<QString>("setup");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    // True when nothing may remain at the link's path, which includes the row where nothing was
    // there to begin with.
    QTest::addColumn<bool>("linkGone");

    QTest::newRow("link") << QStringLiteral("link") << QByteArray("Removed <link>\n")
                          << QByteArray() << true;
    QTest::newRow("dangling link")
        << QStringLiteral("dangling") << QByteArray("Removed <link>\n") << QByteArray() << true;
    QTest::newRow("nothing") << QStringLiteral("none") << QByteArray("No symlink to remove\n")
                             << QByteArray() << true;
    // The user's own file or folder of that name is never deleted.
    QTest::newRow("regular file") << QStringLiteral("file") << QByteArray("No symlink to remove\n")
                                  << QByteArray("<link> is not a symlink; it was left in place.\n")
                                  << false;
    QTest::newRow("folder") << QStringLiteral("folder") << QByteArray("No symlink to remove\n")
                            << QByteArray("<link> is not a symlink; it was left in place.\n")
                            << false;
}

void TestCliLink::uninstall()
{
    QFETCH(QString, setup);
    QFETCH(QByteArray, out);
    QFETCH(QByteArray, err);
    QFETCH(bool, linkGone);

    CliSandbox sandbox;
    const QString link = sandbox.home() + QStringLiteral("/bin/calvora");
    // QFile::link does not create missing folders. The "none" row matches no branch below and so
    // runs with an empty ~/bin.
    QVERIFY(QDir().mkpath(sandbox.home() + QStringLiteral("/bin")));
    if (setup == u"link")
        QVERIFY(QFile::link(sandbox.invocation(), link));
    else if (setup == u"dangling")
        QVERIFY(QFile::link(sandbox.path(QStringLiteral("gone")), link));
    else if (setup == u"file")
        QVERIFY(TestFiles::write(link, "mine"));
    else if (setup == u"folder")
        QVERIFY(TestFiles::write(link + QStringLiteral("/keep.txt"), "mine"));

    const CliRun run = sandbox.run({QStringLiteral("uninstall")});
    QCOMPARE(run.out, QByteArray(out).replace("<link>", link.toUtf8()));
    QCOMPARE(run.err, QByteArray(err).replace("<link>", link.toUtf8()));
    // Finding nothing to remove, or leaving the user's file in place, still counts as success;
    // only the messages differ.
    QCOMPARE(run.status, 0);
    if (linkGone) {
        // Both checks are needed: QFileInfo::exists follows links and is false for a dangling one,
        // so alone it would miss a dangling link that was left behind.
        QVERIFY(!QFileInfo(link).isSymLink() && !QFileInfo::exists(link));
    } else if (setup == u"file") {
        QCOMPARE(TestFiles::read(link), QByteArray("mine"));
    } else {
        QCOMPARE(TestFiles::read(link + QStringLiteral("/keep.txt")), QByteArray("mine"));
    }
    // The executable the link pointed at is untouched.
    QVERIFY(QFileInfo(calvoraExecutable()).isExecutable());
}

QTEST_GUILESS_MAIN(TestCliLink)
#include "tst_clilink.moc"
