// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL client library's calls that this program makes, each handing over to the library
// itself. Linked directly, the library and the ones it needs (Kerberos, LDAP, TLS) were mapped and
// relocated at every start, before the first window, for a server that most starts never reach.
// The declarations come from the library's own header, so that a call made here differs from the
// library's in nothing.
#include "databases/libpqondemand.h"

#include "platform/ondemandlibrary.h"

#include <libpq-fe.h>

namespace {

// Calls written against the PostgreSQL header land on the functions here, which carry the
// library's own names and pass their arguments on unchanged. One shared OnDemandLibrary, built the
// first time it is asked for, holds the library's file name and the names to be found in it. On
// its first call a forwarding function fetches its address from that object and keeps it in a
// local static, so later calls go straight through the pointer. The forwarding functions test
// nothing themselves, which is why postgresRefusal() asks LibPq::loadError() before its first
// call.
OnDemandLibrary &libpq()
{
    // Each name here has a forwarding function below that looks it up by the same spelling. The
    // two are matched only as strings, so the compiler does not notice a name added, dropped or
    // misspelt on one side.
    static OnDemandLibrary library("libpq.so.5", "The PostgreSQL client library",
                                   {"PQcancel",
                                    "PQclear",
                                    "PQconnectPoll",
                                    "PQconnectStartParams",
                                    "PQconnectdbParams",
                                    "PQenterPipelineMode",
                                    "PQencryptPasswordConn",
                                    "PQerrorMessage",
                                    "PQescapeIdentifier",
                                    "PQexec",
                                    "PQexitPipelineMode",
                                    "PQfinish",
                                    "PQfname",
                                    "PQfreeCancel",
                                    "PQfreemem",
                                    "PQftype",
                                    "PQgetCancel",
                                    "PQgetCopyData",
                                    "PQgetResult",
                                    "PQgetisnull",
                                    "PQgetlength",
                                    "PQgetvalue",
                                    "PQnfields",
                                    "PQntuples",
                                    "PQpipelineSync",
                                    "PQping",
                                    "PQprepare",
                                    "PQputCopyEnd",
                                    "PQresultErrorField",
                                    "PQresultErrorMessage",
                                    "PQresultStatus",
                                    "PQsendQuery",
                                    "PQsendFlushRequest",
                                    "PQsendQueryParams",
                                    "PQsendQueryPrepared",
                                    "PQsetNoticeProcessor",
                                    "PQsetSingleRowMode",
                                    "PQsocket",
                                    "PQstatus",
                                    "PQtransactionStatus",
                                    "PQunescapeBytea"});
    return library;
}

} // namespace

// An empty optional means no error, and postgresRefusal() returns a filled one as its refusal
// text. Asking builds the shared object if nothing has used it yet.
const std::optional<QString> &LibPq::loadError()
{
    return libpq().loadError();
}

extern "C" {

// A non-zero result says only that the cancel request went out, not that the query stopped. On
// failure the library writes the reason into errbuf, within errbufsize.
int PQcancel(PGcancel *cancel, char *errbuf, int errbufsize)
{
    // decltype takes the pointer type from the header's declaration, so it cannot drift from the
    // signature. Initialising a local static is thread-safe: of two threads arriving together, one
    // looks the address up and the other waits.
    static const auto real = libpq().function<decltype(&PQcancel)>("PQcancel");
    // The call goes through the pointer because PQcancel by name would be this function calling
    // itself.
    return real(cancel, errbuf, errbufsize);
}

// Strings got from the result, such as those of PQgetvalue and PQfname, die with it and must be
// copied first.
void PQclear(PGresult *res)
{
    static const auto real = libpq().function<decltype(&PQclear)>("PQclear");
    real(res);
}

// Drives a connection begun by PQconnectStartParams: the caller waits until the socket is ready in
// the direction the last status named, then calls again, until the status is OK or FAILED. The
// socket may change between calls, so PQsocket is asked anew each time.
PostgresPollingStatusType PQconnectPoll(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQconnectPoll)>("PQconnectPoll");
    return real(conn);
}

// Returns before the connection is made. Any non-null result, even a failed one, has to go to
// PQfinish.
PGconn *PQconnectStartParams(const char *const *keywords, const char *const *values,
                             int expand_dbname)
{
    static const auto real
        = libpq().function<decltype(&PQconnectStartParams)>("PQconnectStartParams");
    return real(keywords, values, expand_dbname);
}

