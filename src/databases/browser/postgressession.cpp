// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/postgressession.h"

#include "databases/browser/sqllexer.h"
#include "databases/libpqondemand.h"

#include <libpq-fe.h>

#include <QRandomGenerator>

#include <vector>

#include <poll.h>

using namespace Qt::StringLiterals;

namespace {

constexpr Oid byteaType = 17;

class CancelRequest final : public ServerCanceller
{
public:
    explicit CancelRequest(PGcancel *cancel)
        : m_cancel(cancel)
    { }
    ~CancelRequest() override { PQfreeCancel(m_cancel); }

    void cancel() override
    {
        // Only reads the object: safe beside another cancel and beside the connection's use.
        char error[256];
        if (m_cancel)
            PQcancel(m_cancel, error, int(sizeof error));
    }

private:
    PGcancel *const m_cancel;
};

QString trimmedMessage(const char *message)
{
    return QString::fromUtf8(message).trimmed();
}

void ignoreNotice(void *, const char *) { }

// What a read-only transaction leaves behind is ended: advisory locks taken at session level,
// cursors declared WITH HOLD, listeners and the session's temporary objects outlive it.
const QStringList closingStatements {u"ROLLBACK"_s,
                                     u"SELECT pg_catalog.pg_advisory_unlock_all()"_s,
                                     u"CLOSE ALL"_s,
                                     u"UNLISTEN *"_s,
                                     u"DISCARD TEMP"_s,
                                     u"DISCARD SEQUENCES"_s};

// The statement's first word, upper case.
QString firstWord(const QString &statement)
{
    const QList<SqlLexer::Token> tokens
        = SqlLexer::lex(statement, SqlLexer::dialects(DatabaseEngineType::postgresql).constFirst())
              .tokens;
    if (tokens.isEmpty() || tokens.constFirst().kind != SqlLexer::Token::Kind::word)
        return {};
    return tokens.constFirst().text.toUpper();
}

ServerRows failedRows(const QString &error)
{
    ServerRows rows;
    rows.error = error;
    return rows;
}

DbValue cell(const PGresult *result, int row, int column, bool binary)
{
    if (PQgetisnull(result, row, column))
        return std::nullopt;
    const char *value = PQgetvalue(result, row, column);
    const int length = PQgetlength(result, row, column);
    if (!binary)
        return QString::fromUtf8(value, length);
    // bytea arrives as escaped text.
    size_t size = 0;
    unsigned char *bytes = PQunescapeBytea(reinterpret_cast<const unsigned char *>(value), &size);
    if (!bytes)
        return QString::fromUtf8(value, length);
    QString text = DbValues::fromBinary(reinterpret_cast<const char *>(bytes), qsizetype(size));
    PQfreemem(bytes);
    return text;
}

} // namespace

PostgresSession::PostgresSession(StatementWatch &watch)
    : m_watch(watch)
{ }

PostgresSession::~PostgresSession()
{
    close();
}

