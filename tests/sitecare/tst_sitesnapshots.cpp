// SPDX-License-Identifier: GPL-3.0-or-later
// Snapshots of a project folder: the archive and its sidecar, listing them again, restoring one
// in place of the project with a safety copy beside it, and recovering that copy; crafted archives
// that never reach the project, and what a killed run leaves. Real sqlite3; unzip and zip to read
// what the snapshots write and to write what older versions wrote.
#include "sitecare/sitesnapshotmanager.h"
#include "sitecare/snapshotfiles.h"
#include "sites/sitesfixture.h"
#include "journalholder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <ctime>
#include <optional>
#include <fcntl.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Tests SiteSnapshotManager through its static functions on temporary projects and, in the last
// two tests, as a whole object over SitesFixture. A typical test makes a snapshot, changes the
// project, restores it and then compares the files, the neighbouring folders, the sidecar and the
// work journal. Refusals are read as text through this helper, which gives a null string when
// nothing is thrown. Tests that pass the shared journal must leave no record in it, since a later
// check for an empty journal would see it.
QString thrownMessage(const std::function<void()> &call)
{
    try {
        call();
    } catch (const DomainError &error) {
        return error.message();
    }
    return {};
}

// Returns standard output only. The exit code, the error output and a timeout are dropped, so a
// failed program shows up as missing output or a missing file in the check that follows.
QString run(const QString &program, const QStringList &arguments, const QString &folder = {})
{
    QProcess process;
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    process.waitForFinished(60000);
    return QString::fromUtf8(process.readAllStandardOutput());
}

// Hidden entries and, through the System filter, broken links are listed too. Equal lists before
// and after a call therefore show that no work folder was left at this level.
QStringList entriesOf(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System
                                      | QDir::NoDotAndDotDot,
                                  QDir::Name);
}

// A Laravel-like project: hidden files, a link of its own inside it, and a SQLite database in
// write-ahead-log mode that the "running site" keeps open.
struct Project
{
    explicit Project(const QString &parentFolder, const QString &name = u"shop"_s)
        : path(parentFolder + u'/' + name)
    {
        QDir().mkpath(path + u"/storage/app/public"_s);
        QDir().mkpath(path + u"/public"_s);
        QDir().mkpath(path + u"/database"_s);
        TestFiles::write(path + u"/.env"_s, "DB_CONNECTION=sqlite\n");
        TestFiles::write(path + u"/.hidden"_s, "dot");
        TestFiles::write(path + u"/index.php"_s, "version one");
        TestFiles::write(path + u"/storage/app/public/a.txt"_s, "stored");
        // The target is relative to the public folder, so a copy of the project has a link that
        // leads into the copy and not back to the original.
        QFile::link(u"../storage/app/public"_s, path + u"/public/storage"_s);
        // The journal mode is stored in the database file, so later connections use the
        // write-ahead log as well. The table starts with one row, 42.
        run(u"/usr/bin/sqlite3"_s, {database(), u"PRAGMA journal_mode=WAL; CREATE TABLE t(n); "
                                                u"INSERT INTO t VALUES (42);"_s});
    }
    QString database() const { return path + u"/database/database.sqlite"_s; }

    QString path;
};

QString zipFixture(const QString &folder, const QString &pythonEntries)
{
    // Entries that zip itself would never write: built with Python's zipfile.
    const QString archive = folder + u"/crafted.zip"_s;
    // In the link helper, system 3 marks the entry as made on Unix, and the upper 16 bits of the
    // attributes hold the file mode: 0o120777 is a symbolic link with full permissions. The
    // content of such an entry is the link's target. The given entries run as top-level Python
    // statements, so they must not be indented.
    const QString script = u"import zipfile, sys\n"
                           u"z = zipfile.ZipFile(sys.argv[1], 'w')\n"
                           u"def link(name, target):\n"
                           u"    info = zipfile.ZipInfo(name)\n"
                           u"    info.create_system = 3\n"
                           u"    info.external_attr = 0o120777 << 16\n"
                           u"    z.writestr(info, target)\n"_s
        + pythonEntries + u"\nz.close()\n"_s;
    QProcess process;
    process.start(u"/usr/bin/python3"_s, {u"-c"_s, script, archive});
    process.waitForFinished(30000);
    // The path is returned even if the script failed, so callers check that the archive exists
    // where it matters.
    return archive;
}

} // namespace

class TstSiteSnapshots : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void siteFolderName_data();
    void siteFolderName();
    void archiveHoldsTheFolderAndAConsistentDatabase();
    void sidecarWithoutDatabaseAndFolderInsideProject();
    void listsOnlyCompleteSnapshots();
    void restoreAndRecoverSwapTheFolders();
    void restoreRefusals_data();
    void restoreRefusals();
    void archivesLeadingOutAreRefusedBeforeExtraction_data();
    void archivesLeadingOutAreRefusedBeforeExtraction();
    void restoreRefusesWhatCannotFit();
    void archivesOfTheOlderWriterRestore();
    void sweepRemovesOnlyWhatTheJournalProves_data();
    void sweepRemovesOnlyWhatTheJournalProves();
    void safetyCopiesBelongToTheirProjectOnly();
    void managerReportsASwapTheServerCouldNotFollow();
    void deletingASnapshotWhoseArchiveIsGone();

private:
    QStringList journalRecords() const { return entriesOf(m_journal.folder()); }

    QTemporaryDir m_data;
    // Has to stay below m_data, whose path its initialiser uses; members are built in the order of
    // their declaration.
    const WorkJournal m_journal {m_data.filePath(u"work-journal"_s)};
};

