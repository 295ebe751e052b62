// SPDX-License-Identifier: GPL-3.0-or-later
//
// The database browser's hot paths, each beside a reference:
//  - opening a 1 GB SQLite file of 20 tables of 1M rows: the table names, then every count, and
//    the longest stall of the main thread meanwhile (beside the sqlite3 program counting);
//  - side by side, best of five runs each: SELECT * of 200,000 rows into cells on MariaDB (beside
//    mysql --batch writing to /dev/null) and on PostgreSQL (beside psql -A), a LIKE scan of 1M
//    SQLite rows (beside the sqlite3 program), with the longest main-thread stall of all the
//    browser's runs; then the MariaDB result in the grid and one scroll frame;
//  - the schema of 200 tables with 400 foreign keys: one information_schema read for all tables,
//    the per-table reads it replaces, and Adminer's own schema page through nginx and PHP-FPM;
//  - the diagram of that schema: layout, paint and PNG export;
//  - what an unconfirmed query costs on MariaDB and PostgreSQL in databases of 4 and 2,000
//    tables, per query, beside the mariadb client and psql running the same text many times over
//    one connection, timed by the server's clock around them; each round with the load.
// The SQLite file is kept in CALVORA_BENCH_DIR (default: the temporary folder) between runs.

#include "browserfixture.h"
#include "databaseservers.h"
#include "fixtureserver.h"
#include "stallmeter.h"

#include "core/processrunner.h"
#include "databases/browser/views/erdiagramcanvas.h"
#include "databases/browser/views/erdiagramlayout.h"
#include "databases/browser/views/resultgrid.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

using Clock = std::chrono::steady_clock;

// Read from the steady clock, so a change of the system time during a long run can't bend a
// figure. The result keeps its fraction: 1,500 microseconds come back as 1.5.
double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The time covers the whole life of the program, its start and the collecting of its output
// included. A failed run prints a message but still returns its time, so a figure printed after
// such a message says nothing about speed.
double runMs(const QString &program, const QStringList &arguments, QString *output = nullptr)
{
    const Clock::time_point start = Clock::now();
    const ProcessResult result = ProcessRunner::run(program, arguments, {}, {}, 600.0);
    if (output)
        *output = result.stdOut;
    if (result.exitCode != 0)
        std::printf("  (%s failed: %s)\n", qPrintable(program),
                    qPrintable(result.stdErr.left(300)));
    return millisecondsSince(start);
}

// Size is the only test for using a kept file again. After a change to the script below, the old
// file has to be deleted by hand, or the figures go on describing the old tables.
QString bigSqliteFile()
{
    const QString folder = qEnvironmentVariable("CALVORA_BENCH_DIR", QDir::tempPath());
    const QString file = folder + u"/calvora-bench-1gb.sqlite"_s;
    // A missing file has size 0 here, so it takes the same path as one that is too small.
    if (QFileInfo(file).size() > 900'000'000)
        return file;
    // Tables left over from a smaller file would make the first CREATE TABLE fail.
    QFile::remove(file);
    std::printf("  making %s (once)...\n", qPrintable(file));
    std::fflush(stdout);
    // One transaction without journal or syncing keeps 20 million inserts from waiting on the
    // disk. Losing the file in a crash costs only the making of it.
    QString script = u"PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; BEGIN;"_s;
    // arg() fills both %1 marks of a round with the same number. The %.30c has no digit right
    // after its percent sign, so it reaches SQLite's printf unchanged and gives a payload of 30
    // letters.
    for (int t = 1; t <= 20; ++t)
        script
            += u"CREATE TABLE t%1 (id INTEGER PRIMARY KEY, name TEXT, payload TEXT);"
               "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 1000000)"
               " INSERT INTO t%1 (name, payload) SELECT 'row ' || n, printf('%.30c', 'x') FROM c;"_s
                   .arg(t);
    script += u"COMMIT;"_s;
    runMs(u"/usr/bin/sqlite3"_s, {file, script});
    return file;
}