std::optional<QString> PostgresSession::open(const ProjectDatabaseConnection &connection,
                                             const SocketLookup &, const std::stop_token &stop)
{
    close();
    if (const std::optional<QString> &unloadable = LibPq::loadError())
        return *unloadable;
    const QByteArray host = connection.host.toUtf8();
    const QByteArray port = QByteArray::number(connection.port);
    const QByteArray user = connection.username.toUtf8();
    const QByteArray password = connection.password.toUtf8();
    const QByteArray database = connection.database.toUtf8();
    // Keepalives notice a server that vanished while a statement runs: libpq has no read
    // time-out of its own.
    const char *keywords[] = {"host",
                              "port",
                              "user",
                              "password",
                              "dbname",
                              "client_encoding",
                              "keepalives_idle",
                              "keepalives_interval",
                              "keepalives_count",
                              nullptr};
    const char *values[] = {host.constData(),
                            port.constData(),
                            user.constData(),
                            password.constData(),
                            database.constData(),
                            "UTF8",
                            "30",
                            "10",
                            "3",
                            nullptr};
    // The database name is a name, never a connection string (expand_dbname 0). Connecting step
    // by step lets a stop end it.
    PGconn *handle = PQconnectStartParams(keywords, values, 0);
    const auto deadline = std::chrono::steady_clock::now() + connectLimit;
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (handle && PQstatus(handle) != CONNECTION_BAD && polling != PGRES_POLLING_OK
           && polling != PGRES_POLLING_FAILED) {
        const bool reading = polling == PGRES_POLLING_READING;
        if (!waitForSocket(PQsocket(handle), reading ? POLLIN : POLLOUT, deadline, stop)) {
            PQfinish(handle);
            return stop.stop_requested() ? u"Connecting was stopped."_s
                                         : u"Connecting to the server timed out."_s;
        }
        polling = PQconnectPoll(handle);
    }
    if (!handle || PQstatus(handle) != CONNECTION_OK) {
        const QString error = handle ? trimmedMessage(PQerrorMessage(handle)) : QString();
        PQfinish(handle);
        return error;
    }
    PQsetNoticeProcessor(handle, &ignoreNotice, nullptr);
    m_connection = handle;
    m_databaseName = connection.database;
    m_canceller = std::make_shared<CancelRequest>(PQgetCancel(handle));
    return std::nullopt;
}

void PostgresSession::close()
{
    if (m_connection)
        PQfinish(std::exchange(m_connection, nullptr));
    m_canceller.reset();
    m_guardName.clear();
}

bool PostgresSession::isAlive()
{
    if (!m_connection || PQstatus(m_connection) != CONNECTION_OK)
        return false;
    PGresult *result = PQexec(m_connection, "");
    const bool alive = PQresultStatus(result) == PGRES_EMPTY_QUERY;
    PQclear(result);
    return alive;
}

QString PostgresSession::quotedIdentifier(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    char *quoted = PQescapeIdentifier(m_connection, utf8.constData(), size_t(utf8.size()));
    if (!quoted)
        return {};
    QString text = QString::fromUtf8(quoted);
    PQfreemem(quoted);
    return text;
}

void PostgresSession::readRows(const PGresult *result, ServerRows &rows, bool &newSet,
                               qsizetype &budget)
{
    const int width = PQnfields(result);
    if (newSet) {
        newSet = false;
        rows.hasResultSet = true;
        rows.columns.clear();
        rows.rows.clear();
        for (int i = 0; i < width; ++i)
            rows.columns << QString::fromUtf8(PQfname(result, i));
    }
    std::vector<bool> binary(static_cast<size_t>(width));
    for (int i = 0; i < width; ++i)
        binary[size_t(i)] = PQftype(result, i) == byteaType;
    const int count = PQntuples(result);
    for (int row = 0; row < count && budget > 0; ++row) {
        QList<DbValue> values;
        values.reserve(width);
        for (int column = 0; column < width; ++column) {
            budget -= PQgetlength(result, row, column) + 1;
            values << cell(result, row, column, binary[size_t(column)]);
        }
        rows.rows << std::move(values);
    }
}

ServerRows PostgresSession::collect(qsizetype budget)
{
    ServerRows rows;
    bool newSet = true;
    bool cut = false;
    while (PGresult *result = PQgetResult(m_connection)) {
        switch (PQresultStatus(result)) {
        case PGRES_SINGLE_TUPLE:
        case PGRES_TUPLES_OK:
            if (!cut)
                readRows(result, rows, newSet, budget);
            // The zero-row result after the single rows closes the set.
            if (PQresultStatus(result) == PGRES_TUPLES_OK)
                newSet = true;
            if (!cut && budget <= 0) {
                // The rest is not wanted: the server stops, what it sent is read past.
                cut = true;
                m_canceller->cancel();
            }
            break;
        case PGRES_COMMAND_OK:
        case PGRES_EMPTY_QUERY:
            newSet = true;
            break;
        case PGRES_COPY_OUT: {
            char *buffer = nullptr;
            while (PQgetCopyData(m_connection, &buffer, 0) > 0)
                PQfreemem(buffer);
            break;
        }
        case PGRES_PIPELINE_ABORTED:
            if (!cut && !rows.error)
                rows.error = u"Not run: a statement before it failed."_s;
            break;
        case PGRES_COPY_IN:
            PQputCopyEnd(m_connection, "The database browser sends no COPY data.");
            break;
        default:
            if (!cut && !rows.error) {
                rows.error = trimmedMessage(PQresultErrorMessage(result));
                if (const char *state = PQresultErrorField(result, PG_DIAG_SQLSTATE))
                    rows.errorState = QString::fromLatin1(state);
                if (const char *primary = PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY))
                    rows.errorMessage = QString::fromUtf8(primary);
                if (const char *position = PQresultErrorField(result, PG_DIAG_STATEMENT_POSITION))
                    rows.errorPosition = QByteArray(position).toLongLong();
            }
            break;
        }
        PQclear(result);
    }
    return rows;
}