// Checks for the outside programs first, because run would turn a missing one into empty output
// and a misleading failure much later.
void TstSiteSnapshots::initTestCase()
{
    for (const QString &program : {u"/usr/bin/zip"_s, u"/usr/bin/unzip"_s, u"/usr/bin/sqlite3"_s,
                                  u"/usr/bin/python3"_s})
        QVERIFY(requireProgram(program));
}

void TstSiteSnapshots::siteFolderName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("folder");
    QTest::newRow("plain") << u"blog"_s << u"blog"_s;
    QTest::newRow("slash") << u"client/app"_s << u"client-app"_s;
    // The outer blanks are cut off before the backslash is replaced, so " a\b " becomes "a-b" and
    // not "-a-b-".
    QTest::newRow("backslash and blanks") << u" a\\b "_s << u"a-b"_s;
    // A name that is empty after trimming still needs a folder, and gets a fixed one.
    QTest::newRow("blanks only") << u"   "_s << u"site"_s;
}

void TstSiteSnapshots::siteFolderName()
{
    QFETCH(QString, name);
    QFETCH(QString, folder);
    QCOMPARE(SiteSnapshotManager::siteFolderName(name), folder);
}

// Takes a snapshot while another process has the database open in write-ahead-log mode. It then
// checks the archive, the sidecar and the listing, and unpacks the archive to see that the copied
// database holds both rows and that the link leads into the copy.
void TstSiteSnapshots::archiveHoldsTheFolderAndAConsistentDatabase()
{
    QTemporaryDir dir;
    const Project project(dir.path());
    // The live site keeps its connection (and so its -wal file) open.
    QProcess live;
    // Without a command on its command line sqlite3 reads from standard input, so it stays open
    // until that channel is closed.
    live.start(u"/usr/bin/sqlite3"_s, {project.database()});
    live.write("INSERT INTO t VALUES (43);\n");
    QTRY_VERIFY(QFileInfo::exists(project.database() + u"-wal"_s));
    // The -wal file appears before the row is committed.
    QTRY_COMPARE(run(u"/usr/bin/sqlite3"_s, {project.database(), u"SELECT count(*) FROM t;"_s}),
                 u"2\n"_s);

    // The folder does not exist yet; making the archive creates it.
    const QString siteFolder = dir.filePath(u"support/snapshots/shop"_s);
    const SiteSnapshot snapshot
        = SiteSnapshotManager::makeSnapshotArchive(m_journal, u"Shop Site"_s, project.path,
                                                   siteFolder);
    // The end of input makes sqlite3 quit. This comes after the snapshot on purpose, so that the
    // database was in use while it was copied.
    live.closeWriteChannel();
    live.waitForFinished();

    // Archive and sidecar share this stem: the id in upper case and without braces.
    const QString idText = snapshot.id.toString(QUuid::WithoutBraces).toUpper();
    QCOMPARE(snapshot.archivePath, siteFolder + u'/' + idText + u".zip"_s);
    // The project's .env file is in the archive, so only the owner may read it.
    QCOMPARE(TestFiles::mode(snapshot.archivePath), QFile::ReadOwner | QFile::WriteOwner);
    QCOMPARE(snapshot.sizeBytes, QFileInfo(snapshot.archivePath).size());
    QCOMPARE(snapshot.sqliteRelativePath, std::optional<QString>(u"database/database.sqlite"_s));
    // Nothing but the pair remains, so the staging folder is gone as well.
    QCOMPARE(entriesOf(siteFolder), (QStringList {idText + u".json"_s, idText + u".zip"_s}));
    QCOMPARE(journalRecords(), QStringList());

    const QJsonObject sidecar
        = QJsonDocument::fromJson(TestFiles::read(siteFolder + u'/' + idText + u".json"_s)).object();
    QStringList keys = sidecar.keys();
    keys.sort();
    // Pins the exact set of keys on disk. Snapshots written earlier are read back by these names,
    // so a renamed key would lose them.
    QCOMPARE(keys, (QStringList {u"archivePath"_s, u"createdAt"_s, u"id"_s, u"rootFolderName"_s,
                                 u"siteName"_s, u"sizeBytes"_s, u"sourcePath"_s,
                                 u"sqliteRelativePath"_s}));
    QCOMPARE(sidecar.value(u"id"_s).toString(), idText);
    QCOMPARE(sidecar.value(u"rootFolderName"_s).toString(), u"shop"_s);
    // What was written must read back as an equal snapshot, with no field lost on the way.
    QCOMPARE(SiteSnapshot::fromJson(sidecar), std::optional<SiteSnapshot>(snapshot));

    QProcess test;
    // The -t option reads every entry and checks it against its checksum; exit code 0 means that
    // all of them matched.
    test.start(u"/usr/bin/unzip"_s, {u"-t"_s, snapshot.archivePath});
    QVERIFY(test.waitForFinished(60000));
    QCOMPARE(test.exitCode(), 0);
    // -Z1 prints one entry name on each line and nothing else.
    const QStringList listing = run(u"/usr/bin/unzip"_s, {u"-Z1"_s, snapshot.archivePath})
                                    .split(u'\n', Qt::SkipEmptyParts);
    QVERIFY(listing.contains(u"shop/.hidden"_s));
    QVERIFY(listing.contains(u"shop/.env"_s));
    // The log and its index belong to the live connection. The copied database has to be complete
    // without them, which the row count below confirms.
    QVERIFY(!listing.contains(u"shop/database/database.sqlite-wal"_s));
    QVERIFY(!listing.contains(u"shop/database/database.sqlite-shm"_s));
    // All entries lie below the project's own folder name, which the restore demands of an
    // archive.
    QVERIFY(std::all_of(listing.cbegin(), listing.cend(),
                        [](const QString &e) { return e.startsWith(u"shop/"_s); }));

    const QString out = dir.filePath(u"out"_s);
    run(u"/usr/bin/unzip"_s, {u"-q"_s, snapshot.archivePath, u"-d"_s, out});
    const QString copy = out + u"/shop/database/database.sqlite"_s;
    // The mode "delete" shows that the copy no longer depends on a log file, and the count of 2
    // that it includes row 43, written by the live connection.
    QCOMPARE(run(u"/usr/bin/sqlite3"_s, {copy, u"PRAGMA journal_mode; SELECT count(*) FROM t;"_s}),
             u"delete\n2\n"_s);
    // Qt gives the target as an absolute path worked out from the link's own folder, so a link
    // back to the original project would show here.
    QCOMPARE(QFileInfo(out + u"/shop/public/storage"_s).symLinkTarget(),
             out + u"/shop/storage/app/public"_s);
    // The live project keeps its own files.
    QVERIFY(QFileInfo::exists(project.database()));
}