void sqliteFigures()
{
    std::printf("SQLite, 20 tables x 1M rows\n");
    const QString file = bigSqliteFile();
    std::printf("  file: %.0f MB\n", QFileInfo(file).size() / 1e6);
    // All twenty counts go to one sqlite3 process as one text, so the reference pays for a single
    // program start.
    QString counts = u"SELECT COUNT(*) FROM t1"_s;
    for (int t = 2; t <= 20; ++t)
        counts += u"; SELECT COUNT(*) FROM t%1"_s.arg(t);
    // Warm the page cache for both sides alike.
    runMs(u"/usr/bin/sqlite3"_s, {file, counts});
    const double reference = runMs(u"/usr/bin/sqlite3"_s, {file, counts});

    BrowserFixture f;
    // The meter exists before the opening starts, so whatever openSQLite() does on the main thread
    // before its first suspension is measured too.
    StallMeter stall;
    const Clock::time_point start = Clock::now();
    // The task is started but not awaited yet. That leaves the main thread free to poll for the
    // names while the opening goes on, which is how the names and the counts get separate times
    // from one start.
    QCoro::Task<void> opening = f.browser().openSQLite(file);
    (void)QTest::qWaitFor([&] { return f.browser().tables().size() == 20; }, 60000);
    // If the 20 tables do not appear, the wait gives up after 60 seconds and this figure is simply
    // that limit.
    const double names = millisecondsSince(start);
    f.waitForCounts();
    const double all = millisecondsSince(start);
    // The task is finished before the function returns, because it works on the browser that the
    // fixture `f` owns.
    QCoro::waitFor(std::move(opening));
    std::printf("  browser: names %.1f ms, all counts %.0f ms, longest main-thread stall %.1f ms\n",
                names, all, stall.longest());
    std::printf("  sqlite3 FILE 'SELECT COUNT(*) ...' x 20: %.0f ms\n", reference);
}

// Handed by reference to each figure that needs a server. Only PostgreSQL has a flag, since main()
// returns when MariaDB does not start, while the PostgreSQL parts are left out one by one.
struct Servers
{
    TestMariaDbServer mariadb;
    TestPostgresServer postgres;
    bool postgresStarted = false;
};

// Used by bestMs() and by the heading of the side-by-side figures, so the printed count follows a
// change here.
constexpr int runs = 5;

// The best of `runs` timings of work().
double bestMs(const std::function<void()> &work)
{
    // Larger than any real timing (about 31 years in milliseconds), so the first run always
    // replaces it.
    double best = 1e12;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        work();
        best = std::min(best, millisecondsSince(start));
    }
    return best;
}

// A program whose output goes to /dev/null, as in a terminal redirect.
void runQuietly(const QString &program, const QStringList &arguments)
{
    // Only standard output is thrown away. Standard error stays with the process object, so that a
    // failure can be printed with its reason.
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments);
    // waitForFinished() is also false when the program could not be started, so a wrong path ends
    // up in this message too. The limit is ten minutes.
    if (!process.waitForFinished(600000) || process.exitCode() != 0)
        std::printf("  (%s failed: %s)\n", qPrintable(program),
                    process.readAllStandardError().left(300).constData());
}

