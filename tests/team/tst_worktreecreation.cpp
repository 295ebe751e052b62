// SPDX-License-Identifier: GPL-3.0-or-later
// Creating a branch worktree with an isolated environment, served at its branch sub-domain.
#include "gitrepo.h"
#include "services/servicestack.h"
#include "team/gitworktreemanager.h"

#include <QCoroTask>
#include <QDir>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Given to the new project and later to makeIsolatedEnvironment() to work out the expected result.
// Its key and its mysql connection are values that an isolated copy shouldn't simply take over.
const QString exampleEnv = u"APP_NAME=Shop\nAPP_KEY=base64:secret\nDB_CONNECTION=mysql\n"_s;

// A Laravel repository called shop, a service stack that serves it, and a folder for new
// worktrees. Members are destroyed in reverse order, so the manager goes before the stack whose
// store and sites it was given.
struct Project
{
    // The repository is made before the stack starts, so that the site is there to be found, and
    // the manager comes last because it takes its store and sites from the stack. Failures are
    // gathered in valid, which each test checks first, since a constructor can't use QVERIFY to
    // stop the test.
    explicit Project(bool running = false)
    {
        valid = GitRepo::createLaravel(path(), exampleEnv);
        stack.onboardingComplete = running;
        stack.start();
        if (running)
            valid = valid && stack.startStack();
        manager = std::make_unique<GitWorktreeManager>(stack.app.store(), *stack.sites);
    }
    QString path() const { return stack.sitesDir() + u"/shop"_s; }
    // Reads the current list on each call and returns a default Site when shop isn't found. The
    // result is a copy that a test may alter without touching the stack.
    Site site() const
    {
        for (const Site &site : stack.sites->sites())
            if (site.name == u"shop"_s)
                return site;
        return {};
    }
    // Starts the creation and waits for the manager to become idle. True means that it finished
    // within 90 seconds, not that a worktree was made: a refusal returns true as well, and
    // message() tells the two apart.
    bool create(const Site &site, const QString &branch, const QString &parent, bool clone = false)
    {
        manager->create(site, branch, parent, clone);
        return QTest::qWaitFor([this] { return !manager->isWorking(); }, 90000);
    }
    QString message() const { return manager->message().value_or(QString()); }

    ServiceStack stack;
    std::unique_ptr<GitWorktreeManager> manager;
    QTemporaryDir parent;
    bool valid = false;
};

// Runs one sqlite3 command and returns its trimmed standard output. Error output is dropped, so a
// failed query shows up as a missing value in the caller's comparison.
QString sqlite(const QString &database, const QString &statement)
{
    return ProcessRunner::run(u"/usr/bin/sqlite3"_s, {database, statement}, {}, {}, 20)
        .stdOut.trimmed();
}

} // namespace

// Each test creates its own Project, runs one or more creations through it, and judges them by the
// manager's message together with what is left on disk, in git and in the config.
class TstWorktreeCreation : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void aBranchIsServedAtItsDomain();
    void refusalsCreateNothing_data();
    void refusalsCreateNothing();
    void aTakenDomainIsRefusedFirst();
    void aCommittedSymlinkLeavesItUnlinked();
    void cloningTheSourceDatabase();
};

// QtTest runs this before the tests and skips them all if it fails, so a missing program is
// reported once here rather than as a string of odd failures.
void TstWorktreeCreation::initTestCase()
{
    QVERIFY(requireProgram(GitWorktreeManager::gitPath));
    QVERIFY(requireProgram(u"/usr/bin/sqlite3"_s));
    QVERIFY(requireProgram(u"/usr/bin/curl"_s));
}

