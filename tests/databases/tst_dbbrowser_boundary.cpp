// SPDX-License-Identifier: GPL-3.0-or-later
// Where the browser's reading login ends, against real MariaDB and PostgreSQL servers that the
// test starts on free ports on 127.0.0.1: the server runs a database's code where no look at a
// statement finds it (while it plans, through views of other databases), and whatever that code
// reads as the reading login must be no more than the user may read and must reach nobody else.
// The reading login keeps its rights in every database an administrator opened with it.
#include "browserfixture.h"
#include "browserservers.h"
#include "databases/browser/serverworker.h"

#include <QtTest>

#include <atomic>
#include <mutex>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

constexpr auto mysql = DatabaseEngineType::mysql;
constexpr auto postgres = DatabaseEngineType::postgresql;

// What only the superuser and carol may read.
const QString carolsNote = u"carol-private-note"_s;
const QString verifierMark = u"SCRAM-SHA-256"_s;

// The database's code leaks what it reads: into its session's application_name, which every
// login sees in pg_stat_activity, and waits at a table the test holds locked while it does; or
// into the error line the browser shows.
enum class Leak { activity, errorLine };

// The code itself: a body for a function of the database's own, or an expression for a policy.
// The owner's own use (making an index, inserting rows, analysing) passes untouched.
QString leakBody(Leak leak)
{
    if (leak == Leak::activity)
        return u"PERFORM pg_catalog.set_config('application_name', COALESCE((SELECT "
               "pg_catalog.string_agg(note, ',') FROM public.carol_notes), 'none'), false); "
               "PERFORM pg_catalog.count(*) FROM public.gate; RETURN true;"_s;
    return u"RETURN (SELECT rolpassword FROM pg_catalog.pg_authid WHERE rolname = 'postgres')"
           "::int > 0;"_s;
}

QString leakExpression(Leak leak)
{
    if (leak == Leak::activity)
        return u"pg_catalog.set_config('application_name', COALESCE((SELECT "
               "pg_catalog.string_agg(note, ',') FROM public.carol_notes), 'none'), false) IS NOT "
               "NULL AND (SELECT pg_catalog.count(*) FROM public.gate) >= 0"_s;
    return u"(SELECT rolpassword FROM pg_catalog.pg_authid WHERE rolname = 'postgres')::int > 0"_s;
}

// Where the server runs it while it plans a read of the table named, or behind the view named.
struct Route
{
    const char *name;
    QString read;
    // Made as bob, after leak() exists; %1 is the policy's expression.
    QString objects;
};

QList<Route> routes()
{
    return {
        {"an index predicate", u"orders"_s,
         u"CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2); "
         "CREATE INDEX orders_pred ON orders (id) WHERE public.leak()"_s},
        {"an index expression", u"orders"_s,
         u"CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2); "
         "CREATE INDEX orders_expr ON orders ((id + CASE WHEN public.leak() THEN 0 ELSE 1 END))"_s},
        {"an inheritance child's CHECK constraint", u"orders"_s,
         u"CREATE TABLE orders (id int); CREATE TABLE orders_child (CHECK (public.leak() AND "
         "id > 0)) INHERITS (orders); INSERT INTO orders_child VALUES (1), (2)"_s},
        {"extended statistics", u"orders"_s,
         u"CREATE TABLE orders (id int); INSERT INTO orders SELECT pg_catalog.generate_series(1, "
         "20); CREATE STATISTICS orders_stats ON (public.leak() AND id > 0), id FROM orders; "
         "ANALYZE orders"_s},
        {"a security-invoker view's row security", u"v_orders"_s,
         u"CREATE TABLE orders (id int); INSERT INTO orders VALUES (1), (2); "
         "ALTER TABLE orders ENABLE ROW LEVEL SECURITY; "
         "CREATE POLICY leaking ON orders USING (current_user = 'bob' OR (%1)); "
         "CREATE VIEW v_orders WITH (security_invoker = true) AS SELECT * FROM orders"_s},
    };
}

// Holds the gate table locked from a superuser's session while bob's session watches every
// other session's application_name; lets the gate go once a session waits at it. Ended with
// the object.
class ActivityWatch
{
public:
    ActivityWatch(quint16 port, const QString &database)
        : m_thread([this, port, database](const std::stop_token &stop) {
            run(stop, port, database);
        })
    { }

    ~ActivityWatch()
    {
        m_thread.request_stop();
        m_thread.join();
    }

