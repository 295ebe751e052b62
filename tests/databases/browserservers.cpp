// SPDX-License-Identifier: GPL-3.0-or-later
#include "browserservers.h"

#include "missingtools.h"
#include "testenvironment.h"
#include "waiting.h"

#include "databases/browser/databasebrowser.h"
#include "databases/browser/serverworker.h"

#include <QFile>

#include <functional>
#include <QTest>

using namespace Qt::StringLiterals;

// Runs a MariaDB and a PostgreSQL server for the browser's tests and prepares what they need on
// them. start() comes first, because the other steps take their ports from the server objects it
// makes. Statements for PostgreSQL go through runAsAdmin(), which opens a new connection for each
// call; postgresRun() reduces the outcome to a bool and postgresValue() to a text. The changes to
// the authentication rules are built from those two.
void BrowserServers::start()
{
    QString error;
    bool missing = false;
    mariadb = std::make_unique<TestMariaDbServer>();
    postgres = std::make_unique<TestPostgresServer>();
    // MariaDB goes first; if it does not start, the macros below leave the function and PostgreSQL
    // is not tried.
    for (TestDatabaseServer *server : {static_cast<TestDatabaseServer *>(mariadb.get()),
                                       static_cast<TestDatabaseServer *>(postgres.get())}) {
        if (!server->start(&error, &missing)) {
            // The test command installs every server: a missing one there is a broken set-up.
            QVERIFY2(missing && !missingToolsFail(), qPrintable(error));
            // Reached only when the program is missing and that is tolerated. A server that is
            // installed but failed has missing == false, so the check above has already failed the
            // test and returned.
            QSKIP(qPrintable(error));
        }
    }
    auto folder
        = std::make_unique<QTemporaryDir>(TestFiles::sharedTempPath() + u"/calvora-marks-XXXXXX"_s);
    QVERIFY(folder->isValid());
    // The four hex digits give read, write and execute to owner, user, group and others.
    // QTemporaryDir makes its folder for the owner alone, which would keep out a server running as
    // another user.
    QVERIFY(QFile::setPermissions(folder->path(), QFileDevice::Permissions(0x7777)));
    // Set last, so isRunning(), which asks for it, is true only after every step here has
    // succeeded.
    marks = std::move(folder);
}

bool BrowserServers::isRunning() const
{
    return mariadb && mariadb->isRunning() && postgres && postgres->isRunning() && marks;
}

namespace {

// One text on one of the test PostgreSQL server's databases as its superuser, through a
// connection of the browser's own kind; none when it could not connect.
std::optional<ServerRows> runAsAdmin(quint16 port, const QString &database, const QString &text,
                                     const RunOptions &options)
{
    // Declared before the link that is built on it, so it is also destroyed after the link.
    StatementWatch watch(std::chrono::seconds(60));
    ServerLink link(watch);
    // open() gives an error text on failure and nothing on success. No result from this function
    // means no connection or session; a failed statement is reported inside the rows instead.
    if (const std::optional<QString> error = link.open(
            {DatabaseEngineType::postgresql, u"127.0.0.1"_s, port, database, u"postgres"_s, {}},
            {}, {})) {
        qWarning("%s", qPrintable(*error));
        return std::nullopt;
    }
    QString error;
    ServerSession *session = link.session(&error);
    if (!session)
        return std::nullopt;
    return session->run(text, options);
}

} // namespace

bool BrowserServers::postgresRun(const QString &database, const QString &statements) const
{
    const std::optional<ServerRows> rows
        = runAsAdmin(postgres->port(), database, statements, {true, false});
    if (rows && rows->error)
        qWarning("%s", qPrintable(*rows->error));
    return rows && !rows->error;
}

QString BrowserServers::postgresValue(const QString &database, const QString &statement) const
{
    const std::optional<ServerRows> rows = runAsAdmin(postgres->port(), database, statement, {});
    if (!rows)
        return u"(no connection)"_s;
    // Exactly one row is accepted, and only its first column is read. A failed statement gives its
    // error text, while zero rows or two rows without an error give "(no value)".
    if (rows->error || rows->rows.size() != 1 || rows->rows.constFirst().isEmpty())
        return rows->error.value_or(u"(no value)"_s);
    return rows->rows.constFirst().constFirst().value_or(u"NULL"_s);
}

namespace {

// Rewrites the server's client authentication rules and waits until it has read them again.
bool rewriteAuth(const BrowserServers &servers, const std::function<QByteArray(QByteArray)> &change)
{
    const QString file = servers.postgresValue(u"postgres"_s, u"SHOW hba_file"_s);
    const QByteArray rules = TestFiles::read(file);
    // An empty read stops here, so rules that could not be read are not overwritten.
    if (rules.isEmpty() || !TestFiles::write(file, change(rules)))
        return false;
    const QString loaded = u"SELECT pg_conf_load_time()::text"_s;
    // Taken before the reload is asked for. pg_reload_conf() only signals the server and returns,
    // so a time read afterwards could already be the new one, and the wait below would see no
    // change.
    const QString before = servers.postgresValue(u"postgres"_s, loaded);
    if (!servers.postgresRun(u"postgres"_s, u"SELECT pg_reload_conf()"_s))
        return false;
    return Waiting::until(
        [&] { return servers.postgresValue(u"postgres"_s, loaded) != before; });
}

} // namespace

bool BrowserServers::postgresAuthFirst(const QString &line) const
{
    // PostgreSQL applies the first rule that matches a connection, so a line at the front wins
    // over the rules already there.
    return rewriteAuth(*this, [&line](const QByteArray &rules) -> QByteArray {
        return line.toUtf8() + '\n' + rules;
    });
}

bool BrowserServers::postgresAuthDrop(const QString &line) const
{
    // `line` must be the text given to postgresAuthFirst(), since it is matched byte for byte with
    // its newline. Every occurrence goes; if there is none, the same rules are written and loaded
    // again.
    return rewriteAuth(*this, [&line](QByteArray rules) -> QByteArray {
        return rules.replace(QByteArray(line.toUtf8() + '\n'), QByteArray());
    });
}

QString BrowserServers::admin(DatabaseEngineType engine)
{
    return engine == DatabaseEngineType::mysql ? u"root"_s : u"postgres"_s;
}

void BrowserServers::connect(DatabaseBrowser &browser, DatabaseEngineType engine,
                             const QString &user, const QString &password,
                             const QString &database) const
{
    // The outcome is not returned, so a caller has to look at the browser to learn whether it
    // connected.
    if (engine == DatabaseEngineType::mysql)
        Waiting::awaited(browser.connectMySQL(u"127.0.0.1"_s, mariadb->port(), user, password,
                                              database));
    else
        Waiting::awaited(browser.connectPostgres(u"127.0.0.1"_s, postgres->port(), user, password,
                                                 database));
}
