// SPDX-License-Identifier: GPL-3.0-or-later
// Listing the worktrees of a site's repository and linking one as a branch site.
#include "gitrepo.h"
#include "services/servicestack.h"
#include "team/gitworktreemanager.h"

#include <QCoroTask>
#include <QDir>
#include <QTcpServer>
#include <QtTest>

using namespace Qt::StringLiterals;

namespace {

// Runs the operation to its end.
template<typename Operation>
bool finish(GitWorktreeManager &manager, Operation operation)
{
    // The operation must set isWorking before it returns, or the wait would end before the work
    // began. The result says only that the manager is idle again, also after a refusal; how the
    // operation went is in message() and entries().
    operation();
    return QTest::qWaitFor([&manager] { return !manager.isWorking(); }, 60000);
}

} // namespace

// Checks GitWorktreeManager against real repositories in temporary folders. Its static functions
// (names, listing, environment text, ports) are called directly; refresh() and linkExisting() run
// in the background, are waited for with finish() and are then judged by entries(), message() and
// the settings. A slot ending in _data supplies the rows for the slot named before it. Tests that
// need a running manager build their own project(), so that no settings pass from one to the next.
class TstGitWorktrees : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void branchNames_data();
    void branchNames();
    void listingRecords();
    void aBareRepository();
    void refreshOutsideARepository();
    void oneOperationAtATime();
    void linkExisting();
    void linkRefusals();
    void aFailedSaveRestoresTheSettings();
    void isolatedEnvironment_data();
    void isolatedEnvironment();
    void workerPorts();

private:
    // The manager is built from parts of the stack, so it is declared after it and destroyed
    // before it.
    struct Project
    {
        ServiceStack stack;
        std::unique_ptr<GitWorktreeManager> manager;
        QString path() const { return stack.sitesDir() + u"/shop"_s; }
        // Looks the site up afresh and returns a copy, which a test may change without touching
        // the stack; a default Site when "shop" is not listed.
        Site site() const
        {
            for (const Site &site : stack.sites->sites())
                if (site.name == u"shop"_s)
                    return site;
            return {};
        }
    };
    std::unique_ptr<Project> project();
};

void TstGitWorktrees::initTestCase()
{
    // A failure in initTestCase() keeps the other test functions from running, so a missing git is
    // reported once.
    QVERIFY(requireProgram(GitWorktreeManager::gitPath));
}

// Returns null when the repository could not be made, for the caller to check with QVERIFY: the
// macro returns without a value and cannot stand in a function that returns one. The repository is
// in the sites folder before the stack starts, and the manager comes last because it takes the
// stack's sites.
std::unique_ptr<TstGitWorktrees::Project> TstGitWorktrees::project()
{
    auto p = std::make_unique<Project>();
    if (!GitRepo::create(p->path(), {u"index.php=<?php echo 1;"_s}))
        return nullptr;
    p->stack.start();
    p->manager = std::make_unique<GitWorktreeManager>(p->stack.app.store(), *p->stack.sites);
    return p;
}

void TstGitWorktrees::branchNames_data()
{
    QTest::addColumn<QString>("branch");
    QTest::addColumn<QString>("name");
    // The name is the branch in lower case with other characters turned into "-", then eight hex
    // digits, then the parent site. "main" and "Main" give the same readable part, so only the
    // digits keep the two sites apart.
    QTest::newRow("feature") << u"feature/Payments"_s << u"feature-payments-e6acc129.shop"_s;
    QTest::newRow("main") << u"main"_s << u"main-0d6e4079.shop"_s;
    QTest::newRow("Main") << u"Main"_s << u"main-eb814be3.shop"_s;
    // Nothing is left of "--" once hyphens are trimmed from the ends, so the word "branch" takes
    // its place.
    QTest::newRow("hyphens") << u"--"_s << u"branch-d8156bae.shop"_s;
    // Characters are replaced one for one and runs are not merged: "/", "Ä", "Ö" and "-" give the
    // four hyphens in "fix----42".
    QTest::newRow("umlauts") << u"fix/ÄÖ-42"_s << u"fix----42-62b14ca7.shop"_s;
    QTest::newRow("detached") << u"detached-hotfix"_s << u"detached-hotfix-c6c5da63.shop"_s;
}

