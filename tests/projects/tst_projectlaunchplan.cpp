// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/databaseservicemodel.h"
#include "projects/projectlaunchplan.h"
#include "testenvironment.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

// Checks the launch plan derived from a project folder, its .env and a list of declared services:
// the services to start, the ports to use, and the issues and notes to show. plan_data holds the
// cases, and plan turns each row into a temporary folder, calls make once and compares the result
// column by column. Qt Test handles columns through their metatypes, so the list and optional
// types are registered here, ahead of the functions that use them.
Q_DECLARE_METATYPE(QList<DatabaseKind>)
Q_DECLARE_METATYPE(std::optional<qint64>)

class TstProjectLaunchPlan : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void plan_data();
    void plan();
};

namespace {

const QString laravel = u"laravel"_s; // artisan and vendor/autoload.php
// Has artisan but no vendor/autoload.php, the combination that must raise the Composer issue.
const QString laravelWithoutVendor = u"no-vendor"_s;
// Gets neither file, so the plan must not treat the folder as Laravel, while the .env rules still
// apply to it.
const QString bare = u"bare"_s;

} // namespace

// Values are streamed in the order of the addColumn calls and must have exactly the column's type.
// That is why empty cells are written as typed empty lists and ports as std::optional<qint64>.
void TstProjectLaunchPlan::plan_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("env");
    QTest::addColumn<QStringList>("declared");
    QTest::addColumn<QList<DatabaseKind>>("services");
    QTest::addColumn<QStringList>("issues");
    QTest::addColumn<QStringList>("notes");
    QTest::addColumn<std::optional<qint64>>("databasePort");
    QTest::addColumn<std::optional<qint64>>("redisPort");
    QTest::addColumn<int>("vitePort");
    QTest::addColumn<int>("reverbPort");

    // Taken from the service table instead of being written out, so the rows follow a change of
    // the default. The cast matches the int column.
    const int reverb = int(DatabaseKinds::defaultPort(DatabaseKind::reverb));
    const std::optional<qint64> none;
    const QString remoteDb =
        u"The database uses a remote/custom host; Calvora will not start or verify that database."_s;
    const QString urlDb = u"Database URL configuration is managed outside Calvora; no local "
                          "database is inferred from it."_s;
    const QString remoteRedis =
        u"Redis uses a remote/custom host; its readiness is managed outside Calvora."_s;
    const QString composer =
        u"Composer dependencies are missing. Run composer install in this project first."_s;

    // The baseline with no .env: no services, no database or Redis port, and the defaults for Vite
    // and Reverb.
    QTest::newRow("nothing") << bare << QByteArray() << QStringList() << QList<DatabaseKind>()
                             << QStringList() << QStringList() << none << none << 5173 << reverb;
    // The bare folder above has no vendor folder either and raises nothing, so the Composer issue
    // depends on artisan being there.
    QTest::newRow("laravel without vendor")
        << laravelWithoutVendor << QByteArray() << QStringList() << QList<DatabaseKind>()
        << QStringList {composer} << QStringList() << none << none << 5173 << reverb;
    // Neither DB_HOST nor DB_PORT is set: a missing host counts as local, and the port falls back
    // to 5432.
    QTest::newRow("pgsql default port")
        << laravel << QByteArray("DB_CONNECTION=pgsql\n") << QStringList()
        << QList {DatabaseKind::postgresql} << QStringList() << QStringList()
        << std::optional<qint64>(5432) << none << 5173 << reverb;
    // A host elsewhere is reported as a note, not an issue, and leaves both the service list and
    // the database port empty.
    QTest::newRow("remote mysql")
        << bare << QByteArray("DB_CONNECTION=mysql\nDB_HOST=db.example.com\n") << QStringList()
        << QList<DatabaseKind>() << QStringList() << QStringList {remoteDb} << none << none << 5173
        << reverb;
    // The two sources are matched differently. MySQL in DB_CONNECTION is compared as written and
    // yields no port, while the declared MySQL is lower-cased and yields the service. The port
    // follows the .env connection only, so it stays empty.
    QTest::newRow("mixed-case connection infers nothing, YAML names are lower-cased")
        << bare << QByteArray("DB_CONNECTION=MySQL\n") << QStringList {u"MySQL"_s}
        << QList {DatabaseKind::mysql} << QStringList() << QStringList() << none << none << 5173
        << reverb;
    QTest::newRow("sqlite") << bare << QByteArray("DB_CONNECTION=sqlite\n") << QStringList()
                            << QList<DatabaseKind>() << QStringList() << QStringList() << none
                            << none << 5173 << reverb;
    // With DB_URL present the mysql connection is not evaluated: there is no service and no port,
    // only the note.
    QTest::newRow("database URL wins")
        << bare << QByteArray("DB_URL=mysql://u:p@h/db\nDB_CONNECTION=mysql\n") << QStringList()
        << QList<DatabaseKind>() << QStringList() << QStringList {urlDb} << none << none << 5173
        << reverb;
    // An unreadable port is reported, yet the plan still carries the service and its default 3306.
    QTest::newRow("bad DB_PORT, big DB_PORT")
        << bare << QByteArray("DB_CONNECTION=mysql\nDB_PORT=abc\n") << QStringList()
        << QList {DatabaseKind::mysql} << QStringList {u"DB_PORT must be a valid port number."_s}
        << QStringList() << std::optional<qint64>(3306) << none << 5173 << reverb;
    // DB_PORT is only held to being a number, so 70000 reaches the plan unchanged, whereas the
    // Vite and Reverb ports are held to 1024 to 65535.
    QTest::newRow("DB_PORT above 65535 taken as it is")
        << bare << QByteArray("DB_CONNECTION=mariadb\nDB_PORT=70000\n") << QStringList()
        << QList {DatabaseKind::mariadb} << QStringList() << QStringList()
        << std::optional<qint64>(70000) << none << 5173 << reverb;
    QTest::newRow("local redis")
        << bare << QByteArray("CACHE_STORE=redis\nREDIS_HOST=127.0.0.1\n") << QStringList()
        << QList {DatabaseKind::redis} << QStringList() << QStringList() << none
        << std::optional<qint64>(6379) << 5173 << reverb;
    // A URL makes Redis count as remote. The 6379 inside it is not picked up, so the port stays
    // empty.
    QTest::newRow("redis URL")
        << bare << QByteArray("CACHE_STORE=redis\nREDIS_URL=redis://x:6379\n") << QStringList()
        << QList<DatabaseKind>() << QStringList() << QStringList {remoteRedis} << none << none
        << 5173 << reverb;
    QTest::newRow("Redis with a capital is no redis")
        << bare << QByteArray("CACHE_STORE=Redis\n") << QStringList() << QList<DatabaseKind>()
        << QStringList() << QStringList() << none << none << 5173 << reverb;
    // The queue connection is a second way to require Redis. As with the database, a bad port is
    // reported and the default is kept.
    QTest::newRow("bad REDIS_PORT")
        << bare << QByteArray("QUEUE_CONNECTION=redis\nREDIS_PORT=x\n") << QStringList()
        << QList {DatabaseKind::redis} << QStringList {u"REDIS_PORT must be a valid port number."_s}
        << QStringList() << none << std::optional<qint64>(6379) << 5173 << reverb;
    // 80 lies below the lower bound, so the issue is raised and 5173 stays in force. The next row
    // shows that the upper bound 65535 is itself allowed.
    QTest::newRow("VITE_PORT below range, then the top of it")
        << bare << QByteArray("VITE_PORT=80\n") << QStringList() << QList<DatabaseKind>()
        << QStringList {u"VITE_PORT must be between 1024 and 65535."_s} << QStringList() << none
        << none << 5173 << reverb;
    QTest::newRow("VITE_PORT 65535")
        << bare << QByteArray("VITE_PORT=65535\n") << QStringList() << QList<DatabaseKind>()
        << QStringList() << QStringList() << none << none << 65535 << reverb;
    QTest::newRow("REVERB_PORT alone")
        << bare << QByteArray("REVERB_PORT=9090\n") << QStringList() << QList<DatabaseKind>()
        << QStringList() << QStringList() << none << none << 5173 << 9090;
    // Once REVERB_SERVER_PORT is present, it alone decides. Its value x is invalid, so the plan
    // takes the default and ignores the usable 9090.
    QTest::newRow("invalid server key wins over a valid REVERB_PORT")
        << bare << QByteArray("REVERB_SERVER_PORT=x\nREVERB_PORT=9090\n") << QStringList()
        << QList<DatabaseKind>()
        << QStringList {u"REVERB_SERVER_PORT must be between 1024 and 65535."_s} << QStringList()
        << none << none << 5173 << reverb;
    // mysql comes from both .env and the declaration but is listed once, and ahead of redis
    // although redis was declared first. reverb is recognised without becoming a service to start,
    // and Elastic is reported in its own spelling. A declared redis gives no redisPort, as that
    // comes from .env.
    QTest::newRow("declared services, once each, sorted, unknown reported")
        << bare << QByteArray("DB_CONNECTION=mysql\nDB_HOST=localhost\n")
        << QStringList {u"redis"_s, u"MySQL"_s, u"reverb"_s, u"Elastic"_s}
        << QList {DatabaseKind::mysql, DatabaseKind::redis}
        << QStringList {u"Unsupported declared service: Elastic. Configure it separately before "
                        "starting."_s}
        << QStringList() << std::optional<qint64>(3306) << none << 5173 << reverb;
    // Everything fails at once to pin the order: declared services, database, Redis, Vite, Reverb,
    // Composer, whatever the order of the .env lines. DB_HOST=::1 counts as local, so postgresql
    // is still listed with port 5432.
    QTest::newRow("issues in their order")
        << laravelWithoutVendor
        << QByteArray("DB_CONNECTION=pgsql\nDB_PORT=x\nSESSION_DRIVER=redis\nREDIS_PORT=y\n"
                      "VITE_PORT=1\nREVERB_SERVER_PORT=2\nDB_HOST=::1\n")
        << QStringList {u"nats"_s} << QList {DatabaseKind::postgresql, DatabaseKind::redis}
        << QStringList {u"Unsupported declared service: nats. Configure it separately before "
                        "starting."_s,
                        u"DB_PORT must be a valid port number."_s,
                        u"REDIS_PORT must be a valid port number."_s,
                        u"VITE_PORT must be between 1024 and 65535."_s,
                        u"REVERB_SERVER_PORT must be between 1024 and 65535."_s, composer}
        << QStringList() << std::optional<qint64>(5432) << std::optional<qint64>(6379) << 5173
        << reverb;
}

