// SPDX-License-Identifier: GPL-3.0-or-later
// Finding a project's SQLite database from its .env, and copying it while another process
// writes to it.
#include "databases/browser/sqlitedatabase.h"
#include "sitecare/migrationerror.h"
#include "sitecare/sqliterestorepoint.h"
#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtConcurrent/QtConcurrentRun>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <sys/types.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Tests that start this shell call requireProgram on it first. The resolveDatabase tests only
// create files and links, so they do without it.
const QString sqlite3Program = u"/usr/bin/sqlite3"_s;

// The message of the MigrationError the call throws; empty when it throws nothing.
template<typename Call>
QString thrownMessage(Call call)
{
    // Only MigrationError is turned into text; an exception of another type passes through to the
    // caller. A MigrationError with an empty message would look the same as success here.
    try {
        call();
    } catch (const MigrationError &error) {
        return error.message();
    }
    return {};
}

// Runs the statements in a separate sqlite3 process and waits up to 10 seconds for it. The exit
// code is read only after the process is known to have ended; a failed start, a timeout or a
// non-zero exit gives false.
bool runSql(const QString &database, const QString &sql)
{
    QProcess process;
    process.start(sqlite3Program, {database, sql});
    return process.waitForFinished(10000) && process.exitCode() == 0;
}

// Returns the first column of the first row as text, and a bracketed marker on failure so that a
// comparison prints what went wrong. "<no row>" covers every step result other than a row. A
// count(*) query yields a row whenever it can run, so for it the marker means the read was
// refused, which startLockHolder relies on.
QString queryOne(const QString &database, const QByteArray &sql)
{
    SqliteDatabase db;
    if (!db.open(database, SQLITE_OPEN_READONLY))
        return u"<open failed>"_s;
    SqliteStatement statement = db.prepare(QString::fromUtf8(sql));
    if (statement.step() != SqliteStatement::Step::row)
        return u"<no row>"_s;
    return statement.text(0).value_or(QString());
}

// A rollback-journal database holding one row, and a writer that holds its exclusive lock over
// a second row until it commits or is ended. False when the lock could not be seen held.
bool startLockHolder(QProcess &writer, const QString &source)
{
    // This runs in its own process and commits row 1 before the writer starts, so the row is there
    // whatever becomes of the writer's transaction.
    if (!runSql(source, u"CREATE TABLE t(n); INSERT INTO t VALUES (1);"_s))
        return false;
    // With no SQL on its command line the shell reads from its input pipe. While that pipe stays
    // open the shell and its transaction live on; the caller ends them by sending COMMIT or by
    // closing the write channel.
    writer.start(sqlite3Program, {source});
    if (!writer.waitForStarted())
        return false;
    // It waits for the lock as long as the readers below may hold it for a moment: without a
    // busy timeout its BEGIN would fail against one of them, and its row commit at once.
    writer.write(".timeout 10000\nBEGIN EXCLUSIVE; INSERT INTO t VALUES (2);\n");
    // Its output is buffered into the pipe; that readers are turned away shows the lock.
    return QTest::qWaitFor(
        [&] { return queryOne(source, "SELECT count(*) FROM t") == u"<no row>"_s; }, 10000);
}

} // namespace

// Covers the two halves of SQLiteRestorePoint: resolveDatabase against small project trees with a
// .env, and backupDatabase against databases made and written by separate sqlite3 processes, so
// that the locks are those of another process. Each test builds its own temporary folder and
// shares no state with the others.
class TstSqliteRestorePoint : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void resolveDatabase_data();
    void resolveDatabase();
    void resolvedThroughALinkedProjectFolder();
    void unreadableEnvIsAnError();
    void copiesAWalDatabaseWhileAnotherProcessWrites();
    void refusesAnExistingOrSameDestination_data();
    void refusesAnExistingOrSameDestination();
    void missingSourceOrFolderCreatesNothing();
    void aWriterHoldingItsLockPastTheBudgetLeavesNoFile();
    void aLockReleasedWithinTheBudgetIsWaitedFor();
};