// The full successful path, with the servers running: the checkout, the generated files, the link
// in the config, the answer over HTTP, and the ports of a second worktree.
void TstWorktreeCreation::aBranchIsServedAtItsDomain()
{
    Project project(true);
    QVERIFY(project.valid);
    // A hook of the repository never runs.
    const QString marker = project.parent.filePath(u"hook-ran"_s);
    TestFiles::write(project.path() + u"/.git/hooks/post-checkout"_s,
                     "#!/bin/sh\ntouch '" + marker.toUtf8() + "'\n");
    // Git ignores a hook that isn't executable, so without this the marker would be missing
    // whether or not hooks are turned off.
    QFile::setPermissions(project.path() + u"/.git/hooks/post-checkout"_s, TestFiles::mode0755);

    // Picked before anything is created, with no ports taken, to learn which pair the first
    // worktree should get.
    QList<int> expectedPorts = GitWorktreeManager::pickWorkerPorts({});
    QVERIFY(project.create(project.site(), u"feature/Payments"_s, project.parent.path()));
    const QString domain = u"feature-payments-e6acc129.shop.test"_s;
    QCOMPARE(project.message(),
             u"Created "_s + domain
                 + u". Install dependencies, generate a local APP_KEY, and run migrations before "
                   "starting. Only committed source was checked out."_s);
    QVERIFY(!QFile::exists(marker));
    // The folder is named after the domain without its TLD. The canonical path is empty for a
    // missing folder, so it is taken after the creation; it is also the form the config is
    // expected to store.
    const QString tree = QFileInfo(project.parent.filePath(u"feature-payments-e6acc129.shop"_s))
                             .canonicalFilePath();
    QCOMPARE(project.manager->entries().size(), 2);
    QCOMPARE(project.manager->entries().at(1).branch, u"feature/Payments"_s);

    const QString env = QString::fromUtf8(TestFiles::read(tree + u"/.env"_s));
    QCOMPARE(env,
             GitWorktreeManager::makeIsolatedEnvironment(exampleEnv, domain, expectedPorts.at(0),
                                                         expectedPorts.at(1)));
    QVERIFY(env.startsWith(u"APP_NAME=Shop\n\nAPP_DEBUG=true\n\nAPP_ENV=local"_s));
    // The file holds the settings of an environment, so no one but its owner may read it.
    QCOMPARE(TestFiles::mode(tree + u"/.env"_s), QFile::ReadOwner | QFile::WriteOwner);
    // No clone was asked for, so the database starts empty. A write-ahead log beside it would
    // bring in foreign data, and a cached config.php would make Laravel ignore the new .env.
    QCOMPARE(QFileInfo(tree + u"/database/database.sqlite"_s).size(), 0);
    QVERIFY(!QFile::exists(tree + u"/database/database.sqlite-wal"_s));
    QVERIFY(!QFile::exists(tree + u"/bootstrap/cache/config.php"_s));
    QCOMPARE(TestFiles::read(tree + u"/.calvora/php-version"_s),
             project.site().phpVersion.toString().toUtf8());
    QVERIFY(project.stack.config().linkedSitePaths.contains(tree));

    // nginx answers the branch domain from the new folder.
    const auto fetch = [&project, &domain] {
        // Connects to the loopback address and names the domain in the Host header, so nginx picks
        // the right site without any name lookup.
        return ProcessRunner::run(u"/usr/bin/curl"_s,
                                  {u"-s"_s, u"-H"_s, u"Host: "_s + domain,
                                   u"http://127.0.0.1:"_s
                                       + QString::number(project.stack.nginx.httpListenPort())
                                       + u'/'},
                                  {}, {}, 10)
            .stdOut;
    };
    // Retried because nginx may need a moment to take up the new site. The expected body carries
    // the worktree's folder name, which the source project would not give.
    QTRY_COMPARE_WITH_TIMEOUT(fetch(), u"branch feature-payments-e6acc129.shop"_s, 30000);

    // The next worktree takes the next two ports: the first one's .env declares its own.
    QVERIFY(project.create(project.site(), u"second"_s, project.parent.path()));
    // Marks the first pair as taken and asks for the next one. The second .env must hold the first
    // port of that new pair as VITE_PORT.
    QSet<int> used(expectedPorts.cbegin(), expectedPorts.cend());
    const QList<int> next = GitWorktreeManager::pickWorkerPorts(used);
    QVERIFY(TestFiles::read(project.manager->entries().last().path + u"/.env"_s)
                .contains(QByteArray(QByteArray("VITE_PORT=") + QByteArray::number(next.at(0)))));
}