// The reference program's best run beside the browser's best run of the same query, with the
// longest main-thread stall of the browser's runs folded into `stalls`. The result before each
// run is let go the way the browser's window lets go of it; the last one stays in `result`.
void compare(const char *what, BrowserFixture &f, const QString &query, const char *referenceName,
             const std::function<void()> &reference, double target, DbQueryResult &result,
             double &stalls)
{
    // The reference runs before the meter is made, so the main thread being blocked by
    // runQuietly() does not count as a stall of the browser.
    const double theirs = bestMs(reference);
    StallMeter stall;
    // Letting go of the previous rows is inside the timed work, so its cost on the calling thread
    // is part of the browser's figure. In the first run those are the rows of the compare() before
    // this one.
    const double ours = bestMs([&] {
        DbValues::releaseElsewhere(std::move(result.rows));
        result = awaitResult(f.browser().runQuery(query, false));
    });
    // The maximum is kept across calls, so one variable passed to several compare() calls ends as
    // the worst stall of them all.
    stalls = std::max(stalls, stall.stop());
    // The ratio is browser over reference: 150 ms beside 200 ms prints 0.75x, and below 1 the
    // browser was faster. The target is only printed; missing it changes neither the flow nor the
    // exit code.
    std::printf("  %s: browser %.0f ms, %s %.0f ms: %.2fx (target <= %.1fx)\n", what, ours,
                referenceName, theirs, ours / theirs, target);
    std::printf("    (%lld rows, %s)\n", qint64(result.rows.size()),
                qPrintable(result.error.value_or(u"no error"_s)));
}

// Times two things a user waits for: the first painted rows after a result arrives, and one jump
// of the scroll bar. Both use repaint(), which paints before it returns; update() would leave the
// painting to the event loop, after the clock was read.
void gridFigures(const DbQueryResult &result)
{
    ResultGridModel model(ResultGridModel::Kind::queryResult);
    ResultGridView grid(ResultGridModel::Kind::queryResult);
    // A fixed size keeps the number of visible rows, and with it the painting work, the same from
    // run to run.
    grid.resize(760, 420);
    grid.setModel(&model);
    grid.show();
    // The events of showing the window are handled first, so they don't fall into the first
    // figure.
    QCoreApplication::processEvents();
    Clock::time_point start = Clock::now();
    model.setQueryResult(result);
    grid.repaint();
    const double firstRows = millisecondsSince(start);
    start = Clock::now();
    // Jumping to the middle brings up rows that were not on screen before, so the frame can't be
    // made from what is already painted.
    grid.verticalScrollBar()->setValue(grid.verticalScrollBar()->maximum() / 2);
    grid.repaint();
    const double frame = millisecondsSince(start);
    std::printf("  MariaDB result in the grid: set and painted %.1f ms; scroll frame %.1f ms\n",
                firstRows, frame);
}

