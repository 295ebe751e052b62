// SPDX-License-Identifier: GPL-3.0-or-later
// The PostgreSQL client library's calls that this program makes, each handing over to the library
// itself, which is loaded the first time one is made. Linked directly, the library and the ones
// it needs (Kerberos, LDAP, TLS) were mapped and relocated at every start, before the first
// window, for a server that most starts never reach. The declarations come from the library's
// own header, so that a call made here differs from the library's in nothing.
#include <libpq-fe.h>

#include <QtGlobal>

#include <dlfcn.h>

namespace {

void *library()
{
    static void *const handle = [] {
        void *loaded = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!loaded)
            qFatal("The PostgreSQL client library cannot be loaded: %s", ::dlerror());
        return loaded;
    }();
    return handle;
}

template<typename Function>
Function resolve(const char *name)
{
    void *found = ::dlsym(library(), name);
    if (!found)
        qFatal("The PostgreSQL client library has no %s", name);
    return reinterpret_cast<Function>(found);
}

} // namespace

extern "C" {

ConnStatusType PQstatus(const PGconn *conn)
{
    static const auto real = resolve<decltype(&PQstatus)>("PQstatus");
    return real(conn);
}

ExecStatusType PQresultStatus(const PGresult *res)
{
    static const auto real = resolve<decltype(&PQresultStatus)>("PQresultStatus");
    return real(res);
}

void PQfreemem(void *ptr)
{
    static const auto real = resolve<decltype(&PQfreemem)>("PQfreemem");
    real(ptr);
}

void PQfinish(PGconn *conn)
{
    static const auto real = resolve<decltype(&PQfinish)>("PQfinish");
    real(conn);
}

char *PQerrorMessage(const PGconn *conn)
{
    static const auto real = resolve<decltype(&PQerrorMessage)>("PQerrorMessage");
    return real(conn);
}

int PQsendQueryParams(PGconn *conn, const char *command, int nParams, const Oid *paramTypes, const char *const *paramValues, const int *paramLengths, const int *paramFormats, int resultFormat)
{
    static const auto real = resolve<decltype(&PQsendQueryParams)>("PQsendQueryParams");
    return real(conn, command, nParams, paramTypes, paramValues, paramLengths, paramFormats, resultFormat);
}

int PQgetlength(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = resolve<decltype(&PQgetlength)>("PQgetlength");
    return real(res, tup_num, field_num);
}

void PQclear(PGresult *res)
{
    static const auto real = resolve<decltype(&PQclear)>("PQclear");
    real(res);
}

unsigned char *PQunescapeBytea(const unsigned char *strtext, size_t *retbuflen)
{
    static const auto real = resolve<decltype(&PQunescapeBytea)>("PQunescapeBytea");
    return real(strtext, retbuflen);
}

PGTransactionStatusType PQtransactionStatus(const PGconn *conn)
{
    static const auto real = resolve<decltype(&PQtransactionStatus)>("PQtransactionStatus");
    return real(conn);
}

int PQsocket(const PGconn *conn)
{
    static const auto real = resolve<decltype(&PQsocket)>("PQsocket");
    return real(conn);
}

int PQsetSingleRowMode(PGconn *conn)
{
    static const auto real = resolve<decltype(&PQsetSingleRowMode)>("PQsetSingleRowMode");
    return real(conn);
}

PQnoticeProcessor PQsetNoticeProcessor(PGconn *conn, PQnoticeProcessor proc, void *arg)
{
    static const auto real = resolve<decltype(&PQsetNoticeProcessor)>("PQsetNoticeProcessor");
    return real(conn, proc, arg);
}

int PQsendQuery(PGconn *conn, const char *query)
{
    static const auto real = resolve<decltype(&PQsendQuery)>("PQsendQuery");
    return real(conn, query);
}

char *PQresultErrorMessage(const PGresult *res)
{
    static const auto real = resolve<decltype(&PQresultErrorMessage)>("PQresultErrorMessage");
    return real(res);
}

int PQputCopyEnd(PGconn *conn, const char *errormsg)
{
    static const auto real = resolve<decltype(&PQputCopyEnd)>("PQputCopyEnd");
    return real(conn, errormsg);
}

PGPing PQping(const char *conninfo)
{
    static const auto real = resolve<decltype(&PQping)>("PQping");
    return real(conninfo);
}

int PQntuples(const PGresult *res)
{
    static const auto real = resolve<decltype(&PQntuples)>("PQntuples");
    return real(res);
}

int PQnfields(const PGresult *res)
{
    static const auto real = resolve<decltype(&PQnfields)>("PQnfields");
    return real(res);
}

char *PQgetvalue(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = resolve<decltype(&PQgetvalue)>("PQgetvalue");
    return real(res, tup_num, field_num);
}

int PQgetisnull(const PGresult *res, int tup_num, int field_num)
{
    static const auto real = resolve<decltype(&PQgetisnull)>("PQgetisnull");
    return real(res, tup_num, field_num);
}

PGresult *PQgetResult(PGconn *conn)
{
    static const auto real = resolve<decltype(&PQgetResult)>("PQgetResult");
    return real(conn);
}

int PQgetCopyData(PGconn *conn, char **buffer, int async)
{
    static const auto real = resolve<decltype(&PQgetCopyData)>("PQgetCopyData");
    return real(conn, buffer, async);
}

PGcancel *PQgetCancel(PGconn *conn)
{
    static const auto real = resolve<decltype(&PQgetCancel)>("PQgetCancel");
    return real(conn);
}

Oid PQftype(const PGresult *res, int field_num)
{
    static const auto real = resolve<decltype(&PQftype)>("PQftype");
    return real(res, field_num);
}

void PQfreeCancel(PGcancel *cancel)
{
    static const auto real = resolve<decltype(&PQfreeCancel)>("PQfreeCancel");
    real(cancel);
}

char *PQfname(const PGresult *res, int field_num)
{
    static const auto real = resolve<decltype(&PQfname)>("PQfname");
    return real(res, field_num);
}

PGresult *PQexec(PGconn *conn, const char *query)
{
    static const auto real = resolve<decltype(&PQexec)>("PQexec");
    return real(conn, query);
}

char *PQescapeIdentifier(PGconn *conn, const char *str, size_t len)
{
    static const auto real = resolve<decltype(&PQescapeIdentifier)>("PQescapeIdentifier");
    return real(conn, str, len);
}

PGconn *PQconnectStartParams(const char *const *keywords, const char *const *values, int expand_dbname)
{
    static const auto real = resolve<decltype(&PQconnectStartParams)>("PQconnectStartParams");
    return real(keywords, values, expand_dbname);
}

PostgresPollingStatusType PQconnectPoll(PGconn *conn)
{
    static const auto real = resolve<decltype(&PQconnectPoll)>("PQconnectPoll");
    return real(conn);
}

int PQcancel(PGcancel *cancel, char *errbuf, int errbufsize)
{
    static const auto real = resolve<decltype(&PQcancel)>("PQcancel");
    return real(cancel, errbuf, errbufsize);
}

} // extern "C"