// Covers a project without a database, whose sidecar leaves the key out, and two refusals: a
// backup folder inside the project and a database that is not a file.
void TstSiteSnapshots::sidecarWithoutDatabaseAndFolderInsideProject()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(u"plain"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.html"_s, "<p>");
    const SiteSnapshot snapshot = SiteSnapshotManager::makeSnapshotArchive(
        m_journal, u"plain"_s, project, dir.filePath(u"snapshots/plain"_s));
    QVERIFY(!snapshot.sqliteRelativePath);
    QVERIFY(!snapshot.toJson().contains(u"sqliteRelativePath"_s));

    // A backup folder inside the project would end up in its own archive.
    QCOMPARE(thrownMessage([&]() {
                 SiteSnapshotManager::makeSnapshotArchive(m_journal, u"plain"_s, project,
                                                          project + u"/support/snapshots/plain"_s);
             }),
             u"Snapshot creation failed: The backup directory must be outside the project."_s);
    // The refusal comes before any folder is made.
    QVERIFY(!QFileInfo::exists(project + u"/support"_s));

    // A project whose database configuration is refused leaves nothing but the per-site folder.
    TestFiles::write(project + u"/.env"_s, "DB_CONNECTION=sqlite\nDB_DATABASE=:memory:\n");
    const QString siteFolder = dir.filePath(u"snapshots/other"_s);
    QCOMPARE(thrownMessage([&]() {
                 SiteSnapshotManager::makeSnapshotArchive(m_journal, u"plain"_s, project,
                                                          siteFolder);
             }),
             u"Choose a local SQLite file before creating a restore point."_s);
    // The staging folder and the journal record must be gone after a failure too.
    QCOMPARE(entriesOf(siteFolder), QStringList());
    QCOMPARE(journalRecords(), QStringList());
}

void TstSiteSnapshots::listsOnlyCompleteSnapshots()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(u"plain"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.html"_s, "<p>");
    const QString root = dir.filePath(u"snapshots"_s);
    const SiteSnapshot older
        = SiteSnapshotManager::makeSnapshotArchive(m_journal, u"plain"_s, project,
                                                   root + u"/plain"_s);
    const SiteSnapshot newer
        = SiteSnapshotManager::makeSnapshotArchive(m_journal, u"plain"_s, project,
                                                   root + u"/plain"_s);
    const SiteSnapshot gone
        = SiteSnapshotManager::makeSnapshotArchive(m_journal, u"plain"_s, project,
                                                   root + u"/plain"_s);
    // Leaves a sidecar without its archive, which must not be listed.
    QFile::remove(gone.archivePath);

    // A sidecar without a size is no snapshot; nor is one that is no JSON; a staging folder
    // left behind is never entered.
    QJsonObject sizeless = older.toJson();
    sizeless.remove(u"sizeBytes"_s);
    // With an id of its own, this sidecar cannot be taken for a second copy of the older snapshot;
    // only the missing size keeps it out.
    sizeless.insert(u"id"_s, QUuid::createUuid().toString(QUuid::WithoutBraces));
    TestFiles::write(root + u"/plain/sizeless.json"_s, QJsonDocument(sizeless).toJson());
    TestFiles::write(root + u"/plain/corrupt.json"_s, "{\"id\":");
    // Valid sidecars are put at two depths of the staging folder. If the listing entered it, the
    // newer snapshot would turn up more than once.
    QDir().mkpath(root + u"/plain/.staging-X/plain"_s);
    TestFiles::write(root + u"/plain/.staging-X/plain/stale.json"_s,
                     QJsonDocument(newer.toJson()).toJson());
    TestFiles::write(root + u"/plain/.staging-X/stale.json"_s,
                     QJsonDocument(newer.toJson()).toJson());

    const QList<SiteSnapshot> listed = SiteSnapshotManager::loadSnapshots(root);
    // The newest comes first, and the list holds just the two complete snapshots.
    QCOMPARE(listed, (QList<SiteSnapshot> {newer, older}));
    // A root folder that does not exist gives an empty list and no error.
    QCOMPARE(SiteSnapshotManager::loadSnapshots(dir.filePath(u"none"_s)), QList<SiteSnapshot>());
}