// One browser connects to the three databases in turn, and one `result` and one `stalls` pass
// through all three comparisons. The MariaDB and PostgreSQL tables get the same rows, so their
// figures describe the same amount of data.
void sideBySideFigures(Servers &servers)
{
    std::printf("Side by side (best of %d runs each)\n", runs);
    const QString table = u"CREATE TABLE big (id INT PRIMARY KEY, name VARCHAR(20), value INT); "_s;
    // The recursion limit is raised first, in the same session, because the query that makes the
    // rows takes 200,000 steps. The value column repeats through 0 to 976: row 1000 gets 23.
    servers.mariadb.query(
        u"SET SESSION max_recursive_iterations = 1000000; CREATE DATABASE bench; USE bench; "_s
        + table
        + u"INSERT INTO big SELECT seq, CONCAT('name-', seq), seq % 977 FROM (WITH RECURSIVE "
          "c(seq) AS (SELECT 1 UNION ALL SELECT seq + 1 FROM c WHERE seq < 200000) SELECT seq "
          "FROM c) s;"_s);
    const QString select = u"SELECT * FROM big"_s;
    BrowserFixture f;
    DbQueryResult result;
    double stalls = 0;

    QCoro::waitFor(f.browser().connectMySQL(u"127.0.0.1"_s, servers.mariadb.port(), u"root"_s,
                                            QString(), u"bench"_s));
    compare(
        "MariaDB, 200,000 rows to cells", f, select, "mysql --batch",
        [&] {
            runQuietly(servers.mariadb.clientPath(),
                       {u"--host=127.0.0.1"_s,
                        u"--port="_s + QString::number(servers.mariadb.port()), u"--user=root"_s,
                        u"--database=bench"_s, u"--batch"_s, u"-e"_s, select});
        },
        1.0, result, stalls);
    // Taken now, since the next compare() releases the rows of `result` and then overwrites it.
    const DbQueryResult mariadbResult = result;

    if (servers.postgresStarted) {
        servers.postgres.query(table
                               + u"INSERT INTO big SELECT n, 'name-' || n, n % 977 FROM "
                                 "generate_series(1, 200000) n; ANALYZE big;"_s);
        QCoro::waitFor(f.browser().connectPostgres(u"127.0.0.1"_s, servers.postgres.port(),
                                                   u"postgres"_s, QString(), u"postgres"_s));
        compare(
            "PostgreSQL, 200,000 rows to cells", f, select, "psql -A",
            [&] {
                // -X keeps a personal psqlrc from changing the run, and -A spares psql the work of
                // aligning columns.
                runQuietly(servers.postgres.clientPath(),
                           {u"-X"_s, u"-A"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                            QString::number(servers.postgres.port()), u"-U"_s, u"postgres"_s,
                            u"-d"_s, u"postgres"_s, u"-c"_s, select});
            },
            1.0, result, stalls);
    } else {
        std::printf("  PostgreSQL skipped: its server did not start\n");
    }

    const QString file = bigSqliteFile();
    // The leading wildcard forces a read of the whole table. Of the names 'row 1' to 'row 1000000'
    // just one contains 999999, so the time is that of the scan and not of filling cells.
    const QString scan = u"SELECT * FROM t1 WHERE name LIKE '%999999%'"_s;
    awaitTask(f.browser().openSQLite(file));
    // Opening the file also starts the row counts. They have to be done before the comparison, or
    // they would compete with the timed scan for the same file.
    f.waitForCounts();
    compare(
        "SQLite, LIKE scan of 1M rows", f, scan, "sqlite3",
        [&] {
            runQuietly(u"/usr/bin/sqlite3"_s, {file, scan});
        },
        1.2, result, stalls);
    std::printf("  longest main-thread stall over the browser's runs: %.1f ms (target < 16 ms)\n",
                stalls);
    // What the machine itself costs: the same measure while the main thread waits for nothing.
    const double idle = longestStallMs([] { (void)QTest::qWaitFor([] { return false; }, 3000); });
    std::printf("  (the same over 3 s of an idle main thread: %.1f ms)\n", idle);
    gridFigures(mariadbResult);
}

// Each table from t2 on refers to the two before it, so a key's target already exists when its
// table is created and the script runs in one pass. The number of keys is 2 x (tables - 2): 202
// tables give 400.
QString schemaScript(int tables)
{
    QString script = u"CREATE DATABASE schemabench; USE schemabench;"_s;
    for (int t = 0; t < tables; ++t) {
        script += u"CREATE TABLE t%1 (id INT PRIMARY KEY, name VARCHAR(40), a_id INT, b_id INT, "
                  "note TEXT, created DATETIME"_s.arg(t);
        // The two arg() calls fill %1 and then %2: for t = 5 the keys point to t4 and t3.
        if (t >= 2)
            script += u", FOREIGN KEY (a_id) REFERENCES t%1(id), FOREIGN KEY (b_id) REFERENCES "
                      "t%2(id)"_s.arg(t - 1)
                          .arg(t - 2);
        script += u");"_s;
    }
    return script;
}