// Each row runs resolveDatabase() once. The temporary folder is not known yet here, so rows write
// @ROOT and @OUT for the project folder and the file beside it, and the test fills them in.
void TstSqliteRestorePoint::resolveDatabase_data()
{
    // `env` is the .env text (a null string: no .env at all); `files` are created empty inside
    // the project ("@out" stands for a file beside the project, "link>target" makes a link);
    // `expected` is the path below the project, "-" for no database, or "!message".
    QTest::addColumn<QString>("env");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<QString>("expected");

    // The text after "!" is compared in full, so rewording one of these messages in the resolver
    // fails its rows.
    const QString outside = u"!SQLite restore points require a database inside the project folder."_s;
    const QString chooseFile = u"!Choose a local SQLite file before creating a restore point."_s;
    const QString urlOverride = u"!SQLite URL overrides are not supported for restore points."_s;
    const QString missing = u"!The configured SQLite database does not exist."_s;
    const QStringList defaultFile {u"database/database.sqlite"_s};

    // QString() is null, which leaves the .env out; an empty but non-null string would create an
    // empty .env.
    QTest::newRow("no env") << QString() << defaultFile << u"-"_s;
    QTest::newRow("no connection") << u"APP_NAME=x\n"_s << defaultFile << u"-"_s;
    // A URL is set here, yet no error is expected: the URL check applies only once the connection
    // is sqlite.
    QTest::newRow("other engine with url")
        << u"DB_CONNECTION=mysql\nDB_URL=mysql://x\n"_s << defaultFile << u"-"_s;
    // The connection name is matched by case, so SQLITE selects no database even though the
    // default file exists.
    QTest::newRow("capital letters") << u"DB_CONNECTION=SQLITE\n"_s << defaultFile << u"-"_s;
    QTest::newRow("default path") << u"DB_CONNECTION=sqlite\n"_s << defaultFile
                                  << u"database/database.sqlite"_s;
    QTest::newRow("default path missing") << u"DB_CONNECTION=sqlite\n"_s << QStringList() << missing;
    QTest::newRow("empty url is no override")
        << u"DB_CONNECTION=sqlite\nDB_URL=\nDB_DATABASE=data/app.db\n"_s
        << QStringList {u"data/app.db"_s} << u"data/app.db"_s;
    // Both settings are unacceptable; the expected message fixes the order, with the URL checked
    // before the path.
    QTest::newRow("database url before the path")
        << u"DB_CONNECTION=sqlite\nDATABASE_URL=sqlite:///x\nDB_DATABASE=:memory:\n"_s
        << defaultFile << urlOverride;
    QTest::newRow("db url") << u"DB_CONNECTION=sqlite\nDB_URL=\"sqlite:///a\"\n"_s << defaultFile
                            << urlOverride;
    // A DB_DATABASE that is present but empty does not fall back to the default file, unlike the
    // "default path" row where the key is absent.
    QTest::newRow("empty path") << u"DB_CONNECTION=sqlite\nDB_DATABASE=\n"_s << defaultFile
                                << chooseFile;
    QTest::newRow("memory") << u"DB_CONNECTION=sqlite\nDB_DATABASE=:memory:\n"_s << defaultFile
                            << chooseFile;
    // Only @ROOT and @OUT are filled in by the test, so ${ROOT} reaches the .env as written.
    QTest::newRow("variable") << u"DB_CONNECTION=sqlite\nDB_DATABASE=${ROOT}/db.sqlite\n"_s
                              << defaultFile << chooseFile;
    // A file with this literal name exists in the project, so the refusal comes from the form of
    // the value and not from a missing file.
    QTest::newRow("file url") << u"DB_CONNECTION=sqlite\nDB_DATABASE=file:db.sqlite\n"_s
                              << QStringList {u"file:db.sqlite"_s} << chooseFile;
    // The file exists: from <base>/project the path leads to <base>/out.sqlite. The refusal
    // therefore rests on its place alone.
    QTest::newRow("climbs out") << u"DB_CONNECTION=sqlite\nDB_DATABASE=../out.sqlite\n"_s
                                << QStringList {u"@out"_s} << outside;
    QTest::newRow("absolute outside") << u"DB_CONNECTION=sqlite\nDB_DATABASE=@OUT\n"_s
                                      << QStringList {u"@out"_s} << outside;
    // The link itself lies inside the project and only its target is outside, so comparing the
    // unresolved path would let it through.
    QTest::newRow("link leads out")
        << u"DB_CONNECTION=sqlite\nDB_DATABASE=database/linked.sqlite\n"_s
        << QStringList {u"@out"_s, u"database/linked.sqlite>@OUT"_s} << outside;
    QTest::newRow("the folder itself") << u"DB_CONNECTION=sqlite\nDB_DATABASE=.\n"_s
                                       << defaultFile << outside;
    QTest::newRow("absolute inside") << u"DB_CONNECTION=sqlite\nDB_DATABASE=@ROOT/data/x.db\n"_s
                                     << QStringList {u"data/x.db"_s} << u"data/x.db"_s;
    QTest::newRow("quoted with export")
        << u"export DB_CONNECTION=\"sqlite\"\nDB_DATABASE=data/x.db # local\n"_s
        << QStringList {u"data/x.db"_s} << u"data/x.db"_s;
}