// Follows the project through three swaps: a restore, a recovery that undoes it, and a restore
// after the project was deleted. The number of safety copies is checked at each stage, since a
// swap with nothing to replace must not add one.
void TstSiteSnapshots::restoreAndRecoverSwapTheFolders()
{
    QTemporaryDir dir;
    const Project project(dir.path());
    const SiteSnapshot snapshot = SiteSnapshotManager::makeSnapshotArchive(
        m_journal, u"shop"_s, project.path, dir.filePath(u"snapshots/shop"_s));

    TestFiles::write(project.path + u"/index.php"_s, "version two");
    // A file the snapshot does not know. It has to vanish, because a restore replaces the folder
    // and does not unpack over it.
    TestFiles::write(project.path + u"/added.txt"_s, "new");
    SiteSnapshotManager::performRestore(m_journal, snapshot, project.path);

    QCOMPARE(TestFiles::read(project.path + u"/index.php"_s), QByteArray("version one"));
    QVERIFY(!QFileInfo::exists(project.path + u"/added.txt"_s));
    QVERIFY(QFileInfo(project.path + u"/public/storage"_s).isSymLink());
    QCOMPARE(TestFiles::read(project.path + u"/public/storage/a.txt"_s), QByteArray("stored"));
    // The marker belongs in the safety copy only, never in the restored project.
    QVERIFY(!QFileInfo::exists(project.path + u"/.calvora-safety.json"_s));

    QStringList besides = entriesOf(dir.path());
    QCOMPARE(besides.size(), 3); // the project, the snapshots and one safety copy
    QCOMPARE(journalRecords(), QStringList());
    // value(0) gives an empty string when nothing matches, and the next line catches that.
    const QString copyName = besides.filter(u".calvora-restore-safety-shop-"_s).value(0);
    QVERIFY(!copyName.isEmpty());
    const QString copyPath = dir.filePath(copyName);
    const QJsonObject marker
        = QJsonDocument::fromJson(TestFiles::read(copyPath + u"/.calvora-safety.json"_s)).object();
    // The marker ties the copy to its project by path, which later decides who may recover it.
    QCOMPARE(marker.value(u"originalPath"_s).toString(), project.path);
    QVERIFY(QDateTime::fromString(marker.value(u"createdAt"_s).toString(), Qt::ISODate).isValid());
    QCOMPARE(TestFiles::read(copyPath + u"/added.txt"_s), QByteArray("new"));

    // Listed again (as after a restart), and recovered: the restore is undone, and the folder
    // it replaces becomes a safety copy in turn.
    const QList<SiteRestoreSafetyCopy> copies = SiteSnapshotManager::reloadSafetyCopies(project.path);
    QCOMPARE(copies.size(), 1);
    QCOMPARE(copies.first().folderPath, copyPath);
    SiteSnapshotManager::performSafetyCopyRecovery(copies.first(), project.path);
    QCOMPARE(TestFiles::read(project.path + u"/index.php"_s), QByteArray("version two"));
    // Recovery has to take the marker out again, or the project would carry it and look like a
    // safety copy.
    QVERIFY(!QFileInfo::exists(project.path + u"/.calvora-safety.json"_s));
    const QList<SiteRestoreSafetyCopy> after = SiteSnapshotManager::reloadSafetyCopies(project.path);
    // Still one copy: the old one moved back into place, and the folder it replaced took over its
    // role.
    QCOMPARE(after.size(), 1);
    QCOMPARE(TestFiles::read(after.first().folderPath + u"/index.php"_s), QByteArray("version one"));

    // With the project gone, a restore puts the folder in place and keeps no copy of nothing.
    QDir(project.path).removeRecursively();
    SiteSnapshotManager::performRestore(m_journal, snapshot, project.path);
    QCOMPARE(TestFiles::read(project.path + u"/index.php"_s), QByteArray("version one"));
    // This is the copy from the recovery above; the last restore had no folder to set aside.
    QCOMPARE(SiteSnapshotManager::reloadSafetyCopies(project.path).size(), 1);
}

void TstSiteSnapshots::restoreRefusals_data()
{
    QTest::addColumn<QString>("change");
    QTest::addColumn<QString>("message");
    const QString prefix = u"Snapshot restore failed: "_s;
    QTest::newRow("archive gone") << u"archive"_s << prefix + u"The archive no longer exists."_s;
    QTest::newRow("other path")
        << u"path"_s << prefix + u"Restore points can only replace their original project folder."_s;
    QTest::newRow("other root name")
        << u"root"_s << prefix + u"Restore points can only replace their original project folder."_s;
    // In a linked worktree .git is a file with a "gitdir:" line and not a folder. The test writes
    // such a file.
    QTest::newRow("linked worktree")
        << u"git"_s
        << prefix
            + u"Folder restore is disabled for linked Git worktrees. Reveal the snapshot to "
              u"recover selected files without replacing Git metadata."_s;
}