// Leaves the schemabench database on the server, which adminerSchemaFigure() reads afterwards.
// Connecting is outside both timings.
void schemaFigures(Servers &servers)
{
    std::printf("Schema of 200 tables with about 400 foreign keys (MariaDB)\n");
    servers.mariadb.query(schemaScript(202));
    BrowserFixture f;
    QCoro::waitFor(f.browser().connectMySQL(u"127.0.0.1"_s, servers.mariadb.port(), u"root"_s,
                                            QString(), u"schemabench"_s));
    Clock::time_point start = Clock::now();
    QCoro::waitFor(f.browser().loadAllTableMetadata());
    const double once = millisecondsSince(start);
    qsizetype keys = 0;
    for (const DbTable &table : f.browser().tables())
        keys += table.foreignKeys.size();

    // A new connection separates the two figures, so the table-by-table reads don't continue on
    // the one that has just loaded everything.
    QCoro::waitFor(f.browser().connectMySQL(u"127.0.0.1"_s, servers.mariadb.port(), u"root"_s,
                                            QString(), u"schemabench"_s));
    // The names are copied out first. Each waitFor() below runs an event loop in which the browser
    // may change its table list, and a loop over that list itself could lose its place.
    QStringList names;
    for (const DbTable &table : f.browser().tables())
        names << table.name;
    start = Clock::now();
    for (const QString &name : names)
        QCoro::waitFor(f.browser().loadTable(name, false, 50));
    const double perTable = millisecondsSince(start);
    std::printf(
        "  browser, one information_schema read: %.0f ms (%lld tables, %lld foreign keys)\n", once,
        qint64(names.size()), qint64(keys));
    std::printf("  browser, two statements per table: %.0f ms\n", perTable);
}

// Needs the database that schemaFigures() creates, so it must run after it. Without Adminer's file
// or a working web stack it prints why and returns, leaving the other figures unaffected.
void adminerSchemaFigure(Servers &servers)
{
    const QString engine = u"/usr/share/adminer/adminer.php"_s;
    if (!QFileInfo::exists(engine)) {
        std::printf("  Adminer's schema page: skipped (Debian's adminer is missing)\n");
        return;
    }
    // A user with a password is needed because Adminer refuses to sign in with an empty one, which
    // is what root has here.
    servers.mariadb.query(u"CREATE USER 'bench'@'%' IDENTIFIED BY 'bench'; GRANT ALL ON "
                          "schemabench.* TO 'bench'@'%';"_s);
    FixtureServer server;
    server.start();
    server.serveFile(u"/adminer.php"_s, engine);
    // The checksum is computed from the same file the local server hands out, so the release
    // described here matches its download.
    BrowserFixture f(AdminerRelease {server.url(u"/adminer.php"_s),
                                     TestFiles::sha256Hex(TestFiles::read(engine))});
    // An empty text means the web stack is running; anything else is the reason it is not.
    if (const QString stack = f.startWebStack(); !stack.isEmpty()) {
        std::printf("  Adminer skipped: %s\n", qPrintable(stack));
        return;
    }
    QCoro::waitFor(f.browser().openWebAdminer());
    const QString server_ = u"127.0.0.1:"_s + QString::number(servers.mariadb.port());
    // Signing in comes before the schema requests, and the server address must be the same in
    // both, as it is part of the page's address.
    f.requestAdminer(u"/"_s,
                     {u"auth[driver]=server"_s, u"auth[server]="_s + server_,
                      u"auth[username]=bench"_s, u"auth[password]=bench"_s,
                      u"auth[db]=schemabench"_s});
    const QString schema = u"/?server="_s + server_ + u"&username=bench&db=schemabench&schema="_s;
    // Asked for once without timing, so one-time work of the first request stays out of the
    // figure.
    f.requestAdminer(schema);
    const Clock::time_point start = Clock::now();
    const ProcessResult page = f.requestAdminer(schema);
    const double elapsed = millisecondsSince(start);
    std::printf("  Adminer's schema page through nginx and PHP-FPM: %.0f ms (%lld bytes)\n",
                elapsed, qint64(page.stdOut.size()));
}

// The load average over the last 1, 5 and 15 minutes.
QString loadAverage()
{
    QFile file(u"/proc/loadavg"_s);
    if (!file.open(QIODevice::ReadOnly))
        return u"unknown"_s;
    // The first three of the line's fields are the averages: "0.52 0.58 0.59 1/467 1234" becomes
    // "0.52 0.58 0.59".
    return QString::fromLatin1(file.readAll()).section(u' ', 0, 2);
}