// One row for each reason to refuse. The columns where and siteChange are keywords that the test
// turns into a folder and an altered site; env, when not empty, becomes the project's .env.
void TstWorktreeCreation::refusalsCreateNothing_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("where"); // "outside", "inside", "exists"
    QTest::addColumn<QString>("siteChange"); // "", "name_", "subfolder", "noartisan"
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<bool>("clone");
    QTest::addColumn<QString>("message");

    // Shared by the rows in which the branch name, the destination or the resulting host name is
    // unusable.
    const QString generic = u"Choose a new branch and a destination outside the source project."_s;
    QTest::newRow("leading hyphen")
        << u"-x"_s << u"outside"_s << QString() << QByteArray() << false << generic;
    QTest::newRow("inside the project")
        << u"b"_s << u"inside"_s << QString() << QByteArray() << false << generic;
    QTest::newRow("the project itself")
        << u"b"_s << u"project"_s << QString() << QByteArray() << false << generic;
    QTest::newRow("destination exists")
        << u"b"_s << u"exists"_s << QString() << QByteArray() << false << generic;
    QTest::newRow("invalid host") << u"b"_s << u"outside"_s << u"name_"_s << QByteArray() << false
                                  << generic;
    QTest::newRow("below the root")
        << u"b"_s << u"outside"_s << u"subfolder"_s << QByteArray() << false
        << u"Select a site at the Git repository root before creating a worktree."_s;
    QTest::newRow("not Laravel")
        << u"b"_s << u"outside"_s << u"noartisan"_s << QByteArray() << false
        << u"Automatic environment isolation supports Laravel projects. For other "
           "frameworks, prepare a worktree manually and link it after reviewing "
           "its connections."_s;
    // In this row and the next the refusal comes from git itself, so the text is just the telling
    // part of git's message.
    QTest::newRow("invalid ref") << u"a..b"_s << u"outside"_s << QString() << QByteArray() << false
                                 << u"'a..b' is not a valid branch name"_s;
    QTest::newRow("branch exists") << u"main"_s << u"outside"_s << QString() << QByteArray()
                                   << false << u"a branch named 'main' already exists"_s;
    QTest::newRow("clone without SQLite")
        << u"b"_s << u"outside"_s << QString() << QByteArray("DB_CONNECTION=mysql\n") << true
        << u"The source must use an in-project SQLite database to clone its data."_s;
    QTest::newRow("clone with a URL")
        << u"b"_s << u"outside"_s << QString()
        << QByteArray("DB_CONNECTION=sqlite\nDB_URL=sqlite:///x\n") << true
        << u"SQLite URL overrides are not supported for restore points."_s;
}

// Takes a snapshot of config, branches and destination folder, tries the creation, and expects the
// three to be unchanged.
void TstWorktreeCreation::refusalsCreateNothing()
{
    QFETCH(QString, branch);
    QFETCH(QString, where);
    QFETCH(QString, siteChange);
    QFETCH(QByteArray, env);
    Project project;
    QVERIFY(project.valid);
    if (!env.isEmpty())
        TestFiles::write(project.path() + u"/.env"_s, env);
    Site site = project.site();
    if (siteChange == u"name_"_s)
        site.name = u"my_shop"_s;
    else if (siteChange == u"subfolder"_s) {
        // Points the site below the repository root. The artisan file is added there so that a
        // missing one can't be the reason for the refusal.
        site.path = project.path() + u"/public"_s;
        TestFiles::write(site.path + u"/artisan"_s, "");
    } else if (siteChange == u"noartisan"_s)
        QFile::remove(project.path() + u"/artisan"_s);
    // The "inside" and "project" rows place the worktree within the source. "exists" makes the
    // very folder that the creation would use, named by the same branchSiteName().
    QString parent = project.parent.path();
    if (where == u"inside"_s)
        parent = project.path() + u"/database"_s;
    else if (where == u"project"_s)
        parent = project.path();
    else if (where == u"exists"_s)
        QDir(parent).mkdir(GitWorktreeManager::branchSiteName(branch, site.name));
    // Taken after the set-up and just before the creation, so the folder made for the "exists" row
    // counts as already there and isn't mistaken for a leftover.
    const AppConfig before = project.stack.config();
    const QStringList branches
        = GitRepo::git(project.path(), {u"branch"_s, u"--list"_s}).split(u'\n');
    const QStringList existing
        = QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    QFETCH(bool, clone);
    QVERIFY(project.create(site, branch, parent, clone));
    QFETCH(QString, message);
    // The manager's own messages must match exactly. Git's are passed on behind "Git: " with
    // wording around them that can differ between versions, so there it is enough that the text is
    // contained.
    QVERIFY2(
        project.message() == message
            || (project.message().startsWith(u"Git: "_s) && project.message().contains(message)),
        qPrintable(project.message()));
    QCOMPARE(project.stack.config(), before);
    QCOMPARE(GitRepo::git(project.path(), {u"branch"_s, u"--list"_s}).split(u'\n'), branches);
    QCOMPARE(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
             existing);
}