// Blocks until the connection is made or has failed. Both arrays are read in step up to the first
// null keyword.
PGconn *PQconnectdbParams(const char *const *keywords, const char *const *values, int expand_dbname)
{
    static const auto real = libpq().function<decltype(&PQconnectdbParams)>("PQconnectdbParams");
    return real(keywords, values, expand_dbname);
}

// The hash comes back in memory that PQfreemem must release. A null algorithm makes the library
// ask the server which one it uses, so the connection has to be idle then.
char *PQencryptPasswordConn(PGconn *conn, const char *passwd, const char *user,
                            const char *algorithm)
{
    static const auto real
        = libpq().function<decltype(&PQencryptPasswordConn)>("PQencryptPasswordConn");
    return real(conn, passwd, user, algorithm);
}

// The text belongs to the connection and is overwritten by later calls on it, so it is copied
// before the next one.
char *PQerrorMessage(const PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQerrorMessage)>("PQerrorMessage");
    return real(conn);
}

// Adds the surrounding double quotes itself, and returns null on failure. The result is released
// with PQfreemem.
char *PQescapeIdentifier(PGconn *conn, const char *str, size_t len)
{
    static const auto real = libpq().function<decltype(&PQescapeIdentifier)>("PQescapeIdentifier");
    return real(conn, str, len);
}

PGresult *PQexec(PGconn *conn, const char *query)
{
    static const auto real = libpq().function<decltype(&PQexec)>("PQexec");
    return real(conn, query);
}

// Needed for failed connections too, and the pointer must not be used afterwards.
// postgresRefusal() hands this function to its smart pointer as the deleter.
void PQfinish(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQfinish)>("PQfinish");
    return real(conn);
}

char *PQfname(const PGresult *res, int field_num)
{
    static const auto real = libpq().function<decltype(&PQfname)>("PQfname");
    return real(res, field_num);
}

void PQfreeCancel(PGcancel *cancel)
{
    static const auto real = libpq().function<decltype(&PQfreeCancel)>("PQfreeCancel");
    real(cancel);
}

// Releases what the library allocated for the caller, as in PQescapeIdentifier and PQgetCopyData;
// results and connections have their own calls.
void PQfreemem(void *ptr)
{
    static const auto real = libpq().function<decltype(&PQfreemem)>("PQfreemem");
    real(ptr);
}

Oid PQftype(const PGresult *res, int field_num)
{
    static const auto real = libpq().function<decltype(&PQftype)>("PQftype");
    return real(res, field_num);
}

PGcancel *PQgetCancel(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQgetCancel)>("PQgetCancel");
    return real(conn);
}

// A positive result is the length of the row placed in buffer, which the caller frees. With async
// set, 0 means no row is ready yet; -1 means the copy is over and -2 an error.
int PQgetCopyData(PGconn *conn, char **buffer, int async)
{
    static const auto real = libpq().function<decltype(&PQgetCopyData)>("PQgetCopyData");
    return real(conn, buffer, async);
}

// Called repeatedly until it returns null, since a connection takes no new command outside
// pipeline mode before that.
PGresult *PQgetResult(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQgetResult)>("PQgetResult");
    return real(conn);
}

// Tells an SQL null from an empty string, as PQgetvalue gives an empty string for both.
int PQgetisnull(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = libpq().function<decltype(&PQgetisnull)>("PQgetisnull");
    return real(res, tup_num, field_num);
}

// Needed for binary values, which may hold zero bytes that would cut a string length short.
int PQgetlength(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = libpq().function<decltype(&PQgetlength)>("PQgetlength");
    return real(res, tup_num, field_num);
}

char *PQgetvalue(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = libpq().function<decltype(&PQgetvalue)>("PQgetvalue");
    return real(res, tup_num, field_num);
}

int PQnfields(const PGresult *res)
{
    static const auto real = libpq().function<decltype(&PQnfields)>("PQnfields");
    return real(res);
}

int PQntuples(const PGresult *res)
{
    static const auto real = libpq().function<decltype(&PQntuples)>("PQntuples");
    return real(res);
}

PGPing PQping(const char *conninfo)
{
    static const auto real = libpq().function<decltype(&PQping)>("PQping");
    return real(conninfo);
}