// Makes a valid snapshot and then spoils one thing for the row. The path and root changes are made
// in the snapshot object only, so they show that the restore checks what it is given against the
// folder.
void TstSiteSnapshots::restoreRefusals()
{
    QFETCH(QString, change);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString project = dir.filePath(u"app"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.php"_s, "one");
    SiteSnapshot snapshot = SiteSnapshotManager::makeSnapshotArchive(
        m_journal, u"app"_s, project, dir.filePath(u"snapshots/app"_s));
    if (change == u"archive")
        QFile::remove(snapshot.archivePath);
    else if (change == u"path")
        snapshot.sourcePath = dir.filePath(u"moved/app"_s);
    else if (change == u"root")
        snapshot.rootFolderName = u"other"_s;
    else
        TestFiles::write(project + u"/.git"_s, "gitdir: /elsewhere/.git/worktrees/app\n");
    // Taken after the change, so any difference later comes from the restore itself.
    const QStringList before = entriesOf(dir.path());

    QCOMPARE(thrownMessage([&]() {
                 SiteSnapshotManager::performRestore(m_journal, snapshot, project);
             }),
             message);
    QCOMPARE(entriesOf(dir.path()), before);
    QCOMPARE(TestFiles::read(project + u"/index.php"_s), QByteArray("one"));
}

// The entries are Python statements for zipFixture. In the link chain "s" points to the folder
// itself, so "s/.." looks as if it stayed inside, but followed on disk it is the parent. Each of
// u1 to u6 climbs one level more, and going up from the root stays at the root. Checking each
// target by its text alone would let the chain through.
void TstSiteSnapshots::archivesLeadingOutAreRefusedBeforeExtraction_data()
{
    QTest::addColumn<QString>("entries");
    // The name starts with the right folder and still ends one level above the extraction folder,
    // so a check of the prefix is not enough.
    QTest::newRow("climbs out") << u"z.writestr('app/index.php', 'x')\n"
                                   u"z.writestr('app/../../evil.php', 'x')"_s;
    QTest::newRow("absolute") << u"z.writestr('app/index.php', 'x')\n"
                                 u"z.writestr('/tmp/evil.php', 'x')"_s;
    QTest::newRow("outside the folder") << u"z.writestr('app/index.php', 'x')\n"
                                           u"z.writestr('other/evil.php', 'x')"_s;
    QTest::newRow("absolute link") << u"z.writestr('app/index.php', 'x')\n"
                                      u"link('app/etc', '/etc')"_s;
    // Counted from app/public, the first two steps up reach the folder that holds app, and the
    // third leaves it.
    QTest::newRow("link climbing out") << u"z.writestr('app/index.php', 'x')\n"
                                          u"link('app/public/up', '../../../secret')"_s;
    // Each link alone stays inside; followed through each other they reach /etc.
    QTest::newRow("link chain through a dot link")
        << u"z.writestr('app/index.php', 'x')\nlink('app/s', '.')\nlink('app/u1', 's/..')\n"
           u"link('app/u2', 'u1/..')\nlink('app/u3', 'u2/..')\nlink('app/u4', 'u3/..')\n"
           u"link('app/u5', 'u4/..')\nlink('app/u6', 'u5/..')\nlink('app/etc', 'u6/etc')"_s;
    // The root folder is a link whose target leads through itself, so following it never ends at a
    // real folder.
    QTest::newRow("the folder itself a looping link") << u"link('app', 'app/../app')"_s;
    // The second entry would write over the first, so what was checked and what was unpacked could
    // differ.
    QTest::newRow("name twice") << u"z.writestr('app/index.php', 'x')\n"
                                   u"z.writestr('app/index.php', 'y')"_s;
}

// Restores each crafted archive over a project that holds "mine" and expects a refusal that names
// what the archive holds, with the project and its surroundings as before.
void TstSiteSnapshots::archivesLeadingOutAreRefusedBeforeExtraction()
{
    QFETCH(QString, entries);
    QTemporaryDir dir;
    const QString project = dir.filePath(u"app"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.php"_s, "mine");
    SiteSnapshot snapshot;
    // The snapshot is built by hand, with the path and root name matching the project, so that the
    // restore gets past those checks and reaches the archive's entries.
    snapshot.id = QUuid::createUuid();
    snapshot.sourcePath = project;
    snapshot.rootFolderName = u"app"_s;
    // Lies beside the project but is made before the listing below, so it appears in both lists.
    QDir().mkpath(dir.filePath(u"zips"_s));
    snapshot.archivePath = zipFixture(dir.filePath(u"zips"_s), entries);
    QVERIFY(QFileInfo::exists(snapshot.archivePath));
    const QStringList before = entriesOf(dir.path());

    const QString message = thrownMessage(
        [&]() { SiteSnapshotManager::performRestore(m_journal, snapshot, project); });
    // Only the common start is compared. It separates this refusal from others, such as a missing
    // archive.
    QVERIFY2(message.startsWith(u"Snapshot restore failed: The archive holds"_s),
             qPrintable(message));
    // Equal listings mean that no extraction folder and no safety copy was left.
    QCOMPARE(entriesOf(dir.path()), before);
    QCOMPARE(TestFiles::read(project + u"/index.php"_s), QByteArray("mine"));
    // An entry app/../../evil.php unpacked in a work folder beside the project would land here.
    QVERIFY(!QFileInfo::exists(dir.filePath(u"evil.php"_s)));
}

// Checks two separate limits with one archive of 4 << 20 = 4194304 bytes, shown as 4.2 MB. The
// first restore fails on the compression ratio, the second on the total size, and the two messages
// differ in their wording.
void TstSiteSnapshots::restoreRefusesWhatCannotFit()
{
    QTemporaryDir dir;
    const QString project = dir.filePath(u"app"_s);
    QDir().mkpath(project);
    TestFiles::write(project + u"/index.php"_s, "mine");
    SiteSnapshot snapshot;
    snapshot.id = QUuid::createUuid();
    snapshot.sourcePath = project;
    snapshot.rootFolderName = u"app"_s;
    QDir().mkpath(dir.filePath(u"zips"_s));
    // 4 MB of zeros in a few kilobytes: the ratio of a bomb, with the allowance made small.
    snapshot.archivePath = zipFixture(dir.filePath(u"zips"_s),
                                      u"z.writestr(zipfile.ZipInfo('app/zeros'), bytes(4 << 20), "
                                      u"zipfile.ZIP_DEFLATED)"_s);
    const QStringList before = entriesOf(dir.path());
    ZipArchive::Limits limits;
    // 1 MiB is below the 4 MiB of the entry, so the ratio is no longer excused by a small size.
    limits.ratioAllowance = 1 << 20;
    QString message = thrownMessage([&]() {
        SiteSnapshotManager::performRestore(m_journal, snapshot, project, limits);
    });
    QVERIFY2(message.startsWith(u"Snapshot restore failed: The archive would unpack to 4.2 MB"_s),
             qPrintable(message));
    QCOMPARE(entriesOf(dir.path()), before);

    // 8 MiB is now above the size of the entry, which takes the ratio out of play and leaves the
    // total limit of 1 MiB to refuse it.
    limits.ratioAllowance = 8 << 20;
    limits.maxTotalBytes = 1 << 20;
    message = thrownMessage([&]() {
        SiteSnapshotManager::performRestore(m_journal, snapshot, project, limits);
    });
    QVERIFY2(message.startsWith(u"Snapshot restore failed: The archive unpacks to 4.2 MB"_s),
             qPrintable(message));
    QCOMPARE(entriesOf(dir.path()), before);
    QCOMPARE(TestFiles::read(project + u"/index.php"_s), QByteArray("mine"));
}

void TstSiteSnapshots::archivesOfTheOlderWriterRestore()
{
    // Versions before the in-process archives ran zip -r -y in the staging folder.
    QTemporaryDir dir;
    const Project project(dir.path());
    SiteSnapshot snapshot;
    snapshot.id = QUuid::createUuid();
    snapshot.sourcePath = project.path;
    snapshot.rootFolderName = u"shop"_s;
    snapshot.archivePath = dir.filePath(u"old.zip"_s);
    // zip runs in the parent folder with a relative name, so the entries start with "shop/" as the
    // restore expects. The -y option stores the link as a link and not the files behind it.
    run(u"/usr/bin/zip"_s, {u"-r"_s, u"-y"_s, u"-q"_s, snapshot.archivePath, u"shop"_s},
        dir.path());
    QVERIFY(QFileInfo::exists(snapshot.archivePath));
    // Makes the restored content differ from what is on disk, so a restore that did nothing would
    // fail.
    TestFiles::write(project.path + u"/index.php"_s, "version two");

    SiteSnapshotManager::performRestore(m_journal, snapshot, project.path);
    QCOMPARE(TestFiles::read(project.path + u"/index.php"_s), QByteArray("version one"));
    QVERIFY(QFileInfo(project.path + u"/public/storage"_s).isSymLink());
    QCOMPARE(TestFiles::read(project.path + u"/public/storage/a.txt"_s), QByteArray("stored"));
}

void TstSiteSnapshots::sweepRemovesOnlyWhatTheJournalProves_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<bool>("removed");
    // Named as this application names its work, an hour old, with no live owner: none of them
    // is proven to be a leftover of this application.
    QTest::newRow("user's folder with a restore name") << u"user folder"_s << false;
    QTest::newRow("archive without a sidecar") << u"archive"_s << false;
    QTest::newRow("unrecorded staging folder") << u"staging"_s << false;
    QTest::newRow("unheld owner file, token not recorded") << u"owner file"_s << false;
    QTest::newRow("recorded, owner file with another token") << u"other token"_s << false;
    QTest::newRow("recorded, held by a live process") << u"live"_s << false;
    // What a killed run left, as the journal proves it.
    QTest::newRow("recorded, creation killed") << u"killed creation"_s << true;
    QTest::newRow("recorded, restore killed") << u"killed restore"_s << true;
}

// Builds one work folder or archive for each row, sets its age to an hour and runs the sweep.
// Removal needs three things together: a journal record, an owner file with the recorded token,
// and no live holder. The rows each lack one or more of these, except the two killed runs, which
// have to go.
void TstSiteSnapshots::sweepRemovesOnlyWhatTheJournalProves()
{
    QFETCH(QString, fixture);
    QFETCH(bool, removed);
    QTemporaryDir dir;
    const QString site = dir.filePath(u"snapshots/shop"_s);
    const QString sites = dir.filePath(u"Sites"_s);
    QDir().mkpath(site);
    QDir().mkpath(sites + u"/shop"_s);
    // A journal of its own, so the sweep and the count of records see only this row.
    const WorkJournal journal(dir.filePath(u"work-journal"_s));
    const QString id = SiteSnapshot::idText(QUuid::createUuid());
    // Names of the same pattern as real work folders, so the name gives the sweep no ground to
    // spare them.
    const QString restoreName = sites + u"/.calvora-restore-"_s + id;
    const QString stagingName = site + u"/.staging-"_s + id;

    QString path;
    QString content;
    // Stays empty for the rows without a journal record; the check further down applies only when
    // it is set.
    std::optional<JournalHolder> holder;
    bool held = false;
    // Lets a holder make the folder through the journal, notes whether that worked, and puts a
    // file some levels deep into it, so that a removal has to take a whole tree. The holder stays
    // alive until the row kills it.
    const auto hold = [&](const QString &folder, const QString &kind) {
        holder.emplace(journal, dir.path(), folder, kind);
        held = holder->isHolding();
        QDir().mkpath(folder + u"/shop/vendor"_s);
        TestFiles::write(folder + u"/shop/vendor/autoload.php"_s, "x");
        return folder;
    };
    // These two rows have a folder that no journal record names. The second adds an owner file,
    // which proves nothing without a record to match it.
    if (fixture == u"user folder" || fixture == u"owner file") {
        path = restoreName;
        content = path + u"/thesis.txt"_s;
        QDir().mkpath(path);
        TestFiles::write(content, "chapter one");
        if (fixture == u"owner file")
            TestFiles::write(path + u"/.calvora-owner"_s, QByteArray(32, 'a'));
    } else if (fixture == u"archive") {
        // The archive is a single file, so the path and the content to check are the same.
        path = content = site + u'/' + id + u".zip"_s;
        TestFiles::write(path, "an archive of the user's");
    } else if (fixture == u"staging") {
        path = stagingName;
        content = path + u"/notes.txt"_s;
        QDir().mkpath(path);
        TestFiles::write(content, "notes");
    } else if (fixture == u"other token") {
        path = hold(restoreName, SiteSnapshotManager::extractionWork);
        content = path + u"/shop/vendor/autoload.php"_s;
        holder->kill();
        // Written after the holder is dead, so the differing token is the only thing that protects
        // the folder.
        QVERIFY(TestFiles::write(path + u"/.calvora-owner"_s, QByteArray(32, 'b')));
    } else {
        // True for the live row as well, which uses a staging folder and differs from the killed
        // creation only in that its holder is not killed.
        const bool creation = fixture != u"killed restore";
        path = creation ? hold(stagingName, SiteSnapshotManager::stagingWork)
                        : hold(restoreName, SiteSnapshotManager::extractionWork);
        content = path + u"/shop/vendor/autoload.php"_s;
        if (fixture != u"live")
            holder->kill();
    }
    // A recorded row stands on a run that really made its folder through the journal.
    QVERIFY2(!holder || held, "the run holding the work folder did not make it");
    // Set last, because adding files to a folder renews its time. With an old time, a kept folder
    // cannot owe that to being recent.
    const timespec hourAgo {::time(nullptr) - 3600, 0};
    const timespec times[2] = {hourAgo, hourAgo};
    QCOMPARE(::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0), 0);

    SnapshotFiles::removeLeftovers(journal);
    QCOMPARE(QFileInfo::exists(path), !removed);
    QCOMPARE(QFileInfo::exists(content), !removed);
    // The project beside the work folders is not touched in any row.
    QVERIFY(QFileInfo::exists(sites + u"/shop"_s));
    // The record of a folder that is gone, or no longer carries its token, goes too; that of a
    // live run stays.
    QCOMPARE(entriesOf(journal.folder()).size(), fixture == u"live" ? 1 : 0);
}