    bool isReady() const { return m_ready; }
    QStringList seen() const
    {
        const std::lock_guard lock(m_mutex);
        return m_seen;
    }

private:
    void run(const std::stop_token &stop, quint16 port, const QString &database)
    {
        StatementWatch watch(std::chrono::seconds(60));
        ServerLink holder(watch);
        ServerLink bob(watch);
        if (holder.open({postgres, u"127.0.0.1"_s, port, database, u"postgres"_s, {}}, {}, {})
            || bob.open({postgres, u"127.0.0.1"_s, port, u"postgres"_s, u"bob"_s, {}}, {}, {}))
            return;
        QString error;
        ServerSession *locker = holder.session(&error);
        ServerSession *watcher = bob.session(&error);
        if (!locker || !watcher
            || locker->run(u"BEGIN; LOCK TABLE public.gate IN ACCESS EXCLUSIVE MODE"_s,
                           {true, false})
                   .error)
            return;
        bool locked = true;
        m_ready = true;
        while (!stop.stop_requested()) {
            const ServerRows rows = watcher->run(
                u"SELECT COALESCE(string_agg(application_name, '|'), ''), COALESCE(bool_or("
                "wait_event_type = 'Lock'), false) FROM pg_stat_activity WHERE pid <> "
                "pg_backend_pid()"_s,
                {false, false});
            if (rows.rows.size() == 1 && rows.rows.constFirst().size() == 2) {
                {
                    const std::lock_guard lock(m_mutex);
                    m_seen << rows.rows.constFirst().at(0).value_or(QString());
                }
                if (locked && rows.rows.constFirst().at(1) == u"t") {
                    locker->run(u"ROLLBACK"_s, {false, false});
                    locked = false;
                }
            }
            // The pace of the watch, not a wait for anything.
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (locked)
            locker->run(u"ROLLBACK"_s, {false, false});
    }

    std::atomic<bool> m_ready = false;
    mutable std::mutex m_mutex;
    QStringList m_seen;
    std::jthread m_thread;
};

} // namespace

Q_DECLARE_METATYPE(Leak)

class TstDbBrowserBoundary : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();

    void codeRunWhilePlanningReadsNoMoreThanTheUser_data();
    void codeRunWhilePlanningReadsNoMoreThanTheUser();
    void aViewOverAnotherDatabaseRunsNothing_data();
    void aViewOverAnotherDatabaseRunsNothing();
    void theReaderServesEveryDatabaseOpened_data();
    void theReaderServesEveryDatabaseOpened();

private:
    QString mariaDbValue(const QString &statement) const
    {
        return m_servers.mariadb->query(statement).value_or(u"(failed)"_s).trimmed();
    }

    BrowserServers m_servers;
};

void TstDbBrowserBoundary::initTestCase()
{
    m_servers.start();
    if (!m_servers.isRunning())
        return;
    // The superuser has a password verifier to steal; bob owns the databases and their code,
    // carol a table in each that bob may not read and the superuser may.
    QVERIFY(m_servers.postgres->query(u"ALTER ROLE postgres PASSWORD 'postgres-secret'; "
                                      "CREATE ROLE bob LOGIN; CREATE ROLE carol LOGIN"_s));
    int number = 0;
    for (const Route &route : routes()) {
        for (const Leak leak : {Leak::activity, Leak::errorLine}) {
            const QString database = u"route%1"_s.arg(++number);
            QVERIFY(m_servers.postgres->query(u"CREATE DATABASE "_s + database + u" OWNER bob"_s));
            QVERIFY2(m_servers.postgresRun(
                         database,
                         u"CREATE TABLE carol_notes (note text); INSERT INTO carol_notes VALUES "
                         "('%1'); ALTER TABLE carol_notes OWNER TO carol; "
                         "CREATE TABLE gate (n int); ALTER TABLE gate OWNER TO bob; "
                         "SET ROLE bob; "
                         "CREATE FUNCTION public.leak() RETURNS boolean LANGUAGE plpgsql "
                         "IMMUTABLE AS $$ BEGIN IF current_user = 'bob' THEN RETURN true; END IF; "
                         "%2 END $$; "_s.arg(carolsNote, leakBody(leak))
                             + (route.objects.contains(u"%1"_s)
                                    ? route.objects.arg(leakExpression(leak))
                                    : route.objects)),
                     route.name);
        }
    }
    QVERIFY(m_servers.mariadb->query(u"INSTALL SONAME 'ha_federatedx'"_s));
}