// A non-null errormsg makes the server fail the copy with that text; null ends it normally.
int PQputCopyEnd(PGconn *conn, const char *errormsg)
{
    static const auto real = libpq().function<decltype(&PQputCopyEnd)>("PQputCopyEnd");
    return real(conn, errormsg);
}

char *PQresultErrorField(const PGresult *res, int fieldcode)
{
    static const auto real = libpq().function<decltype(&PQresultErrorField)>("PQresultErrorField");
    return real(res, fieldcode);
}

char *PQresultErrorMessage(const PGresult *res)
{
    static const auto real
        = libpq().function<decltype(&PQresultErrorMessage)>("PQresultErrorMessage");
    return real(res);
}

ExecStatusType PQresultStatus(const PGresult *res)
{
    static const auto real = libpq().function<decltype(&PQresultStatus)>("PQresultStatus");
    return real(res);
}

int PQenterPipelineMode(PGconn *conn)
{
    static const auto real
        = libpq().function<decltype(&PQenterPipelineMode)>("PQenterPipelineMode");
    return real(conn);
}

// Fails while results are still waiting to be read, so the pipeline is drained first.
int PQexitPipelineMode(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQexitPipelineMode)>("PQexitPipelineMode");
    return real(conn);
}

int PQpipelineSync(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQpipelineSync)>("PQpipelineSync");
    return real(conn);
}

int PQsendQuery(PGconn *conn, const char *query)
{
    static const auto real = libpq().function<decltype(&PQsendQuery)>("PQsendQuery");
    return real(conn, query);
}

// Waits for the server, and the returned result must be checked and cleared even though it holds
// no rows.
PGresult *PQprepare(PGconn *conn, const char *stmtName, const char *query, int nParams,
                    const Oid *paramTypes)
{
    static const auto real = libpq().function<decltype(&PQprepare)>("PQprepare");
    return real(conn, stmtName, query, nParams, paramTypes);
}

// The three parameter arrays run side by side, nParams long. Lengths count only for binary
// parameters, and a null value pointer sends an SQL null.
int PQsendQueryPrepared(PGconn *conn, const char *stmtName, int nParams,
                        const char *const *paramValues, const int *paramLengths,
                        const int *paramFormats, int resultFormat)
{
    static const auto real
        = libpq().function<decltype(&PQsendQueryPrepared)>("PQsendQueryPrepared");
    return real(conn, stmtName, nParams, paramValues, paramLengths, paramFormats, resultFormat);
}

// Asks the server to send the results it has so far without marking a sync point, unlike
// PQpipelineSync.
int PQsendFlushRequest(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQsendFlushRequest)>("PQsendFlushRequest");
    return real(conn);
}

int PQsendQueryParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes,
                      const char *const *paramValues, const int *paramLengths,
                      const int *paramFormats, int resultFormat)
{
    static const auto real = libpq().function<decltype(&PQsendQueryParams)>("PQsendQueryParams");
    return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats,
                resultFormat);
}

// Returns the processor that was set before. The library keeps arg and passes it to each later
// notice, so what it points to must live as long as it may be called.
PQnoticeProcessor PQsetNoticeProcessor(PGconn *conn, PQnoticeProcessor proc, void *arg)
{
    static const auto real
        = libpq().function<decltype(&PQsetNoticeProcessor)>("PQsetNoticeProcessor");
    return real(conn, proc, arg);
}

// Takes effect only right after a query is sent, before its first PQgetResult.
int PQsetSingleRowMode(PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQsetSingleRowMode)>("PQsetSingleRowMode");
    return real(conn);
}

int PQsocket(const PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQsocket)>("PQsocket");
    return real(conn);
}

ConnStatusType PQstatus(const PGconn *conn)
{
    static const auto real = libpq().function<decltype(&PQstatus)>("PQstatus");
    return real(conn);
}

PGTransactionStatusType PQtransactionStatus(const PGconn *conn)
{
    static const auto real
        = libpq().function<decltype(&PQtransactionStatus)>("PQtransactionStatus");
    return real(conn);
}

// Null means failure; otherwise the length goes to retbuflen, as the bytes may contain zeros, and
// PQfreemem releases them.
unsigned char *PQunescapeBytea(const unsigned char *strtext, size_t *retbuflen)
{
    static const auto real = libpq().function<decltype(&PQunescapeBytea)>("PQunescapeBytea");
    return real(strtext, retbuflen);
}

} // extern "C"