// Decides which project a safety copy belongs to. With a marker the path in it counts; without one
// the name has to be the prefix, the project's name and a UUID.
void TstSiteSnapshots::safetyCopiesBelongToTheirProjectOnly()
{
    QTemporaryDir dir;
    const QString app = dir.filePath(u"app"_s);
    // Starts with the other project's name, so the copy of app-old also matches the prefix for
    // app. What follows is then "old-" and a UUID, which is no UUID, and so app must not get it.
    const QString appOld = dir.filePath(u"app-old"_s);
    const QString uuid = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    // Marker-less copies, found by name alone.
    for (const QString &name : {QString(u".calvora-restore-safety-app-"_s + uuid),
                                QString(u".calvora-restore-safety-app-old-"_s + uuid),
                                u".calvora-restore-safety-app-notauuid"_s})
        QDir().mkpath(dir.filePath(name));
    // One whose marker names a folder the project was moved away from.
    const QString moved = dir.filePath(u".calvora-restore-safety-app-"_s
                                       + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    // Its name would fit app, but its marker names another folder, so it must be missing from the
    // list for app below.
    QDir().mkpath(moved);
    TestFiles::write(moved + u"/.calvora-safety.json"_s,
                     QJsonDocument(QJsonObject {{u"originalPath"_s, dir.filePath(u"before/app"_s)},
                                                {u"createdAt"_s, u"2026-01-02T03:04:05Z"_s}})
                         .toJson());

    const auto names = [](const QList<SiteRestoreSafetyCopy> &copies) {
        QStringList result;
        for (const SiteRestoreSafetyCopy &copy : copies)
            result.append(QFileInfo(copy.folderPath).fileName());
        return result;
    };
    QCOMPARE(names(SiteSnapshotManager::reloadSafetyCopies(app)),
             QStringList {u".calvora-restore-safety-app-"_s + uuid});
    QCOMPARE(names(SiteSnapshotManager::reloadSafetyCopies(appOld)),
             QStringList {u".calvora-restore-safety-app-old-"_s + uuid});
    // The marker, not the name, decides: it belongs to the folder the project was moved from.
    const std::optional<SiteRestoreSafetyCopy> forMoved
        = SiteSnapshotManager::loadSafetyCopy(moved, dir.filePath(u"before/app"_s));
    QVERIFY(forMoved);
    // The time is the one the marker gives, not that of the folder, which was made just now.
    QCOMPARE(forMoved->createdAt, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));

    // Recovering the copy of another project is refused.
    SiteRestoreSafetyCopy foreign = *forMoved;
    // The project folder exists, so the refusal can only be about the copy's owner.
    QDir().mkpath(app);
    QCOMPARE(thrownMessage([&]() { SiteSnapshotManager::performSafetyCopyRecovery(foreign, app); }),
             u"Snapshot restore failed: A safety copy can only replace its original project."_s);
}

