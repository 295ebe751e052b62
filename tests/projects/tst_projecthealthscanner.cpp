// SPDX-License-Identifier: GPL-3.0-or-later
#include "childprocess.h"
#include "projects/projecthealthscanner.h"
#include "testenvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks what a project health scan reports for folders built on the spot: framework label, git
// branch and status, marker files, error log tail and disk usage. Apart from the missing-folder
// case, the tests build a project with makeProject under their own temporary directory, and
// scanNow gets it wrapped in a Site by siteAt; the framework test passes the folder straight to
// detectFramework. Git states come from running the real git binary, so each step of that test
// depends on the repository the steps before it left behind.
class TstProjectHealthScanner : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void framework_data();
    void framework();
    void gitState();
    void filesAndErrorLog();
    void missingFolder();
};

namespace {

// Each call makes a new folder with a random name, so several projects can share one root without
// mixing files. The root owns them all: the returned path is good only while that QTemporaryDir
// lives.
QString makeProject(QTemporaryDir &root, const QMap<QString, QByteArray> &files)
{
    const QString folder = root.filePath(QUuid::createUuid().toString(QUuid::WithoutBraces));
    QDir().mkpath(folder);
    for (auto it = files.begin(); it != files.end(); ++it) {
        // Keys may contain subfolders, as bin/console does, so the parent folder has to exist
        // before the file is written.
        QDir().mkpath(QFileInfo(folder + u'/' + it.key()).path());
        TestFiles::write(folder + u'/' + it.key(), it.value());
    }
    return folder;
}

// The author and committer come from the environment, so commits work on a machine with no git
// identity configured. A failing command marks the test as failed, but QVERIFY2 returns only from
// this helper and the caller carries on.
void git(const QString &folder, const QStringList &arguments)
{
    const ChildRun run = runChild(u"/usr/bin/git"_s, QStringList {u"-C"_s, folder} + arguments, {},
                                  {{u"GIT_AUTHOR_NAME"_s, u"t"_s},
                                   {u"GIT_AUTHOR_EMAIL"_s, u"t@t"_s},
                                   {u"GIT_COMMITTER_NAME"_s, u"t"_s},
                                   {u"GIT_COMMITTER_EMAIL"_s, u"t@t"_s}});
    QVERIFY2(run.succeeded(), run.stdErr.constData());
}

// The PHP version matters beyond being stored: filesAndErrorLog relies on the default 8.2 to
// select php8.2-fpm-error.log.
Site siteAt(const QString &folder, PhpVersion version = PhpVersion(8, 2))
{
    Site site;
    site.id = QUuid::createUuid();
    site.name = u"shop"_s;
    site.path = folder;
    site.phpVersion = version;
    return site;
}

} // namespace

void TstProjectHealthScanner::framework_data()
{
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QByteArray>("composer");
    QTest::addColumn<QString>("label");

    // Both marker files are present, so this row pins their order of precedence.
    QTest::newRow("artisan beats wp-config")
        << QStringList {u"artisan"_s, u"wp-config.php"_s} << QByteArray() << u"Laravel"_s;
    QTest::newRow("bin/console") << QStringList {u"bin/console"_s} << QByteArray() << u"Symfony"_s;
    QTest::newRow("wordpress") << QStringList {u"wp-config.php"_s} << QByteArray()
                               << u"WordPress"_s;
    // The text names symfony first and laravel second, so a Laravel result shows that the order of
    // the checks decides, not the position in the file.
    QTest::newRow("laravel before symfony in composer.json")
        << QStringList() << QByteArray("symfony laravel") << u"Laravel"_s;
    // Matching is case-sensitive: without a lower-case "laravel" the label falls back to Custom
    // PHP.
    QTest::newRow("capital L is no match")
        << QStringList() << QByteArray("Laravel") << u"Custom PHP"_s;
    QTest::newRow("cakephp") << QStringList() << QByteArray("cakephp/cakephp") << u"CakePHP"_s;
    QTest::newRow("codeigniter") << QStringList() << QByteArray("codeigniter4") << u"CodeIgniter"_s;
    QTest::newRow("yii") << QStringList() << QByteArray("yiisoft/yii2") << u"Yii"_s;
    QTest::newRow("nothing") << QStringList() << QByteArray() << u"Custom PHP"_s;
}

void TstProjectHealthScanner::framework()
{
    QFETCH(QStringList, files);
    QFETCH(QByteArray, composer);
    QTemporaryDir root;
    QMap<QString, QByteArray> content;
    for (const QString &file : files)
        content.insert(file, "x");
    // An empty value means no composer.json at all rather than an empty file, so the "nothing" row
    // scans an empty folder.
    if (!composer.isEmpty())
        content.insert(u"composer.json"_s, composer);
    QTEST(ProjectHealthScanner::detectFramework(makeProject(root, content)), "label");

    // Here composer.json alone would give Laravel, so the Slim result shows that the entry script
    // is looked at first. The check does not depend on the row and is repeated for each one.
    const QString slim = makeProject(
        root, {{u"public/index.php"_s, "<?php use Slim\\App;"}, {u"composer.json"_s, "laravel"}});
    QCOMPARE(ProjectHealthScanner::detectFramework(slim), u"Slim"_s);
}