ServerRows PostgresSession::run(const QString &sql, const RunOptions &options)
{
    if (!m_connection)
        return failedRows(u"Not connected."_s);
    const QByteArray text = sql.toUtf8();
    // The simple protocol runs every statement of the text; the extended one refuses a text of
    // more than one.
    const int sent = options.several ? PQsendQuery(m_connection, text.constData())
                                     : PQsendQueryParams(m_connection, text.constData(), 0, nullptr,
                                                         nullptr, nullptr, nullptr, 0);
    if (!sent)
        return failedRows(trimmedMessage(PQerrorMessage(m_connection)));
    PQsetSingleRowMode(m_connection);
    if (options.stoppable)
        m_watch.statementStarted(m_canceller);
    ServerRows rows = collect(options.byteBudget);
    if (options.stoppable)
        m_watch.statementEnded();
    return rows;
}

ServerRows PostgresSession::runWithParameters(const QString &sql, const QStringList &parameters)
{
    if (!m_connection)
        return failedRows(u"Not connected."_s);
    std::vector<QByteArray> utf8;
    std::vector<const char *> values;
    utf8.reserve(size_t(parameters.size()));
    for (const QString &parameter : parameters) {
        utf8.push_back(parameter.toUtf8());
        values.push_back(utf8.back().constData());
    }
    const QByteArray text = sql.toUtf8();
    if (!PQsendQueryParams(m_connection, text.constData(), int(values.size()), nullptr,
                           values.data(), nullptr, nullptr, 0))
        return failedRows(trimmedMessage(PQerrorMessage(m_connection)));
    m_watch.statementStarted(m_canceller);
    ServerRows rows = collect(std::numeric_limits<qsizetype>::max());
    m_watch.statementEnded();
    return rows;
}

std::optional<ReadOnlyRefusal> PostgresSession::beginReadOnly(const QString &statement)
{
    // One round trip: the transaction, and the look for what no role confines, in one snapshot
    // with the statement. SHOW reads a setting and calls nothing.
    const bool show = firstWord(statement) == u"SHOW";
    const QString begin = u"BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ"_s;
    const ServerRows begun = run(show ? begin : begin + u"; "_s + uncontainedCodeQuery(),
                                 {true, false});
    std::optional<ReadOnlyRefusal> refusal = begun.error
        ? ReadOnlyRefusal {*begun.error, false}
        : (show ? std::nullopt : uncontainedCode(begun));
    if (refusal)
        run(u"ROLLBACK"_s, {false, false});
    return refusal;
}

void PostgresSession::endReadOnly()
{
    run(closingStatements.join(u"; "_s), {true, false});
}

bool PostgresSession::tookSync()
{
    PGresult *result = PQgetResult(m_connection);
    const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
    PQclear(result);
    if (!synced)
        close();
    return synced;
}

