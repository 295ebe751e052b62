// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/mariadbsession.h"

#include "databases/libmariadbondemand.h"

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace {

// Client errors that mean no server answered at all (as opposed to a refused login).
constexpr unsigned int connectionError = 2002;
constexpr unsigned int hostError = 2003;
// The server's "Unknown database", and its refusal of a database to a login.
constexpr unsigned int unknownDatabase = 1049;
constexpr unsigned int databaseDenied = 1044;
// A backstop behind the statement watch, for a server that vanished mid-answer.
constexpr unsigned int readTimeoutSeconds = 90;

void initialiseLibrary()
{
    // The library's global set-up is not thread-safe; connections are made on several threads.
    static std::once_flag once;
    std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

bool isLocalHost(const QString &host)
{
    return host == u"127.0.0.1" || host == u"localhost";
}

QString errorOf(MYSQL *handle)
{
    return u"ERROR %1 (%2): %3"_s.arg(mysql_errno(handle))
        .arg(QString::fromUtf8(mysql_sqlstate(handle)), QString::fromUtf8(mysql_error(handle)));
}

// Waits for what the library asked for while it connects; a stop or the library's time-out
// answers MYSQL_WAIT_TIMEOUT, which fails the connect.
int waitForConnect(MYSQL *handle, int status, const std::stop_token &stop)
{
    short events = 0;
    if (status & MYSQL_WAIT_READ)
        events |= POLLIN;
    if (status & MYSQL_WAIT_WRITE)
        events |= POLLOUT;
    if (status & MYSQL_WAIT_EXCEPT)
        events |= POLLPRI;
    const std::chrono::milliseconds timeout((status & MYSQL_WAIT_TIMEOUT)
                                                ? mysql_get_timeout_value_ms(handle)
                                                : std::chrono::milliseconds(connectLimit).count());
    const short ready = waitForSocket(int(mysql_get_socket(handle)), events,
                                      std::chrono::steady_clock::now() + timeout, stop);
    int answer = 0;
    if (ready & (POLLIN | POLLHUP | POLLERR))
        answer |= MYSQL_WAIT_READ;
    if (ready & POLLOUT)
        answer |= MYSQL_WAIT_WRITE;
    if (ready & POLLPRI)
        answer |= MYSQL_WAIT_EXCEPT;
    return answer ? answer : MYSQL_WAIT_TIMEOUT;
}

// A new handle connected over TCP, or over `socket` when one is given; the failed handle too,
// for its error.
MYSQL *connectHandle(const ProjectDatabaseConnection &connection,
                     const std::optional<QString> &socket, const std::stop_token &stop = {})
{
    initialiseLibrary();
    MYSQL *handle = mysql_init(nullptr);
    unsigned int protocol = socket ? MYSQL_PROTOCOL_SOCKET : MYSQL_PROTOCOL_TCP;
    mysql_options(handle, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned int connectTimeout = unsigned(connectLimit.count());
    unsigned int readTimeout = readTimeoutSeconds;
    mysql_options(handle, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(handle, MYSQL_OPT_READ_TIMEOUT, &readTimeout);
    mysql_options(handle, MYSQL_OPT_WRITE_TIMEOUT, &readTimeout);
    // A server may ask the client for any of its files in answer to LOAD DATA LOCAL.
    unsigned int localInfile = 0;
    mysql_options(handle, MYSQL_OPT_LOCAL_INFILE, &localInfile);
    mysql_options(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    // Connecting step by step lets a stop end it; statements later still block as usual.
    mysql_options(handle, MYSQL_OPT_NONBLOCK, nullptr);
    const QByteArray host = socket ? QByteArrayLiteral("localhost") : connection.host.toUtf8();
    const QByteArray socketPath = socket ? socket->toUtf8() : QByteArray();
    const QByteArray user = connection.username.toUtf8();
    const QByteArray password = connection.password.toUtf8();
    const QByteArray database = connection.database.toUtf8();
    // Without CLIENT_MULTI_STATEMENTS: the server refuses a query of several statements.
    MYSQL *connected = nullptr;
    int status = mysql_real_connect_start(&connected, handle, host.constData(), user.constData(),
                                          password.constData(), database.constData(),
                                          socket ? 0 : unsigned(connection.port),
                                          socket ? socketPath.constData() : nullptr, 0);
    while (status != 0)
        status = mysql_real_connect_cont(&connected, handle, waitForConnect(handle, status, stop));
    return handle;
}

bool isConnected(MYSQL *handle)
{
    return mysql_errno(handle) == 0;
}

class KillQuery final : public ServerCanceller
{
public:
    KillQuery(ProjectDatabaseConnection connection, std::optional<QString> socket,
              unsigned long threadId)
        : m_connection(std::move(connection))
        , m_socket(std::move(socket))
        , m_statement(QByteArrayLiteral("KILL QUERY ") + QByteArray::number(quint64(threadId)))
    { }

    void cancel() override
    {
        MYSQL *handle = connectHandle(m_connection, m_socket);
        if (isConnected(handle))
            mysql_real_query(handle, m_statement.constData(), m_statement.size());
        mysql_close(handle);
    }

private:
    const ProjectDatabaseConnection m_connection;
    const std::optional<QString> m_socket;
    const QByteArray m_statement;
};

// Binary strings and blobs (and BIT) carry bytes, not text of the connection's character set.
bool isBinary(const MYSQL_FIELD &field)
{
    switch (field.type) {
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_GEOMETRY:
        return true;
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_VARCHAR:
        return field.charsetnr == 63;
    default:
        return false;
    }
}

// Binds every column of a prepared statement's result as a string buffer that grows to fit.
struct StringColumns
{
    explicit StringColumns(unsigned int count)
        : binds(count)
        , lengths(count)
        , nulls(count)
        , errors(count)
        , buffers(count, QByteArray(256, Qt::Uninitialized))
    {
        for (unsigned int i = 0; i < count; ++i) {
            MYSQL_BIND &bind = binds[i];
            std::memset(&bind, 0, sizeof bind);
            bind.buffer_type = MYSQL_TYPE_STRING;
            bind.buffer = buffers[i].data();
            bind.buffer_length = static_cast<unsigned long>(buffers[i].size());
            bind.length = &lengths[i];
            bind.is_null = &nulls[i];
            bind.error = &errors[i];
        }
    }

    // The fetched row; truncated values are read again at their full length.
    QList<DbValue> row(MYSQL_STMT *statement)
    {
        QList<DbValue> values;
        values.reserve(qsizetype(binds.size()));
        for (unsigned int i = 0; i < binds.size(); ++i) {
            if (nulls[i]) {
                values << std::nullopt;
                continue;
            }
            if (lengths[i] > binds[i].buffer_length) {
                QByteArray whole(qsizetype(lengths[i]), Qt::Uninitialized);
                MYSQL_BIND bind = binds[i];
                bind.buffer = whole.data();
                bind.buffer_length = lengths[i];
                mysql_stmt_fetch_column(statement, &bind, i, 0);
                values << QString::fromUtf8(whole);
                continue;
            }
            values << QString::fromUtf8(buffers[i].constData(), qsizetype(lengths[i]));
        }
        return values;
    }

    std::vector<MYSQL_BIND> binds;
    std::vector<unsigned long> lengths;
    std::vector<my_bool> nulls;
    std::vector<my_bool> errors;
    std::vector<QByteArray> buffers;
};

} // namespace

MariaDbSession::MariaDbSession(StatementWatch &watch)
    : m_watch(watch)
{ }

MariaDbSession::~MariaDbSession()
{
    close();
}

std::optional<QString> MariaDbSession::open(const ProjectDatabaseConnection &connection,
                                            const SocketLookup &socketFor,
                                            const std::stop_token &stop)
{
    close();
    if (const std::optional<QString> &unloadable = LibMariaDb::loadError())
        return *unloadable;
    MYSQL *handle = connectHandle(connection, std::nullopt, stop);
    std::optional<QString> socket;
    if (!isConnected(handle)) {
        const QString tcpError = errorOf(handle);
        const unsigned int code = mysql_errno(handle);
        mysql_close(handle);
        if (code == unknownDatabase)
            return u"The database '%1' does not exist yet on this server. A site's database is "
                   "made with \"Provision database\" in its pane."_s.arg(connection.database);
        // The reading login holds its rights in a database through that database's role, which
        // a session takes only once it has signed in.
        if (code == databaseDenied && !stop.stop_requested()) {
            if (openInRole(connection, std::nullopt, stop))
                return tcpError;
            return std::nullopt;
        }
        // Only a server that could not be reached at all is looked for on its socket; a refused
        // login came from the server at that port and stands.
        if ((code != connectionError && code != hostError) || !isLocalHost(connection.host)
            || !socketFor || stop.stop_requested())
            return tcpError;
        socket = socketFor(connection.port);
        if (!socket)
            return tcpError;
        handle = connectHandle(connection, socket, stop);
        if (!isConnected(handle)) {
            const bool denied = mysql_errno(handle) == databaseDenied;
            mysql_close(handle);
            if (denied && !openInRole(connection, socket, stop))
                return std::nullopt;
            return tcpError;
        }
    }
    m_handle = handle;
    m_databaseName = connection.database;
    m_userName = connection.username;
    m_canceller = std::make_shared<KillQuery>(connection, socket, mysql_thread_id(handle));
    return std::nullopt;
}

std::optional<QString> MariaDbSession::openInRole(const ProjectDatabaseConnection &connection,
                                                  const std::optional<QString> &socket,
                                                  const std::stop_token &stop)
{
    ProjectDatabaseConnection bare = connection;
    bare.database.clear();
    MYSQL *handle = connectHandle(bare, socket, stop);
    if (!isConnected(handle)) {
        const QString error = errorOf(handle);
        mysql_close(handle);
        return error;
    }
    m_handle = handle;
    m_databaseName = connection.database;
    m_userName = connection.username;
    m_canceller = std::make_shared<KillQuery>(bare, socket, mysql_thread_id(handle));
    const QStringList statements {
        u"SET ROLE "_s + quotedIdentifier(readingRole(connection.username, connection.database)),
        u"USE "_s + quotedIdentifier(connection.database)};
    for (const QString &statement : statements) {
        const ServerRows rows = run(statement, {false, false});
        if (rows.error) {
            close();
            return rows.error;
        }
    }
    return std::nullopt;
}

void MariaDbSession::close()
{
    if (m_handle)
        mysql_close(std::exchange(m_handle, nullptr));
    m_canceller.reset();
}

bool MariaDbSession::isAlive()
{
    return m_handle && mysql_ping(m_handle) == 0;
}

QString MariaDbSession::errorText() const
{
    return errorOf(m_handle);
}

QString MariaDbSession::quotedIdentifier(const QString &name)
{
    QString quoted = name;
    quoted.replace(u'`', u"``"_s);
    return u'`' + quoted + u'`';
}

void MariaDbSession::readResultSet(MYSQL_RES *result, ServerRows &rows, qsizetype &budget)
{
    const unsigned int width = mysql_num_fields(result);
    const MYSQL_FIELD *fields = mysql_fetch_fields(result);
    rows.hasResultSet = true;
    rows.columns.clear();
    rows.rows.clear();
    std::vector<bool> binary(width);
    for (unsigned int i = 0; i < width; ++i) {
        rows.columns << QString::fromUtf8(fields[i].name, qsizetype(fields[i].name_length));
        binary[i] = isBinary(fields[i]);
    }
    bool keeping = budget > 0;
    while (MYSQL_ROW row = mysql_fetch_row(result)) {
        if (!keeping)
            continue;
        const unsigned long *lengths = mysql_fetch_lengths(result);
        QList<DbValue> values;
        values.reserve(width);
        for (unsigned int i = 0; i < width; ++i) {
            if (!row[i]) {
                values << std::nullopt;
                continue;
            }
            const auto size = qsizetype(lengths[i]);
            budget -= size + 1;
            values << (binary[i] ? DbValues::fromBinary(row[i], size)
                                 : QString::fromUtf8(row[i], size));
        }
        rows.rows << std::move(values);
        if (budget <= 0) {
            // The rest is not wanted: the server stops sending, what it sent is read past.
            keeping = false;
            m_canceller->cancel();
        }
    }
    if (keeping && mysql_errno(m_handle) != 0)
        rows.error = errorText();
    mysql_free_result(result);
}

ServerRows MariaDbSession::run(const QString &sql, const RunOptions &options)
{
    ServerRows rows;
    if (!m_handle) {
        rows.error = u"Not connected."_s;
        return rows;
    }
    if (options.several)
        mysql_set_server_option(m_handle, MYSQL_OPTION_MULTI_STATEMENTS_ON);
    const QByteArray text = sql.toUtf8();
    if (options.stoppable)
        m_watch.statementStarted(m_canceller);
    qsizetype budget = options.byteBudget;
    if (mysql_real_query(m_handle, text.constData(), static_cast<unsigned long>(text.size()))
        != 0) {
        rows.error = errorText();
    } else {
        int next = 0;
        do {
            if (MYSQL_RES *result = mysql_use_result(m_handle)) {
                readResultSet(result, rows, budget);
            } else if (mysql_field_count(m_handle) != 0) {
                rows.error = errorText();
                break;
            }
            // After rows were cut, the stopped statement's error is not the user's.
            if (rows.error || budget <= 0)
                break;
            next = mysql_next_result(m_handle);
            if (next > 0)
                rows.error = errorText();
        } while (next == 0);
        // Results still pending (after an error, or after the rows were cut) are read past, so
        // that the connection takes the next query.
        while (mysql_more_results(m_handle) && mysql_next_result(m_handle) == 0) {
            if (MYSQL_RES *rest = mysql_use_result(m_handle))
                mysql_free_result(rest);
        }
    }
    if (options.stoppable)
        m_watch.statementEnded();
    if (options.several)
        mysql_set_server_option(m_handle, MYSQL_OPTION_MULTI_STATEMENTS_OFF);
    return rows;
}

ServerRows MariaDbSession::runWithParameters(const QString &sql, const QStringList &parameters)
{
    ServerRows rows;
    if (!m_handle) {
        rows.error = u"Not connected."_s;
        return rows;
    }
    MYSQL_STMT *statement = mysql_stmt_init(m_handle);
    const auto fail = [&] {
        rows.error = u"ERROR %1 (%2): %3"_s.arg(mysql_stmt_errno(statement))
                         .arg(QString::fromUtf8(mysql_stmt_sqlstate(statement)),
                              QString::fromUtf8(mysql_stmt_error(statement)));
        mysql_stmt_close(statement);
        return rows;
    };
    const QByteArray text = sql.toUtf8();
    if (mysql_stmt_prepare(statement, text.constData(), static_cast<unsigned long>(text.size()))
        != 0)
        return fail();
    std::vector<QByteArray> values;
    std::vector<unsigned long> valueLengths;
    std::vector<MYSQL_BIND> binds(size_t(parameters.size()));
    values.reserve(size_t(parameters.size()));
    valueLengths.reserve(size_t(parameters.size()));
    for (const QString &parameter : parameters) {
        values.push_back(parameter.toUtf8());
        valueLengths.push_back(static_cast<unsigned long>(values.back().size()));
    }
    for (size_t i = 0; i < binds.size(); ++i) {
        std::memset(&binds[i], 0, sizeof binds[i]);
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = values[i].data();
        binds[i].buffer_length = valueLengths[i];
        binds[i].length = &valueLengths[i];
    }
    if (!binds.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0)
        return fail();
    m_watch.statementStarted(m_canceller);
    const bool executed = mysql_stmt_execute(statement) == 0;
    m_watch.statementEnded();
    if (!executed)
        return fail();
    MYSQL_RES *metadata = mysql_stmt_result_metadata(statement);
    if (metadata) {
        const unsigned int width = mysql_num_fields(metadata);
        const MYSQL_FIELD *fields = mysql_fetch_fields(metadata);
        rows.hasResultSet = true;
        for (unsigned int i = 0; i < width; ++i)
            rows.columns << QString::fromUtf8(fields[i].name, qsizetype(fields[i].name_length));
        mysql_free_result(metadata);
        StringColumns columns(width);
        if (mysql_stmt_bind_result(statement, columns.binds.data()) != 0
            || mysql_stmt_store_result(statement) != 0)
            return fail();
        int fetched = 0;
        while ((fetched = mysql_stmt_fetch(statement)) == 0 || fetched == MYSQL_DATA_TRUNCATED)
            rows.rows << columns.row(statement);
        if (fetched == 1)
            return fail();
    }
    mysql_stmt_close(statement);
    return rows;
}

std::optional<ReadOnlyRefusal> MariaDbSession::beginReadOnly(const QString &statement)
{
    // The reading login's grants hold what it runs; a login's own rights need the look at
    // what the statement reaches.
    if (!isReading()) {
        if (std::optional<ReadOnlyRefusal> refusal = reachedCode(statement))
            return refusal;
        // The session's default too: a statement that commits implicitly (DDL) leaves the
        // transaction, but the next one it starts is read-only again.
        const ServerRows set = run(u"SET SESSION TRANSACTION READ ONLY"_s, {false, false});
        if (set.error)
            return ReadOnlyRefusal {*set.error, false};
    }
    const ServerRows begun = run(u"START TRANSACTION READ ONLY"_s, {false, false});
    if (begun.error)
        return ReadOnlyRefusal {*begun.error, false};
    return std::nullopt;
}

void MariaDbSession::endReadOnly()
{
    run(u"ROLLBACK"_s, {false, false});
    if (!isReading())
        run(u"SET SESSION TRANSACTION READ WRITE"_s, {false, false});
    // User locks belong to the session, not the transaction: one taken by a function that a
    // view calls would outlive the rollback.
    run(u"SELECT RELEASE_ALL_LOCKS()"_s, {false, false});
}

std::optional<ReadOnlyRefusal> MariaDbSession::refusedRights(const ServerRows &failed)
{
    // The server's refusals of a table's, a column's, a routine's or a database's rights.
    static const QStringList deniedCodes {u"ERROR 1142 "_s, u"ERROR 1143 "_s, u"ERROR 1370 "_s,
                                          u"ERROR 1044 "_s};
    const QString error = failed.error.value_or(QString());
    if (!isReading()
        || std::none_of(deniedCodes.cbegin(), deniedCodes.cend(),
                        [&error](const QString &code) { return error.startsWith(code); }))
        return std::nullopt;
    return ReadOnlyRefusal {
        u"The browser's reading login may not run this (%1): it reads only the base tables of "
        "this database that %2 may read, never a view (which runs with its definer's rights), a "
        "stored function, a FEDERATED table or another database. Confirm to run the query with "
        "this login's own rights."_s.arg(error, standsInFor()),
        true};
}

void MariaDbSession::finishChange(bool succeeded)
{
    run(succeeded ? u"COMMIT"_s : u"ROLLBACK"_s, {false, false});
}