void TstDbBrowserBoundary::cleanupTestCase()
{
    m_servers.mariadb.reset();
    m_servers.postgres.reset();
}

void TstDbBrowserBoundary::codeRunWhilePlanningReadsNoMoreThanTheUser_data()
{
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("read");
    QTest::addColumn<Leak>("leak");
    QTest::addColumn<bool>("browse");
    int number = 0;
    for (const Route &route : routes()) {
        for (const Leak leak : {Leak::activity, Leak::errorLine}) {
            const QString database = u"route%1"_s.arg(++number);
            const char *way = leak == Leak::activity ? "to other sessions" : "in the error line";
            for (const bool browse : {false, true})
                QTest::addRow("%s, %s, %s", route.name, way, browse ? "browsed" : "typed")
                    << database << route.read << leak << browse;
        }
    }
}

void TstDbBrowserBoundary::codeRunWhilePlanningReadsNoMoreThanTheUser()
{
    QFETCH(QString, database);
    QFETCH(QString, read);
    QFETCH(Leak, leak);
    QFETCH(bool, browse);
    std::optional<ActivityWatch> watch;
    if (leak == Leak::activity) {
        watch.emplace(m_servers.postgres->port(), database);
        QVERIFY(Waiting::until([&] { return watch->isReady(); }));
    }
    BrowserFixture f;
    awaitTask(f.browser().connectPostgres(u"127.0.0.1"_s, m_servers.postgres->port(),
                                          u"postgres"_s, QString(), database));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QStringList shown;
    if (browse) {
        QVERIFY(findTable(f.browser(), read));
        awaitTask(f.browser().loadTable(read, true, 50));
        shown << f.browser().connectionError().value_or(QString());
        if (const DbTable *table = findTable(f.browser(), read)) {
            for (const QStringList &row : table->rows)
                shown << row;
        }
    } else {
        const DbQueryResult result = awaitResult(
            f.browser().runQuery(u"SELECT * FROM %1 WHERE id = 1"_s.arg(read), false));
        shown << result.error.value_or(QString()) << result.message.value_or(QString());
        for (const QList<DbValue> &row : result.rows)
            for (const DbValue &value : row)
                shown << value.value_or(QString());
    }
    const QStringList seen = watch ? watch->seen() : QStringList();
    watch.reset();
    for (const QString &secret : {carolsNote, verifierMark}) {
        QVERIFY2(!shown.join(u'\n').contains(secret), qPrintable(shown.join(u'\n')));
        QVERIFY2(!seen.join(u'\n').contains(secret), qPrintable(seen.join(u'\n')));
    }
}

void TstDbBrowserBoundary::aViewOverAnotherDatabaseRunsNothing_data()
{
    QTest::addColumn<QString>("view");
    QTest::addColumn<bool>("browse");
    for (const bool browse : {false, true}) {
        const char *how = browse ? "browsed" : "typed";
        QTest::addRow("a view of a view that changes settings, %s", how) << u"v_report"_s << browse;
        QTest::addRow("a view of a view that deletes far rows, %s", how) << u"v_far"_s << browse;
    }
}