void TstProjectLaunchPlan::plan()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, env);
    QFETCH(QStringList, declared);
    // A new folder for each row, so no file of an earlier case can influence the plan.
    QTemporaryDir folder;
    if (kind != bare) {
        QVERIFY(TestFiles::write(folder.filePath(u"artisan"_s), "<?php\n"));
        if (kind == laravel) {
            QDir().mkpath(folder.filePath(u"vendor"_s));
            QVERIFY(TestFiles::write(folder.filePath(u"vendor/autoload.php"_s), "<?php\n"));
        }
    }
    // Rows without settings get no .env at all, so they also cover a project where the file is
    // missing.
    if (!env.isEmpty())
        QVERIFY(TestFiles::write(folder.filePath(u".env"_s), env));

    const ProjectLaunchPlan plan = ProjectLaunchPlan::make(folder.path(), declared);
    // QTEST compares with the column of the current row and leaves the function at the first
    // mismatch, so one differing list hides the results of the checks after it.
    QTEST(plan.services, "services");
    QTEST(plan.issues, "issues");
    QTEST(plan.notes, "notes");
    QTEST(plan.databasePort, "databasePort");
    QTEST(plan.redisPort, "redisPort");
    QTEST(plan.vitePort, "vitePort");
    QTEST(plan.reverbPort, "reverbPort");
    // artisan alone makes a project Laravel, so this also holds for the folder without vendor. No
    // row installs Vite, hence the fixed expectation below.
    QCOMPARE(plan.isLaravel, kind != bare);
    QVERIFY(!plan.hasVite);
}

QTEST_GUILESS_MAIN(TstProjectLaunchPlan)
#include "tst_projectlaunchplan.moc"