// Runs create, restore, recover and delete on a whole manager, with the reload of the site
// replaced by a function that can be made to fail. A failed reload after a swap has to be reported
// without undoing the swap or calling the restore itself a failure.
void TstSiteSnapshots::managerReportsASwapTheServerCouldNotFollow()
{
    SitesFixture fixture;
    const QString project = fixture.makeFolder(fixture.sitePath(u"shop"_s));
    TestFiles::write(project + u"/index.php"_s, "one");
    fixture.start();
    const Site *site = fixture.site(u"shop"_s);
    QVERIFY(site);

    SiteSnapshotManager manager(fixture.app.store(), *fixture.manager, fixture.sessions,
                                fixture.fpm, fixture.nginx);
    bool failReload = false;
    // Stands in for the reload of the site. The flag is captured by reference, so the test can
    // switch the failure on and off between operations.
    manager.setSiteRefresher([&failReload](Site) -> QCoro::Task<void> {
        if (failReload)
            throw NginxError(u"Calvora.Nginx"_s, 1, u"nginx: [emerg] unexpected end of file"_s);
        co_return;
    });
    manager.createSnapshot(*site);
    // The call returns while the work goes on, but the manager counts as working at once; the
    // results are awaited below.
    QVERIFY(manager.isWorking());
    // A second creation, and a deletion, while one runs are ignored.
    manager.createSnapshot(*site);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    QCOMPARE(manager.statusMessage(), u"Snapshot created"_s);
    // Exactly one snapshot, which proves that the second call was ignored and not queued.
    QCOMPARE(manager.snapshotsForSite(*site).size(), 1);

    // Listed again by a manager started later.
    SiteSnapshotManager restarted(fixture.app.store(), *fixture.manager, fixture.sessions,
                                  fixture.fpm, fixture.nginx);
    // The second manager shares no state with the first beyond the fixture, so an equal list has
    // to come from what is stored.
    QCOMPARE(restarted.snapshots(), manager.snapshots());

    TestFiles::write(project + u"/index.php"_s, "two");
    failReload = true;
    manager.restoreSnapshot(manager.snapshots().first(), *site);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    // The files are swapped although the reload failed. The status then tells of the success and
    // the error text of the reload.
    QCOMPARE(TestFiles::read(project + u"/index.php"_s), QByteArray("one"));
    QCOMPARE(manager.statusMessage(), u"Snapshot restored"_s);
    QCOMPARE(manager.lastErrorText(),
             u"Snapshot restored, but the site could not be reloaded: nginx: [emerg] unexpected "
             u"end of file"_s);
    // The safety copy stays as the way back, also when the reload failed.
    QCOMPARE(manager.safetyCopiesForSite(*site).size(), 1);

    failReload = false;
    manager.recoverSafetyCopy(manager.safetyCopies().first(), *site);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    QCOMPARE(manager.statusMessage(), u"Safety copy recovered"_s);
    // The success clears the error of the restore before it.
    QCOMPARE(manager.lastError(), std::nullopt);
    QCOMPARE(TestFiles::read(project + u"/index.php"_s), QByteArray("two"));

    // A copy of the entry, since deleting changes the manager's list while the folder's path is
    // still needed below. It is the folder that the recovery set aside.
    const SiteRestoreSafetyCopy copy = manager.safetyCopies().first();
    manager.deleteSafetyCopy(copy, *site);
    // Checked without waiting, so the deletion has to be complete when the call returns.
    QCOMPARE(manager.statusMessage(), u"Safety copy deleted"_s);
    QVERIFY(!QFileInfo::exists(copy.folderPath));
    QVERIFY(manager.safetyCopies().isEmpty());
}