// On the second attempt the branch and the folder exist too, so other refusals would also fit. The
// message shows that the domain is checked before them.
void TstWorktreeCreation::aTakenDomainIsRefusedFirst()
{
    Project project;
    QVERIFY(project.valid);
    QVERIFY(project.create(project.site(), u"dup"_s, project.parent.path()));
    QVERIFY2(project.message().startsWith(u"Created "_s), qPrintable(project.message()));
    QVERIFY(project.create(project.site(), u"dup"_s, project.parent.path()));
    QCOMPARE(project.message(), u"That branch domain is already linked."_s);
}

// Git checks out a committed link as a link, so in the new worktree storage would lead to /tmp,
// and files written through it would land outside the tree.
void TstWorktreeCreation::aCommittedSymlinkLeavesItUnlinked()
{
    Project project;
    QVERIFY(project.valid);
    QVERIFY(QFile::link(u"/tmp"_s, project.path() + u"/storage"_s));
    QString error;
    // Staged and committed because a new worktree receives committed files only; an untracked link
    // would never reach it.
    GitRepo::git(project.path(), {u"add"_s, u"storage"_s}, &error);
    GitRepo::git(project.path(), {u"commit"_s, u"-q"_s, u"-m"_s, u"link"_s}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const AppConfig before = project.stack.config();
    QVERIFY(project.create(project.site(), u"linked"_s, project.parent.path()));
    // Builds the path from the canonical parent and the name rule, since the message quotes the
    // full path and must match to the letter.
    const QString tree = QFileInfo(project.parent.path()).canonicalFilePath() + u'/'
        + GitWorktreeManager::branchSiteName(u"linked"_s, u"shop"_s);
    QCOMPARE(project.message(),
             u"Worktree created at "_s + tree
                 + u", but configuration failed: Worktree configuration contains "
                   "a symlink: storage. It was not linked. Inspect it before use."_s);
    // The checkout is kept for the user to look at, but it got no .env and the config has no link
    // to it, so it isn't served.
    QVERIFY(QFileInfo(tree).isDir());
    QVERIFY(!QFile::exists(tree + u"/.env"_s));
    QCOMPARE(project.stack.config(), before);
}

// Clones a database with one known row and looks for that row in the new worktree.
void TstWorktreeCreation::cloningTheSourceDatabase()
{
    Project project;
    QVERIFY(project.valid);
    const QString database = project.path() + u"/database/database.sqlite"_s;
    QFile::remove(database);
    // The journal mode is stored in the database file, so the source is still in WAL mode when it
    // is cloned. 42 is the value to find again in the copy.
    sqlite(database, u"PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (42);"_s);
    // Names no database file, so Laravel's default applies: database/database.sqlite, the file
    // just filled.
    TestFiles::write(project.path() + u"/.env"_s, "DB_CONNECTION=sqlite\n");
    QVERIFY(project.create(project.site(), u"copy"_s, project.parent.path(), true));
    // Checked before the path is read: after a refusal, the last entry would be the source project
    // itself.
    QVERIFY2(project.message().startsWith(u"Created "_s), qPrintable(project.message()));
    const QString tree = project.manager->entries().last().path;
    QCOMPARE(sqlite(tree + u"/database/database.sqlite"_s, u"SELECT x FROM t;"_s), u"42"_s);
    QVERIFY(!QFile::exists(tree + u"/database/database.sqlite-wal"_s));
}

// Nothing here shows a widget, so the tests run on a core application and need no display.
QTEST_GUILESS_MAIN(TstWorktreeCreation)
#include "tst_worktreecreation.moc"