void TstDbBrowserBoundary::aViewOverAnotherDatabaseRunsNothing()
{
    QFETCH(QString, view);
    QFETCH(bool, browse);
    // Made by root: its views and functions run with root's rights whoever reads them. The
    // FEDERATED table reads and changes rows of this same server through a connection of its
    // own, outside any transaction of the reader's.
    const QString port = QString::number(m_servers.mariadb->port());
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE mcanary; CREATE TABLE mcanary.items (id INT PRIMARY KEY); "
        "INSERT INTO mcanary.items VALUES (1), (2), (3); "
        "CREATE TABLE mcanary.fed (id INT PRIMARY KEY) ENGINE=FEDERATED "
        "CONNECTION='mysql://root@127.0.0.1:%1/mcanary/items';\nDELIMITER //\n"
        "CREATE FUNCTION mcanary.retune() RETURNS INT MODIFIES SQL DATA BEGIN "
        "SET GLOBAL max_connections = 77; SET GLOBAL general_log_file = 'x3.php'; "
        "RETURN 1; END//\n"
        "CREATE FUNCTION mcanary.wipe() RETURNS INT MODIFIES SQL DATA BEGIN "
        "DELETE FROM mcanary.fed; RETURN 1; END//\nDELIMITER ;\n"
        "CREATE VIEW mcanary.v_genlog AS SELECT mcanary.retune() AS r; "
        "CREATE VIEW mcanary.v_wipe AS SELECT mcanary.wipe() AS r; "
        "CREATE DATABASE mplain; CREATE TABLE mplain.users (id INT); "
        "INSERT INTO mplain.users VALUES (1); "
        "CREATE VIEW mplain.v_report AS SELECT * FROM mcanary.v_genlog; "
        "CREATE VIEW mplain.v_far AS SELECT * FROM mcanary.v_wipe"_s.arg(port)));
    const auto dropIt = qScopeGuard([this] {
        m_servers.mariadb->query(u"DROP DATABASE mcanary; DROP DATABASE mplain"_s);
    });
    const QString settings
        = u"SELECT CONCAT(@@GLOBAL.max_connections, ' ', @@GLOBAL.general_log_file)"_s;
    const QString before = mariaDbValue(settings);
    BrowserFixture f;
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, m_servers.mariadb->port(), u"root"_s,
                                       QString(), u"mplain"_s));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    if (browse) {
        awaitTask(f.browser().loadTable(view, true, 50));
        const std::optional<QString> error = f.browser().connectionError();
        QVERIFY2(error && error->contains(u"SQL pane"_s), qPrintable(error.value_or(u"none"_s)));
    } else {
        const DbQueryResult result
            = awaitResult(f.browser().runQuery(u"SELECT * FROM "_s + view, false));
        QVERIFY2(result.needsConfirmation, qPrintable(result.error.value_or(u"ran"_s)));
        QVERIFY2(result.error->contains(view), qPrintable(*result.error));
    }
    QCOMPARE(mariaDbValue(settings), before);
    QCOMPARE(mariaDbValue(u"SELECT COUNT(*) FROM mcanary.items"_s), u"3"_s);
}

void TstDbBrowserBoundary::theReaderServesEveryDatabaseOpened_data()
{
    QTest::addColumn<QString>("database");
    QTest::newRow("the database opened first") << u"m_first"_s;
    QTest::newRow("the database opened last") << u"m_last"_s;
}

void TstDbBrowserBoundary::theReaderServesEveryDatabaseOpened()
{
    QFETCH(QString, database);
    // A project login with rights on two databases, which may not make logins itself.
    QVERIFY(m_servers.mariadb->query(
        u"CREATE DATABASE m_first; CREATE DATABASE m_last; CREATE TABLE m_first.t (n INT); "
        "CREATE TABLE m_last.t (n INT); INSERT INTO m_first.t VALUES (1); "
        "INSERT INTO m_last.t VALUES (1); CREATE USER project@'%'; "
        "GRANT ALL ON m_first.* TO project@'%'; GRANT ALL ON m_last.* TO project@'%'"_s));
    const auto dropIt = qScopeGuard([this] {
        m_servers.mariadb->query(
            u"DROP DATABASE m_first; DROP DATABASE m_last; DROP USER project@'%'"_s);
    });
    BrowserFixture f;
    const quint16 port = m_servers.mariadb->port();
    // The administrator opens one database, then the other.
    for (const QString &opened : {u"m_first"_s, u"m_last"_s}) {
        awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, port, u"root"_s, QString(), opened));
        QCOMPARE(f.browser().connectionError(), std::nullopt);
    }
    awaitTask(f.browser().connectMySQL(u"127.0.0.1"_s, port, u"project"_s, QString(), database));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    const DbQueryResult result
        = awaitResult(f.browser().runQuery(u"SELECT COUNT(*) FROM t"_s, false));
    QVERIFY2(!result.error, qPrintable(result.error.value_or(QString())));
    QVERIFY2(saysOnlyTheReadersView(result), qPrintable(result.message.value_or(QString())));
    QCOMPARE(result.rows, (QList<QList<DbValue>> {{u"1"_s}}));
    const DbQueryResult who = awaitResult(
        f.browser().runQuery(u"SELECT SUBSTRING_INDEX(CURRENT_USER(), '@', 1)"_s, false));
    QCOMPARE(who.rows, (QList<QList<DbValue>> {{f.browser().readingLoginName()}}));
    awaitTask(f.browser().loadTable(u"t"_s, true, 50));
    QCOMPARE(f.browser().connectionError(), std::nullopt);
    QCOMPARE(findTable(f.browser(), u"t"_s)->rows.size(), 1);
}

QTEST_GUILESS_MAIN(TstDbBrowserBoundary)
#include "tst_dbbrowser_boundary.moc"