// The client's time per run of `text`, `repeats` runs over one connection: the server's own
// clock, read by `clock` before the first and after the last, as the client prints it (one line
// per statement). Its start and sign-in are not in it. None when a statement failed or did not
// answer.
std::optional<double> clientMs(const QString &client, const QStringList &arguments,
                               const QString &text, const QString &clock, int repeats)
{
    // The whole script is built beforehand and sent at once, so the client never waits for this
    // program between two statements.
    QString script = clock + u";\n"_s;
    for (int run = 0; run < repeats; ++run)
        script += text + u";\n"_s;
    script += clock + u";\n"_s;
    QProcess process;
    process.start(client, arguments);
    process.write(script.toUtf8());
    // The client exits at the end of its input. With the channel left open it would wait for more,
    // and the call below would run into its ten-minute limit.
    process.closeWriteChannel();
    process.waitForFinished(600000);
    // The output has to be exactly one line per statement: 200 repeats and two clock readings make
    // 202. Arguments that let the client print headers or row counts break this, and so does a
    // query that returns more or fewer than one row.
    const QStringList lines
        = QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    bool started = false;
    bool ended = false;
    // value() gives an empty string for an index outside the list, so no output at all ends as a
    // failed conversion and not as a crash.
    const double first = lines.value(0).toDouble(&started);
    const double last = lines.value(lines.size() - 1).toDouble(&ended);
    if (process.exitCode() != 0 || lines.size() != repeats + 2 || !started || !ended) {
        std::printf("  (%s failed: %d lines of %d; %s)\n", qPrintable(client),
                    int(lines.size()), repeats + 2,
                    process.readAllStandardError().left(300).constData());
        return std::nullopt;
    }
    // The clocks are in seconds: 0.05 s between them over 200 runs is 0.25 ms per run.
    return (last - first) * 1000.0 / repeats;
}

// The browser's time per unconfirmed run of `text` beside the client's per run of the same text
// over one connection, `repeats` runs each, in several rounds; each round with the load.
void unconfirmedFigure(const char *what, BrowserFixture &f, const QString &text,
                       const QString &client, const QStringList &arguments, const QString &clock)
{
    constexpr int repeats = 200;
    constexpr int rounds = 3;
    (void)awaitResult(f.browser().runQuery(text, false));
    // Browser and client follow each other within a round, so both meet a similar load. These are
    // averages per round, not best runs; the spread between rounds shows how steady the machine
    // was.
    for (int round = 1; round <= rounds; ++round) {
        const Clock::time_point start = Clock::now();
        DbQueryResult result;
        for (int run = 0; run < repeats; ++run)
            result = awaitResult(f.browser().runQuery(text, false));
        const double ours = millisecondsSince(start) / repeats;
        const std::optional<double> theirs = clientMs(client, arguments, text, clock, repeats);
        // Only the last of the browser's runs is described; an error in an earlier one would not
        // show here.
        const QString outcome
            = result.error.value_or(result.rows.isEmpty() ? u"no rows"_s : u"answered"_s);
        if (theirs)
            std::printf("  %s, round %d: browser %.3f ms per query, client %.3f ms: %.3f ms more "
                        "(%s; load %s)\n",
                        what, round, ours, *theirs, ours - *theirs, qPrintable(outcome),
                        qPrintable(loadAverage()));
        else
            std::printf("  %s, round %d: browser %.3f ms per query (%s; load %s)\n", what, round,
                        ours, qPrintable(outcome), qPrintable(loadAverage()));
        // Shows each round as soon as it is done, even when the output goes to a file or a pipe
        // and is buffered.
        std::fflush(stdout);
    }
}