ServerRows PostgresSession::runReadOnly(const QString &statement, qsizetype byteBudget,
                                        std::optional<ReadOnlyRefusal> &refusal)
{
    refusal.reset();
    const QString first = firstWord(statement);
    // COPY's rows come outside a pipeline's results: it goes the long way.
    const bool show = first == u"SHOW";
    if (m_connection && !show && m_guardName.isEmpty()) {
        const QByteArray name = "calvora_check_"
            + QByteArray::number(QRandomGenerator::system()->generate64(), 16);
        PGresult *prepared
            = PQprepare(m_connection, name.constData(), uncontainedCodeGuard().toUtf8().constData(),
                        0, nullptr);
        if (PQresultStatus(prepared) == PGRES_COMMAND_OK)
            m_guardName = name;
        PQclear(prepared);
    }
    if (!m_connection || first == u"COPY" || (!show && m_guardName.isEmpty())
        || !PQenterPipelineMode(m_connection))
        return ServerSession::runReadOnly(statement, byteBudget, refusal);
    // One round trip, sent at once: the transaction, the look for what no role confines (which
    // fails when it finds anything, so that the server skips the statement after it), the
    // statement; then, past a synchronisation point that the server reaches whatever failed
    // before it, the roll-back and the closing.
    const QByteArray text = statement.toUtf8();
    bool sent = PQsendQueryParams(m_connection, "BEGIN READ ONLY ISOLATION LEVEL REPEATABLE READ",
                                  0, nullptr, nullptr, nullptr, nullptr, 0);
    if (!show)
        sent = sent
            && PQsendQueryPrepared(m_connection, m_guardName.constData(), 0, nullptr, nullptr,
                                   nullptr, 0);
    // The server holds its answers until it is asked for them: those before the statement come
    // as soon as they are made, so that the statement can be stopped while it runs.
    sent = sent && PQsendFlushRequest(m_connection)
        && PQsendQueryParams(m_connection, text.constData(), 0, nullptr, nullptr, nullptr,
                             nullptr, 0);
    sent = sent && PQpipelineSync(m_connection);
    for (const QString &closing : closingStatements)
        sent = sent && PQsendQueryParams(m_connection, closing.toUtf8().constData(), 0, nullptr,
                                         nullptr, nullptr, nullptr, 0);
    sent = sent && PQpipelineSync(m_connection);
    if (!sent) {
        // Whatever reached the server ends with the connection, its transaction too.
        const QString error = trimmedMessage(PQerrorMessage(m_connection));
        close();
        return failedRows(error);
    }
    constexpr qsizetype unbounded = std::numeric_limits<qsizetype>::max();
    const ServerRows begun = collect(unbounded);
    const ServerRows guard = show ? ServerRows {} : collect(unbounded);
    PQsetSingleRowMode(m_connection);
    m_watch.statementStarted(m_canceller);
    ServerRows rows = collect(byteBudget);
    m_watch.statementEnded();
    if (!tookSync())
        return failedRows(u"The server's answers were out of order; the connection was closed."_s);
    // A cancel meant for the statement may reach the server only as it closes: what did not
    // close is closed again, on its own.
    bool closed = true;
    for (qsizetype i = 0; i < closingStatements.size(); ++i)
        closed = !collect(unbounded).error && closed;
    if (!tookSync())
        return failedRows(u"The server's answers were out of order; the connection was closed."_s);
    if (!PQexitPipelineMode(m_connection)) {
        const QString error = trimmedMessage(PQerrorMessage(m_connection));
        close();
        return failedRows(error);
    }
    if (!closed)
        endReadOnly();
    if (begun.error) {
        refusal = ReadOnlyRefusal {*begun.error, false};
        return {};
    }
    if (guard.error) {
        // Found: the long way reads what, for the user's confirmation. Gone (a DEALLOCATE): the
        // long way now, prepared again next time.
        if (guard.errorState == u"26000")
            m_guardName.clear();
        if (guard.errorState == u"22P02" || guard.errorState == u"26000")
            return ServerSession::runReadOnly(statement, byteBudget, refusal);
        refusal = ReadOnlyRefusal {*guard.error, false};
        return {};
    }
    return rows;
}

void PostgresSession::finishChange(bool succeeded)
{
    const PGTransactionStatusType status = PQtransactionStatus(m_connection);
    if (status == PQTRANS_INTRANS && succeeded)
        run(u"COMMIT"_s, {false, false});
    else if (status != PQTRANS_IDLE && status != PQTRANS_UNKNOWN)
        run(u"ROLLBACK"_s, {false, false});
}