void TstSqliteRestorePoint::resolveDatabase()
{
    QFETCH(QString, env);
    QFETCH(QStringList, files);
    QFETCH(QString, expected);

    QTemporaryDir base;
    // The temporary path may itself run through a link. The resolver returns resolved paths, so
    // the expected ones must start from the canonical folder.
    const QString root = QFileInfo(base.path()).canonicalFilePath() + u"/project"_s;
    const QString out = QFileInfo(base.path()).canonicalFilePath() + u"/out.sqlite"_s;
    QVERIFY(QDir().mkpath(root));
    // Takes the text by value, since replace() edits in place. The match is by case, so the "@out"
    // file marker is distinct from @OUT.
    const auto expand = [&](QString text) {
        return text.replace(u"@OUT"_s, out).replace(u"@ROOT"_s, root);
    };
    for (const QString &file : std::as_const(files)) {
        if (file == u"@out") {
            QVERIFY(TestFiles::write(out, {}));
            continue;
        }
        // "data/x.db" splits into one part, a plain file; "database/linked.sqlite>@OUT" into two,
        // the link's path and its target.
        const QStringList link = file.split(u'>');
        const QString path = root + u'/' + link.first();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        if (link.size() == 2)
            QVERIFY(QFile::link(expand(link.last()), path));
        else
            QVERIFY(TestFiles::write(path, {}));
    }
    if (!env.isNull())
        QVERIFY(TestFiles::write(root + u"/.env"_s, expand(env).toUtf8()));

    std::optional<QString> result;
    const QString message
        = thrownMessage([&]() { result = SQLiteRestorePoint::resolveDatabase(root); });
    if (expected.startsWith(u'!')) {
        QCOMPARE(message, expected.mid(1));
    } else if (expected == u"-") {
        // The message is checked first: a throw also leaves result empty and would otherwise pass
        // for "no database".
        QCOMPARE(message, QString());
        QVERIFY(!result);
    } else {
        QCOMPARE(message, QString());
        QCOMPARE(result.value_or(u"<none>"_s), root + u'/' + expected);
    }
}

void TstSqliteRestorePoint::resolvedThroughALinkedProjectFolder()
{
    QTemporaryDir base;
    const QString real = QFileInfo(base.path()).canonicalFilePath() + u"/real"_s;
    QVERIFY(QDir().mkpath(real + u"/database"_s));
    QVERIFY(TestFiles::write(real + u"/database/database.sqlite"_s, {}));
    QVERIFY(TestFiles::write(real + u"/.env"_s, "DB_CONNECTION=sqlite\n"));
    QVERIFY(QFile::link(real, base.filePath(u"linked"_s)));

    // The path goes through the link, a "." and a ".." and still names the project folder; the
    // result must be spelled from the real folder.
    const std::optional<QString> result
        = SQLiteRestorePoint::resolveDatabase(base.filePath(u"linked/./database/.."_s));
    QCOMPARE(result.value_or(QString()), real + u"/database/database.sqlite"_s);
}

void TstSqliteRestorePoint::unreadableEnvIsAnError()
{
    // Running as root, permissions do not stop a read: a .env that is a folder, and one that is
    // no UTF-8, stand in for a file that cannot be read.
    QTemporaryDir folderEnv;
    QVERIFY(QDir().mkpath(folderEnv.filePath(u".env"_s)));
    // A .env folder taken for an absent file would give no database and no message, as in the "no
    // env" row, and fail here.
    QVERIFY(!thrownMessage([&]() { SQLiteRestorePoint::resolveDatabase(folderEnv.path()); })
                 .isEmpty());

    QTemporaryDir badText;
    // The bytes 0xff and 0xfe never occur in valid UTF-8.
    QVERIFY(TestFiles::write(badText.filePath(u".env"_s), "DB_CONNECTION=sqlite\n\xff\xfe\n"));
    QVERIFY(!thrownMessage([&]() { SQLiteRestorePoint::resolveDatabase(badText.path()); })
                 .isEmpty());
}