void TstGitWorktrees::branchNames()
{
    QFETCH(QString, branch);
    QTEST(GitWorktreeManager::branchSiteName(branch, u"shop"_s), "name");
    // Cut to 32 characters before the trimming: the cut's own "-" goes too.
    const QString cut
        = GitWorktreeManager::branchSiteName(u"abcdefghijklmnopqrstuvwxyz01234-tail"_s, u"s"_s);
    // 26 letters and 5 digits make 31 characters, so the cut at 32 ends on the hyphen. With it
    // trimmed, the one before the hex digits is the only one left; without the trimming the count
    // would be 2.
    QVERIFY2(cut.startsWith(u"abcdefghijklmnopqrstuvwxyz01234-"_s) && cut.count(u'-') == 1,
             qPrintable(cut));
}

void TstGitWorktrees::listingRecords()
{
    QTemporaryDir dir;
    const QString repo = dir.filePath(u"repo"_s);
    QVERIFY(GitRepo::create(repo, {u"a=1"_s}));
    QString error;
    // A blank in the path and a slash in the branch: a parser that splits at blanks, or takes the
    // last part of the ref, would fail on this record.
    const QString spaced = dir.filePath(u"with blanks/feature tree"_s);
    GitRepo::git(repo, {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature/x"_s, spaced}, &error);
    const QString detached = dir.filePath(u"hotfix"_s);
    GitRepo::git(repo, {u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, detached}, &error);
    const QString gone = dir.filePath(u"gone"_s);
    GitRepo::git(repo, {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"gone"_s, gone}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Deleted behind git's back, not with "worktree remove": git keeps the record, and the listing
    // has to report it as unavailable.
    QVERIFY(QDir(gone).removeRecursively());

    QList<GitWorktree> listed = GitWorktreeManager::fetchWorktrees(repo);
    // Git lists the main worktree first and the others in an order of its own.
    const auto byPath = [](const GitWorktree &a, const GitWorktree &b) {
        return a.path < b.path;
    };
    // Sorting starts at the second entry, so that the comparison still checks that the main
    // worktree comes first. The expected list is sorted the same way, as the temporary paths have
    // no fixed order.
    std::sort(listed.begin() + 1, listed.end(), byPath);
    QList<GitWorktree> expected {
        {repo, u"main"_s, false},
        {spaced, u"feature/x"_s, false},
        {detached, GitWorktree::detachedHead, false},
        {gone, u"gone"_s, true},
    };
    std::sort(expected.begin() + 1, expected.end(), byPath);
    QCOMPARE(listed, expected);
    QVERIFY(GitWorktreeManager::listWorktrees(QString()).isEmpty());
    // The _s literal keeps the embedded NUL, which separates the fields of a record. This one has
    // a HEAD and a detached mark but no worktree path, so it gives no worktree.
    QCOMPARE(GitWorktreeManager::parseWorktree(u"HEAD abc\0detached"_s), std::nullopt);
}

void TstGitWorktrees::aBareRepository()
{
    QTemporaryDir dir;
    const QString source = dir.filePath(u"source"_s);
    QVERIFY(GitRepo::create(source, {u"a=1"_s}));
    const QString bare = dir.filePath(u"bare.git"_s);
    QString error;
    GitRepo::git(dir.path(), {u"clone"_s, u"-q"_s, u"--bare"_s, source, bare}, &error);
    // The worktree can take main because a bare repository has no checkout of its own; in an
    // ordinary one git refuses a branch that is checked out already.
    GitRepo::git(bare, {u"worktree"_s, u"add"_s, u"-q"_s, dir.filePath(u"wt"_s), u"main"_s},
                 &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    const QList<GitWorktree> listed = GitWorktreeManager::fetchWorktrees(bare);
    // QCOMPARE leaves the function on a mismatch, so the at() calls below stay within the list.
    QCOMPARE(listed.size(), 2);
    // The bare repository is still the first entry, but has no working files that could be served,
    // hence unavailable.
    QVERIFY(listed.at(0).unavailable);
    QCOMPARE(listed.at(1), (GitWorktree {dir.filePath(u"wt"_s), u"main"_s, false}));
}

void TstGitWorktrees::refreshOutsideARepository()
{
    auto p = project();
    QVERIFY(p);
    QVERIFY(finish(*p->manager, [&] { p->manager->refresh(p->site()); }));
    QCOMPARE(p->manager->entries().size(), 1);
    QCOMPARE(p->manager->message(), std::nullopt);

    // A copy with another path, given to the same manager: the entry from the first refresh must
    // disappear, not stay beside the message.
    Site plain = p->site();
    QTemporaryDir notARepository;
    plain.path = notARepository.path();
    QVERIFY(finish(*p->manager, [&] { p->manager->refresh(plain); }));
    QVERIFY(p->manager->entries().isEmpty());
    QCOMPARE(p->manager->message(), u"This site is not a git repository."_s);
}

void TstGitWorktrees::oneOperationAtATime()
{
    auto p = project();
    QVERIFY(p);
    QSignalSpy working(p->manager.get(), &GitWorktreeManager::isWorkingChanged);
    p->manager->refresh(p->site());
    // refresh() must report itself busy before it returns; that flag is what turns the next two
    // calls away.
    QVERIFY(p->manager->isWorking());
    // Ignored while the first runs: no second listing, no message.
    p->manager->linkExisting(GitWorktree {p->path(), u"main"_s, false}, p->site());
    p->manager->create(p->site(), u"b"_s, u"/nonexistent"_s, false);
    QTRY_VERIFY(!p->manager->isWorking());
    // One change to working and one back. A second operation that had run would have added two
    // more.
    QCOMPARE(working.size(), 2);
    QCOMPARE(p->manager->message(), std::nullopt);
}

void TstGitWorktrees::linkExisting()
{
    auto p = project();
    QVERIFY(p);
    QTemporaryDir outside;
    const QString tree = outside.filePath(u"hotfix"_s);
    QString error;
    GitRepo::git(p->path(), {u"worktree"_s, u"add"_s, u"-q"_s, u"--detach"_s, tree}, &error);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    // Written before the link, with a port of the user's own, to show below that linking an
    // existing worktree leaves its environment file alone.
    TestFiles::write(tree + u"/.env"_s, "VITE_PORT=5000\n");
    QVERIFY(finish(*p->manager, [&] { p->manager->refresh(p->site()); }));
    QCOMPARE(p->manager->entries().size(), 2);

    // Entry 0 is the main worktree, so the detached one is entry 1. It is copied out before the
    // operation starts.
    const GitWorktree worktree = p->manager->entries().at(1);
    QVERIFY(finish(*p->manager, [&] { p->manager->linkExisting(worktree, p->site()); }));
    QCOMPARE(*p->manager->message(),
             u"Linked existing worktree. Its database, environment, and worker ports were "
             "preserved. Review them before starting."_s);
    // The settings are keyed by the canonical path, which differs from `tree` when the temporary
    // folder is reached through a symbolic link.
    const QString resolved = QFileInfo(tree).canonicalFilePath();
    const AppConfig config = p->stack.config();
    QVERIFY(config.linkedSitePaths.contains(resolved));
    // A detached worktree has no branch, so its folder name stands in: "hotfix" becomes
    // "detached-hotfix", which gives the same name as the "detached" row of branchNames_data().
    QCOMPARE(config.importedSites.value(resolved).name, u"detached-hotfix-c6c5da63.shop"_s);
    QCOMPARE(config.importedSites.value(resolved).phpVersion, p->site().phpVersion.toString());
    // The running site list must have the new site too, without a restart of the stack.
    QVERIFY(
        std::any_of(p->stack.sites->sites().cbegin(), p->stack.sites->sites().cend(),
                    [](const Site &s) { return s.name == u"detached-hotfix-c6c5da63.shop"_s; }));
    QCOMPARE(TestFiles::read(tree + u"/.env"_s), QByteArray("VITE_PORT=5000\n"));
    // The settings file is read back and compared with the settings in memory, so a link that was
    // never saved fails here.
    QCOMPARE(AppConfig::fromJsonBytes(TestFiles::read(p->stack.app.store().configPath())), config);
}

void TstGitWorktrees::linkRefusals()
{
    auto p = project();
    QVERIFY(p);
    QTemporaryDir outside;
    const QString tree = outside.filePath(u"feature"_s);
    QString error;
    GitRepo::git(p->path(), {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"feature"_s, tree},
                 &error);
    QVERIFY(finish(*p->manager, [&] { p->manager->refresh(p->site()); }));
    // Kept as a snapshot: it supplies the outdated entry for the second refusal and shows
    // afterwards that a refusal leaves the list as it was.
    const QList<GitWorktree> listed = p->manager->entries();
    const AppConfig before = p->stack.config();

    // The site's own folder is a site already.
    QVERIFY(finish(*p->manager, [&] { p->manager->linkExisting(listed.at(0), p->site()); }));
    QVERIFY2(p->manager->message()->endsWith(
                 u" changed or conflicts with an existing site. Scan again before importing."_s),
             qPrintable(*p->manager->message()));

    // Switched to another branch outside the application since the listing.
    GitRepo::git(tree, {u"switch"_s, u"-q"_s, u"-c"_s, u"other"_s}, &error);
    // The listing still says "feature" while the folder is now on "other", so linkExisting() has
    // to ask git again instead of relying on the entry it is given.
    QVERIFY(finish(*p->manager, [&] { p->manager->linkExisting(listed.at(1), p->site()); }));
    QCOMPARE(*p->manager->message(), u"This worktree changed. Refresh before linking."_s);
    QCOMPARE(p->manager->entries(), listed);
    GitWorktree unavailable = listed.at(1);
    // The branch is set to the one now checked out, so that the unavailable mark is the only
    // reason left to refuse.
    unavailable.branch = u"other"_s;
    unavailable.unavailable = true;
    QVERIFY(finish(*p->manager, [&] { p->manager->linkExisting(unavailable, p->site()); }));
    QCOMPARE(*p->manager->message(), u"This worktree changed. Refresh before linking."_s);
    // Checked once at the end, for the three refusals together.
    QCOMPARE(p->stack.config(), before);
}

void TstGitWorktrees::aFailedSaveRestoresTheSettings()
{
    auto p = project();
    QVERIFY(p);
    QTemporaryDir outside;
    QString error;
    GitRepo::git(p->path(),
                 {u"worktree"_s, u"add"_s, u"-q"_s, u"-b"_s, u"b"_s, outside.filePath(u"b"_s)},
                 &error);
    QVERIFY(finish(*p->manager, [&] { p->manager->refresh(p->site()); }));
    const AppConfig before = p->stack.config();
    // A folder where the settings file goes: the save cannot rename over it.
    QVERIFY(QDir().mkpath(p->stack.app.store().configPath() + u"/blocked"_s));
    QVERIFY(finish(*p->manager,
                   [&] { p->manager->linkExisting(p->manager->entries().at(1), p->site()); }));
    QCOMPARE(*p->manager->message(), u"The worktree link could not be saved."_s);
    // A link that could not be stored must not stay in the running settings either, where it would
    // differ from what is on disk.
    QCOMPARE(p->stack.config(), before);
}

void TstGitWorktrees::isolatedEnvironment_data()
{
    QTest::addColumn<QString>("example");
    QTest::addColumn<QString>("kept");

    QTest::newRow("no example") << QString() << QString();
    // Leading blanks, "export" and blanks before "=" do not hide a forced key, so the APP_KEY and
    // DB_HOST lines go, together with their line breaks. A comment stays, and so does APP_URLX,
    // because only a whole name matches APP_URL.
    QTest::newRow("forced keys dropped, others kept")
        << u"APP_NAME=Shop\n  export APP_KEY = base64:x\n# APP_KEY=old\nDB_HOST =db\nAPP_URLX=1"_s
        << u"APP_NAME=Shop\n# APP_KEY=old\nAPP_URLX=1"_s;
    // "\r" and "\n" each end a line, so the text splits into "A=1", "", "VITE_PORT=5173", "" and
    // "". Without the VITE_PORT line, the four that remain are joined by three breaks.
    QTest::newRow("carriage returns count as breaks")
        << u"A=1\r\nVITE_PORT=5173\r\n"_s << u"A=1\n\n\n"_s;
}

void TstGitWorktrees::isolatedEnvironment()
{
    QFETCH(QString, example);
    QFETCH(QString, kept);
    const QString env = GitWorktreeManager::makeIsolatedEnvironment(
        example, u"feature-payments-e6acc129.shop.test"_s, 12000, 12001);
    QString expected = kept;
    // A QMap iterates in key order, which is also the order in which the assignments are expected.
    // Both ports and the host come from the call above; in SESSION_COOKIE the dots of the host
    // become "_" while its hyphens stay.
    const QMap<QString, QString> values {
        {u"APP_DEBUG"_s, u"true"_s},
        {u"APP_ENV"_s, u"local"_s},
        {u"APP_KEY"_s, QString()},
        {u"APP_URL"_s, u"http://feature-payments-e6acc129.shop.test"_s},
        {u"BROADCAST_CONNECTION"_s, u"log"_s},
        {u"BROADCAST_DRIVER"_s, u"log"_s},
        {u"CACHE_DRIVER"_s, u"file"_s},
        {u"CACHE_STORE"_s, u"file"_s},
        {u"DATABASE_URL"_s, QString()},
        {u"DB_CONNECTION"_s, u"sqlite"_s},
        {u"DB_DATABASE"_s, u"database/database.sqlite"_s},
        {u"DB_HOST"_s, u"127.0.0.1"_s},
        {u"DB_PASSWORD"_s, QString()},
        {u"DB_SOCKET"_s, QString()},
        {u"DB_URL"_s, QString()},
        {u"DB_USERNAME"_s, QString()},
        {u"MAIL_DRIVER"_s, u"log"_s},
        {u"MAIL_MAILER"_s, u"log"_s},
        {u"QUEUE_CONNECTION"_s, u"sync"_s},
        {u"REDIS_HOST"_s, QString()},
        {u"REDIS_URL"_s, QString()},
        {u"REVERB_SERVER_PORT"_s, u"12001"_s},
        {u"SESSION_COOKIE"_s, u"feature-payments-e6acc129_shop_test_session"_s},
        {u"SESSION_DOMAIN"_s, QString()},
        {u"SESSION_DRIVER"_s, u"file"_s},
        {u"VITE_PORT"_s, u"12000"_s},
    };
    // Compares names and order first, so that a key added to the manager but not here shows up as
    // a difference between lists, not somewhere in a long text.
    QCOMPARE(values.keys(), GitWorktreeManager::forcedKeys());
    // Each assignment is appended after an empty line, unless the text already ends in one.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        // After "APP_URLX=1" this adds the missing break, and the next line adds the empty one. A
        // text ending in a break gets only the second, and an empty text starts with a single
        // break.
        if (!expected.isEmpty() && !expected.endsWith(u'\n'))
            expected += u'\n';
        expected += u'\n' + it.key() + u'=' + it.value();
    }
    // The text ends with a line break.
    expected += u'\n';
    QCOMPARE(env, expected);
}

void TstGitWorktrees::workerPorts()
{
    QTemporaryDir dir;
    Site site;
    site.path = dir.path();
    // No .env file yet: that means no declared ports, not an error.
    QVERIFY(GitWorktreeManager::readWorkerPorts(site).isEmpty());
    TestFiles::write(dir.filePath(u".env"_s), "VITE_PORT=+12000\nREVERB_SERVER_PORT=12x\n");
    // A leading plus sign is accepted, while "12x" is left out because the whole value must be a
    // number.
    QCOMPARE(GitWorktreeManager::readWorkerPorts(site), QList<int> {12000});
    TestFiles::write(dir.filePath(u".env"_s), "REVERB_SERVER_PORT=\"-5\"\nVITE_PORT=99999\n");
    // Quotes are stripped and VITE_PORT comes first whatever the order in the file. The values are
    // not limited to valid ports: 99999 and -5 come back as written.
    QCOMPARE(GitWorktreeManager::readWorkerPorts(site), (QList<int> {99999, -5}));

    // A listener in the range is skipped like a declared port.
    QTcpServer listener;
    int held = 0;
    // Takes the first port from 12000 to 12009 that can be bound and keeps it open until the test
    // ends; other programs may hold some of them.
    for (int port = 12000; port < 12010 && !held; ++port) {
        if (listener.listen(QHostAddress::LocalHost, quint16(port)))
            held = port;
    }
    QVERIFY(held);
    // The port after the held one is passed as declared. With 12000 held, 12001 is declared, and
    // neither may be picked: the first is found by trying it, the second by the given set.
    const QList<int> picked = GitWorktreeManager::pickWorkerPorts({held + 1});
    QCOMPARE(picked.size(), 2);
    QVERIFY(!picked.contains(held) && !picked.contains(held + 1));
    // The two ports differ and come in ascending order.
    QVERIFY(picked.at(0) < picked.at(1));
    QSet<int> everything;
    for (int port = 12000; port <= 12998; ++port)
        everything.insert(port);
    // With 12000 to 12998 declared, at most one port may come back: a shortage shortens the list.
    // The check is not for exactly one, because another program may hold the port that is left.
    QVERIFY(GitWorktreeManager::pickWorkerPorts(everything).size() <= 1);
}

// Creates a QCoreApplication, so the waits have an event loop while the tests need no display.
QTEST_GUILESS_MAIN(TstGitWorktrees)
#include "tst_gitworktrees.moc"