// An archive that is gone already must not stop the deletion: the sidecar and the list entry still
// have to go, and no error is shown.
void TstSiteSnapshots::deletingASnapshotWhoseArchiveIsGone()
{
    SitesFixture fixture;
    const QString project = fixture.makeFolder(fixture.sitePath(u"shop"_s));
    TestFiles::write(project + u"/index.php"_s, "one");
    fixture.start();
    const Site *site = fixture.site(u"shop"_s);
    SiteSnapshotManager manager(fixture.app.store(), *fixture.manager, fixture.sessions,
                                fixture.fpm, fixture.nginx);
    manager.createSnapshot(*site);
    QTRY_VERIFY_WITH_TIMEOUT(!manager.isWorking(), 60000);
    const SiteSnapshot snapshot = manager.snapshots().first();
    // The sidecar lies beside the archive under the same id, so its path is derived before the
    // archive is removed.
    const QString sidecar = QFileInfo(snapshot.archivePath).path() + u'/'
        + SiteSnapshot::idText(snapshot.id) + u".json"_s;
    // Makes sure that the path is right; otherwise the last check would pass for a file that never
    // existed.
    QVERIFY(QFileInfo::exists(sidecar));

    QFile::remove(snapshot.archivePath);
    manager.deleteSnapshot(snapshot);
    QCOMPARE(manager.lastError(), std::nullopt);
    QVERIFY(manager.snapshots().isEmpty());
    QVERIFY(!QFileInfo::exists(sidecar));
}

QTEST_GUILESS_MAIN(TstSiteSnapshots)
#include "tst_sitesnapshots.moc"
