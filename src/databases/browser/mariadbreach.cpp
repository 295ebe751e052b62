// SPDX-License-Identifier: GPL-3.0-or-later
// What a statement run unconfirmed would reach of the code a MariaDB or MySQL server holds.
#include "databases/browser/mariadbsession.h"

#include "databases/browser/readonlycheck.h"
#include "databases/browser/sqllexer.h"

#include <QHash>
#include <QSet>

using namespace Qt::StringLiterals;

namespace {

using SqlLexer::Token;

struct View
{
    QString schema;
    QString name;
    QString definition;
};

struct Catalog
{
    // By lower-case name, in every schema.
    QMultiHash<QString, View> views;
    // Stored functions as "schema.name" in lower case, and by bare lower-case name; the
    // server's own (its sys schema) apart.
    QSet<QString> serverFunctions;
    QHash<QString, QString> functions;
    // Tables whose engine reads another server or outside files, by lower-case name.
    QHash<QString, QString> remoteTables;
};

bool isName(const Token &token)
{
    return token.kind == Token::Kind::word || token.kind == Token::Kind::quotedName;
}

bool opens(const QList<Token> &tokens, qsizetype i)
{
    return i + 1 < tokens.size() && tokens.at(i + 1).kind == Token::Kind::symbol
        && tokens.at(i + 1).text == u"(";
}

// Every name of the text, as any reading of the server finds it (a "..." string under the
// default sql_mode is a name under ANSI_QUOTES).
void addNames(const QString &text, QSet<QString> &names, QSet<QString> *calls = nullptr)
{
    for (const SqlLexer::Dialect &dialect : SqlLexer::dialects(DatabaseEngineType::mysql)) {
        const QList<Token> tokens = SqlLexer::lex(text, dialect).tokens;
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            if (!isName(tokens.at(i)))
                continue;
            names.insert(tokens.at(i).text.toLower());
            if (calls && opens(tokens, i))
                calls->insert(tokens.at(i).text.toLower());
        }
    }
}

// The stored functions a view's definition calls. The server keeps a definition in its own
// form, where a stored function's name is always quoted (`f`(...), `db`.`f`(...)) and a
// built-in one never is: a call is found by that form, whether the function exists at this
// moment or not.
QStringList storedCalls(const View &view)
{
    QStringList calls;
    const QList<Token> tokens
        = SqlLexer::lex(view.definition, SqlLexer::dialects(DatabaseEngineType::mysql).constFirst())
              .tokens;
    for (qsizetype i = 0; i < tokens.size(); ++i) {
        if (tokens.at(i).kind != Token::Kind::quotedName || !opens(tokens, i))
            continue;
        QString schema = view.schema;
        if (i >= 2 && tokens.at(i - 1).text == u"."
            && tokens.at(i - 2).kind == Token::Kind::quotedName)
            schema = tokens.at(i - 2).text;
        calls << (schema + u'.' + tokens.at(i).text).toLower();
    }
    return calls;
}

} // namespace

std::optional<ReadOnlyRefusal> MariaDbSession::reachedCode(const QString &statement)
{
    // The catalog is read whole, naming nothing of the statement: a name the statement holds
    // reaches the server only once the check has passed. The server's own views and functions
    // (its sys schema, defined by mariadb.sys) are its code.
    const ServerRows catalog = run(
        u"SELECT 'view', TABLE_SCHEMA, TABLE_NAME, VIEW_DEFINITION FROM information_schema.VIEWS "
        "WHERE NOT (TABLE_SCHEMA IN ('sys', 'mysql') AND DEFINER = 'mariadb.sys@localhost') "
        "UNION ALL SELECT IF(ROUTINE_SCHEMA IN ('sys', 'mysql') AND DEFINER = "
        "'mariadb.sys@localhost', 'server function', 'function'), ROUTINE_SCHEMA, ROUTINE_NAME, '' "
        "FROM information_schema.ROUTINES WHERE ROUTINE_TYPE = 'FUNCTION' "
        "UNION ALL SELECT 'remote', TABLE_SCHEMA, TABLE_NAME, ENGINE FROM information_schema.TABLES "
        "WHERE TABLE_SCHEMA NOT IN ('mysql', 'information_schema', 'performance_schema', 'sys') "
        "AND ENGINE IN ('FEDERATED', 'CONNECT', 'SPIDER')"_s,
        {false, true});
    if (catalog.error)
        return ReadOnlyRefusal {*catalog.error, false};
    Catalog known;
    for (const QList<DbValue> &row : catalog.rows) {
        if (row.size() != 4)
            continue;
        const QString kind = row.at(0).value_or(QString());
        const QString schema = row.at(1).value_or(QString());
        const QString name = row.at(2).value_or(QString());
        const QString qualified = (schema + u'.' + name).toLower();
        if (kind == u"view")
            known.views.insert(name.toLower(), {schema, name, row.at(3).value_or(QString())});
        else if (kind == u"server function")
            known.serverFunctions.insert(qualified);
        else if (kind == u"function")
            known.functions.insert(name.toLower(), schema + u'.' + name);
        else
            known.remoteTables.insert(name.toLower(),
                                      u"the %1 table %2.%3"_s.arg(row.at(3).value_or(QString()),
                                                                  schema, name));
    }

    QStringList reasons;
    QSet<QString> names;
    QSet<QString> calls;
    addNames(statement, names, &calls);
    // A stored function the statement calls itself.
    for (const QString &call : std::as_const(calls)) {
        if (known.functions.contains(call))
            reasons << u"the stored function "_s + known.functions.value(call);
    }
    // The views it names, the views those name, and so on: each runs with its definer's
    // rights, and so does every stored function it calls.
    QSet<QString> seen;
    for (bool grew = true; grew;) {
        grew = false;
        for (auto it = known.views.cbegin(); it != known.views.cend(); ++it) {
            const QString id = (it->schema + u'.' + it->name).toLower();
            if (!names.contains(it.key()) || seen.contains(id))
                continue;
            seen.insert(id);
            grew = true;
            const QString view = u"the view %1.%2"_s.arg(it->schema, it->name);
            if (it->definition.isEmpty()) {
                reasons << view + u", whose definition this login may not see"_s;
                continue;
            }
            for (const QString &call : storedCalls(*it)) {
                if (!known.serverFunctions.contains(call))
                    reasons << view + u", which calls "_s + call;
            }
            if (ReadOnlyCheck::callsOutsideTransaction(it->definition, DatabaseEngineType::mysql))
                reasons << view + u", which acts outside the transaction"_s;
            addNames(it->definition, names);
        }
    }
    for (const QString &name : std::as_const(names)) {
        if (known.remoteTables.contains(name))
            reasons << known.remoteTables.value(name);
    }
    if (reasons.isEmpty())
        return std::nullopt;
    reasons.removeDuplicates();
    return ReadOnlyRefusal {u"This query reaches %1, which may run with other rights or on "
                            "another server: the query requires confirmation."_s.arg(
                                reasons.mid(0, 4).join(u"; "_s)),
                            true};
}