// The query reads the empty table t1 in both sizes of database, so a difference between the two
// comes from the number of tables around it and not from the data.
void unconfirmedFigures(Servers &servers)
{
    std::printf("Unconfirmed query, per query (browser's reading login, read-only transaction)\n");
    const QString text = u"SELECT count(*) FROM t1"_s;
    for (const int tables : {4, 2000}) {
        const QString database = u"unconfirmed%1"_s.arg(tables);
        QString mariadbTables = u"CREATE DATABASE %1; USE %1; "_s.arg(database);
        QString postgresTables;
        for (int t = 1; t <= tables; ++t) {
            mariadbTables += u"CREATE TABLE t%1 (id INT PRIMARY KEY, name TEXT); "_s.arg(t);
            postgresTables += u"CREATE TABLE t%1 (id int PRIMARY KEY, name text); "_s.arg(t);
        }
        servers.mariadb.query(mariadbTables);
        BrowserFixture f;
        QCoro::waitFor(f.browser().connectMySQL(u"127.0.0.1"_s, servers.mariadb.port(), u"root"_s,
                                                QString(), database));
        const QByteArray mariadbWhat = u"MariaDB, %1 tables"_s.arg(tables).toUtf8();
        // Without --skip-column-names each statement would print a heading as well, and clientMs()
        // would reject the 404 lines it got in place of 202.
        unconfirmedFigure(mariadbWhat.constData(), f, text, servers.mariadb.clientPath(),
                          {u"--host=127.0.0.1"_s,
                           u"--port="_s + QString::number(servers.mariadb.port()),
                           u"--user=root"_s, u"--database="_s + database, u"--batch"_s,
                           u"--skip-column-names"_s},
                          u"SELECT UNIX_TIMESTAMP(SYSDATE(6))"_s);
        if (!servers.postgresStarted)
            continue;
        // The database is created on its own, because PostgreSQL does not allow CREATE DATABASE in
        // a transaction block and because the psql call below signs in to it.
        servers.postgres.query(u"CREATE DATABASE "_s + database);
        // All tables travel in a single argument. At about 52 bytes each, 2,000 of them take some
        // 104,000 bytes; Linux allows 128 KiB per argument, so a much larger count would have to
        // go in through a file or standard input.
        ProcessRunner::run(servers.postgres.clientPath(),
                           {u"-X"_s, u"-q"_s, u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                            QString::number(servers.postgres.port()), u"-U"_s, u"postgres"_s,
                            u"-d"_s, database, u"-c"_s, postgresTables},
                           {}, {}, 600.0);
        QCoro::waitFor(f.browser().connectPostgres(u"127.0.0.1"_s, servers.postgres.port(),
                                                   u"postgres"_s, QString(), database));
        const QByteArray postgresWhat = u"PostgreSQL, %1 tables"_s.arg(tables).toUtf8();
        // -q and -t leave only the values in the output, as clientMs() counts lines. ON_ERROR_STOP
        // makes psql end with an error code when a statement fails; otherwise it would carry on
        // and exit with 0.
        unconfirmedFigure(postgresWhat.constData(), f, text, servers.postgres.clientPath(),
                          {u"-X"_s, u"-q"_s, u"-A"_s, u"-t"_s, u"-v"_s, u"ON_ERROR_STOP=1"_s,
                           u"-h"_s, u"127.0.0.1"_s, u"-p"_s,
                           QString::number(servers.postgres.port()), u"-U"_s, u"postgres"_s,
                           u"-d"_s, database},
                          u"SELECT extract(epoch FROM clock_timestamp())"_s);
    }
    std::printf("  (goal: at most 2 ms over the client at 4 tables, 5 ms at 2,000)\n");
}

// 200 tables of six columns, each but the first two referring to the two before it.
QList<TableNode> diagramNodes()
{
    QList<TableNode> nodes;
    for (int t = 0; t < 200; ++t) {
        TableNode node;
        node.id = node.name = u"table_%1"_s.arg(t);
        node.columns = {u"id"_s, u"name"_s, u"a_id"_s, u"b_id"_s, u"note"_s, u"created_at"_s};
        node.primaryKeys = {u"id"_s};
        // Table 5 gets keys to table_4.id and table_3.id. The part before the dot has to equal a
        // node's id, which is set to its name above. 200 tables make 396 keys.
        if (t >= 2)
            node.foreignKeys = {{u"a_id"_s, u"table_%1.id"_s.arg(t - 1)},
                                {u"b_id"_s, u"table_%1.id"_s.arg(t - 2)}};
        nodes << node;
    }
    return nodes;
}