void TstSqliteRestorePoint::copiesAWalDatabaseWhileAnotherProcessWrites()
{
    QVERIFY(requireProgram(sqlite3Program));
    QTemporaryDir dir;
    const QString source = dir.filePath(u"app.sqlite"_s);
    // WAL mode is stored in the database file, so the writer started later uses it too. The 20000
    // rows carry 128 characters of padding each, about 2.5 MB, which spreads the copy over many
    // pages.
    QVERIFY(runSql(source, u"PRAGMA journal_mode=WAL; CREATE TABLE t(n INTEGER, pad TEXT);"
                           u"WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM c "
                           u"WHERE i < 20000) INSERT INTO t SELECT i, hex(randomblob(64)) FROM c;"_s));

    // One row per statement, committed one by one, for as long as the copy runs.
    QProcess writer;
    writer.setProgram(u"/bin/sh"_s);
    writer.setArguments({u"-c"_s, u"i=0; while :; do echo \"INSERT INTO t VALUES($i, 'w');\"; "
                                  u"i=$((i+1)); done | %1 %2"_s.arg(sqlite3Program, source)});
    // Its own process group, so that the shell and its pipeline end together.
    writer.setChildProcessModifier([]() { ::setpgid(0, 0); });
    writer.start();
    QVERIFY(writer.waitForStarted());
    // The setup shell removed its log when it closed the database, so a -wal file now shows that
    // the writer has begun.
    QTRY_VERIFY(QFileInfo::exists(source + u"-wal"_s));

    const QString copy = dir.filePath(u"copy/app.sqlite"_s);
    QVERIFY(QDir().mkpath(dir.filePath(u"copy"_s)));
    // The message is kept and compared only after the writer's group is ended: a failed check
    // returns at once and would leave the endless loop running.
    const QString message = thrownMessage([&]() { SQLiteRestorePoint::backupDatabase(source, copy); });
    ::kill(-pid_t(writer.processId()), SIGTERM);
    writer.waitForFinished();
    QCOMPARE(message, QString());

    // Checked before queryOne opens the copy, since opening a database can itself create such side
    // files.
    QVERIFY(!QFileInfo::exists(copy + u"-wal"_s));
    QVERIFY(!QFileInfo::exists(copy + u"-shm"_s));
    QCOMPARE(TestFiles::mode(copy), QFile::ReadOwner | QFile::WriteOwner);
    // A copy that kept the source's header setting would answer "wal".
    QCOMPARE(queryOne(copy, "PRAGMA journal_mode"), u"delete"_s);
    QCOMPARE(queryOne(copy, "PRAGMA integrity_check"), u"ok"_s);
    // How many of the writer's rows get in depends on timing; the 20000 committed beforehand must
    // all be there.
    QVERIFY(queryOne(copy, "SELECT count(*) FROM t").toInt() >= 20000);
}

void TstSqliteRestorePoint::refusesAnExistingOrSameDestination_data()
{
    QTest::addColumn<QString>("destination");
    QTest::newRow("existing file") << u"other.sqlite"_s;
    QTest::newRow("source by another path") << u"sub/../app.sqlite"_s;
    // QFileInfo::exists() follows links and reports false for this one, while opening it for
    // writing would create "nowhere".
    QTest::newRow("dangling link") << u"dangling"_s;
}

void TstSqliteRestorePoint::refusesAnExistingOrSameDestination()
{
    QFETCH(QString, destination);
    QVERIFY(requireProgram(sqlite3Program));
    QTemporaryDir dir;
    QVERIFY(QDir().mkpath(dir.filePath(u"sub"_s)));
    const QString source = dir.filePath(u"app.sqlite"_s);
    QVERIFY(runSql(source, u"CREATE TABLE t(n); INSERT INTO t VALUES (1);"_s));
    QVERIFY(TestFiles::write(dir.filePath(u"other.sqlite"_s), "keep me"));
    QVERIFY(QFile::link(dir.filePath(u"nowhere"_s), dir.filePath(u"dangling"_s)));
    const QByteArray sourceBytes = TestFiles::read(source);

    QCOMPARE(thrownMessage([&]() {
                 SQLiteRestorePoint::backupDatabase(source, dir.filePath(destination));
             }),
             u"The database backup destination must be a new file."_s);
    QCOMPARE(TestFiles::read(dir.filePath(u"other.sqlite"_s)), QByteArray("keep me"));
    QCOMPARE(TestFiles::read(source), sourceBytes);
    QVERIFY(!QFileInfo::exists(dir.filePath(u"nowhere"_s)));
}