void TstProjectHealthScanner::gitState()
{
    QTemporaryDir root;
    const QString folder = makeProject(root, {{u"a.txt"_s, "a"}});
    const QString logs = root.filePath(u"logs"_s);
    // Outside a repository the branch is an empty optional, which differs from the engaged but
    // empty name expected for a detached HEAD at the end.
    QCOMPARE(ProjectHealthScanner::scanNow(siteAt(folder), logs).gitBranch, std::nullopt);
    QCOMPARE(ProjectHealthScanner::scanNow(siteAt(folder), logs).gitStatus, QString());

    // Naming the branch here keeps the result independent of the init.defaultBranch setting of the
    // machine.
    git(folder, {u"init"_s, u"-q"_s, u"-b"_s, u"main"_s});
    git(folder, {u"add"_s, u"."_s});
    git(folder, {u"commit"_s, u"-q"_s, u"-m"_s, u"one"_s});
    ProjectHealth health = ProjectHealthScanner::scanNow(siteAt(folder), logs);
    QCOMPARE(health.gitBranch, std::optional(u"main"_s));
    QCOMPARE(health.gitStatus, u"Clean"_s);

    // Changing the tracked a.txt gives one change, and the untracked b.txt then makes it two,
    // which covers both the singular and the plural wording.
    TestFiles::write(folder + u"/a.txt"_s, "b");
    QCOMPARE(ProjectHealthScanner::scanNow(siteAt(folder), logs).gitStatus, u"1 change"_s);
    TestFiles::write(folder + u"/b.txt"_s, "b");
    QCOMPARE(ProjectHealthScanner::scanNow(siteAt(folder), logs).gitStatus, u"2 changes"_s);

    // A detached HEAD belongs to a repository but to no branch, so the optional is set and holds
    // an empty string.
    git(folder, {u"checkout"_s, u"-q"_s, u"--detach"_s});
    QCOMPARE(ProjectHealthScanner::scanNow(siteAt(folder), logs).gitBranch, std::optional(QString()));
}

void TstProjectHealthScanner::filesAndErrorLog()
{
    QTemporaryDir root;
    // The .env line is commented out and still has to count as a configured database. The blanks
    // around the version in .nvmrc must be trimmed away.
    const QString folder = makeProject(root, {{u"composer.lock"_s, "{}"},
                                              {u".env"_s, "# DB_CONNECTION=mysql\n"},
                                              {u".nvmrc"_s, " 20.11.1\n"},
                                              {u"node_modules/x"_s, "x"}});
    const QString logs = root.filePath(u"logs"_s);
    QDir().mkpath(logs);
    // Each entry is followed by an empty line. The five expected results are all entries, 19996 to
    // 20000, so empty lines must not use up any of the five places.
    QByteArray log;
    // Far more than the tail that is read; the last five lines still come through.
    for (int line = 1; line <= 20000; ++line)
        log += "[error] line " + QByteArray::number(line) + "\n\n";
    TestFiles::write(logs + u"/php8.2-fpm-error.log"_s, log);
    // The site runs PHP 8.2, so nothing from this log may appear among its errors.
    TestFiles::write(logs + u"/php8.3-fpm-error.log"_s, "other version\n");

    const ProjectHealth health = ProjectHealthScanner::scanNow(siteAt(folder), logs);
    QVERIFY(health.composerLock);
    QVERIFY(health.envExists);
    QVERIFY(health.databaseConfigured);
    QCOMPARE(health.nodeVersion, std::optional(u"20.11.1"_s));
    QCOMPARE(health.phpErrors,
             (QStringList {u"[error] line 19996"_s, u"[error] line 19997"_s, u"[error] line 19998"_s,
                           u"[error] line 19999"_s, u"[error] line 20000"_s}));
    // The exact size is not pinned, only that there is one and that it ends in a letter.
    QVERIFY(health.diskUsage != u"N/A"_s);
    QVERIFY(health.diskUsage.at(health.diskUsage.size() - 1).isLetter());

    // This .nvmrc has no node_modules beside it, and then no Node version is reported. The single
    // byte 0xff is not valid UTF-8: the .env still counts as existing, but not as configuring a
    // database.
    const QString noModules = makeProject(root, {{u".nvmrc"_s, "20"}, {u".env"_s, "\xff"}});
    const ProjectHealth other = ProjectHealthScanner::scanNow(siteAt(noModules), logs);
    QCOMPARE(other.nodeVersion, std::nullopt);
    QVERIFY(other.envExists);
    QVERIFY(!other.databaseConfigured);
}

void TstProjectHealthScanner::missingFolder()
{
    QTemporaryDir root;
    // Neither the project folder nor the log folder is ever created. The scan must still return a
    // complete result, with the fallback framework label instead of an empty optional.
    const ProjectHealth health =
        ProjectHealthScanner::scanNow(siteAt(root.filePath(u"gone"_s)), root.filePath(u"logs"_s));
    QCOMPARE(health.diskUsage, u"N/A"_s);
    QVERIFY(!health.composerLock && !health.envExists && !health.databaseConfigured);
    QCOMPARE(health.gitBranch, std::nullopt);
    QCOMPARE(health.framework, std::optional(u"Custom PHP"_s));
    QVERIFY(health.phpErrors.isEmpty());
}

QTEST_GUILESS_MAIN(TstProjectHealthScanner)
#include "tst_projecthealthscanner.moc"