// Works on nodes made in memory and needs no server, so main() can run it before any is started.
void diagramFigures()
{
    const QList<TableNode> nodes = diagramNodes();
    std::printf("ER diagram of %lld tables\n", qint64(nodes.size()));
    Clock::time_point start = Clock::now();
    const ERDiagramLayout layout(nodes, ERDiagramColumnLayout::automatic, QString());
    // Asked for before the clock is read, so whatever relations() has to do is part of the layout
    // figure.
    const qsizetype relations = layout.relations().size();
    const double laying = millisecondsSince(start);
    ERDiagramCanvas canvas;
    canvas.setLayout(layout);
    // The canvas is never shown, so no window layout gives it a size. Its hint is taken after
    // setLayout(), and the picture below has the same size, so the whole diagram is painted and
    // not just a visible part.
    canvas.resize(canvas.sizeHint());
    start = Clock::now();
    QImage screen(canvas.size(), QImage::Format_ARGB32_Premultiplied);
    canvas.render(&screen);
    const double paint = millisecondsSince(start);
    start = Clock::now();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    canvas.writePNG2x(&buffer);
    const double exported = millisecondsSince(start);
    // Closed and opened again for reading, which puts the position back to the start, so the
    // reader finds the PNG from its first byte.
    buffer.close();
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Read back from the image that was written, so the printed dimensions are those of the real
    // export.
    const QSize image = reader.size();
    std::printf("  layout with %lld lines %.1f ms; whole canvas painted %.0f ms; PNG export at "
                "2x (%dx%d, %lld KB) %.0f ms\n",
                qint64(relations), laying, paint, image.width(), image.height(),
                qint64(png.size() / 1024), exported);
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("XCTestConfigurationFilePath", "bench");
    // Has to be set before QApplication is built, since its constructor loads the platform plugin.
    // Offscreen lets the bench run without a display; a value from outside is kept.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // CALVORA_BENCH_PARTS picks some of "diagram,sqlite,compare,schema,unconfirmed" (all by
    // default).
    const QString parts = qEnvironmentVariable("CALVORA_BENCH_PARTS",
                                               u"diagram,sqlite,compare,schema,unconfirmed"_s);
    // Whole names are compared after splitting at the commas, so "compare,schema" picks two parts,
    // while a space after the comma would make the second name match nothing.
    const auto wanted = [&parts](const char *part) {
        return parts.split(u',').contains(QLatin1StringView(part));
    };
    if (wanted("diagram"))
        diagramFigures();
    if (wanted("sqlite"))
        sqliteFigures();
    // The two parts above need no server, so a run limited to them ends here without starting any.
    if (!wanted("compare") && !wanted("schema") && !wanted("unconfirmed"))
        return 0;

    Servers servers;
    QString error;
    bool missing = false;
    // Without MariaDB nothing below runs, the PostgreSQL comparisons included, and the exit code
    // is still 0: a missing server counts as skipped, not as failed.
    if (!servers.mariadb.start(&error, &missing)) {
        std::printf("Server figures skipped: %s\n", qPrintable(error));
        return 0;
    }
    servers.postgresStarted = servers.postgres.start(&error, &missing);
    if (!servers.postgresStarted)
        std::printf("(PostgreSQL: %s)\n", qPrintable(error));
    if (wanted("compare"))
        sideBySideFigures(servers);
    if (wanted("schema")) {
        // The order matters: the first call creates the schemabench database that the second one
        // grants access to and displays.
        schemaFigures(servers);
        adminerSchemaFigure(servers);
    }
    if (wanted("unconfirmed"))
        unconfirmedFigures(servers);
    return 0;
}