void TstSqliteRestorePoint::missingSourceOrFolderCreatesNothing()
{
    QVERIFY(requireProgram(sqlite3Program));
    QTemporaryDir dir;
    const QString source = dir.filePath(u"app.sqlite"_s);
    QCOMPARE(thrownMessage([&]() {
                 SQLiteRestorePoint::backupDatabase(source, dir.filePath(u"copy.sqlite"_s));
             }),
             u"Could not open the source SQLite database."_s);
    QVERIFY(!QFileInfo::exists(dir.filePath(u"copy.sqlite"_s)));

    // The source now exists, so the second refusal comes from the destination, whose parent folder
    // is missing.
    QVERIFY(runSql(source, u"CREATE TABLE t(n);"_s));
    QCOMPARE(thrownMessage([&]() {
                 SQLiteRestorePoint::backupDatabase(source, dir.filePath(u"none/copy.sqlite"_s));
             }),
             u"Could not create the SQLite backup."_s);
    QVERIFY(!QFileInfo::exists(dir.filePath(u"none"_s)));
}

void TstSqliteRestorePoint::aWriterHoldingItsLockPastTheBudgetLeavesNoFile()
{
    QVERIFY(requireProgram(sqlite3Program));
    QTemporaryDir dir;
    const QString source = dir.filePath(u"app.sqlite"_s);
    QProcess writer;
    QVERIFY(startLockHolder(writer, source));

    const QString copy = dir.filePath(u"copy.sqlite"_s);
    // The writer commits nothing during the call, so the 300 ms budget is bound to run out.
    QCOMPARE(thrownMessage([&]() { SQLiteRestorePoint::backupDatabase(source, copy, 300ms); }),
             u"SQLite backup could not finish. Pause database writes and try again."_s);
    QVERIFY(!QFileInfo::exists(copy));
    QVERIFY(!QFileInfo::exists(copy + u"-journal"_s));

    // Closing the input ends the shell and rolls back its open transaction. It comes after the
    // checks because the lock must last through the whole call.
    writer.closeWriteChannel();
    QVERIFY(writer.waitForFinished());
}

void TstSqliteRestorePoint::aLockReleasedWithinTheBudgetIsWaitedFor()
{
    QVERIFY(requireProgram(sqlite3Program));
    QTemporaryDir dir;
    const QString source = dir.filePath(u"app.sqlite"_s);
    QProcess writer;
    QVERIFY(startLockHolder(writer, source));

    // The copy creates its file just before it starts reading; the writer commits then.
    const QString copy = dir.filePath(u"copy.sqlite"_s);
    // By value: a check that fails below leaves the copy running on its thread.
    QFuture<QString> copying = QtConcurrent::run([source, copy]() {
        return thrownMessage([&]() { SQLiteRestorePoint::backupDatabase(source, copy); });
    });
    // An early failure of the copy ends this wait too, and its message then shows in the
    // comparison below.
    QTRY_VERIFY(QFileInfo::exists(copy) || copying.isFinished());
    writer.write("COMMIT;\n");
    writer.closeWriteChannel();
    QVERIFY(writer.waitForFinished());
    // result() blocks until the copy is done, so the bounded wait comes first.
    QTRY_VERIFY_WITH_TIMEOUT(copying.isFinished(), 60000);
    QCOMPARE(copying.result(), QString());
    // Row 1 comes from the setup and row 2 from the transaction committed during the wait; a count
    // of 1 would mean the copy missed that commit.
    QCOMPARE(queryOne(copy, "SELECT count(*) FROM t"), u"2"_s);
}

QTEST_GUILESS_MAIN(TstSqliteRestorePoint)
#include "tst_sqliterestorepoint.moc"
