// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/readonlycheck.h"

#include "databases/browser/sqllexer.h"

#include <QRegularExpression>

#include <span>

using namespace Qt::StringLiterals;

namespace {

using SqlLexer::Token;

const QRegularExpression &changingKeyword()
{
    static const QRegularExpression keyword(
        u"\\b(INSERT|UPDATE|DELETE|DROP|ALTER|TRUNCATE|REPLACE|CREATE|GRANT|REVOKE|EXEC|EXECUTE|"
        "CALL|RENAME|ATTACH|DETACH|REINDEX|VACUUM|SAVEPOINT|ROLLBACK|COMMIT|BEGIN|SET|FLUSH|KILL|"
        "LOCK|UNLOCK)\\b"_s,
        QRegularExpression::UseUnicodePropertiesOption);
    return keyword;
}

// Names that read or wait but act outside the transaction, which a rollback does not undo:
// files and programs of the server, locks and other sessions, sequences, SQL run from a string.
// On PostgreSQL the server refuses most of them to the reading role an unconfirmed statement
// runs under; but a superuser login's session may take its own role back (set_config('role')),
// and SQL held in a string cannot be read here, so those stay refused on their names.
const QRegularExpression &outsideActor(DatabaseEngineType engine)
{
    static const QRegularExpression mysql(
        uR"(^(outfile|dumpfile|load_file|get_lock|release_lock|release_all_locks|sleep|benchmark|)"
        R"(master_pos_wait|master_gtid_wait|source_pos_wait|wait_for_executed_gtid_set|)"
        R"(wait_until_sql_thread_after_gtids|nextval|setval)$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression postgres(
        uR"(^(copy|lo_import|lo_export|pg_read_file|pg_read_binary_file|pg_ls_\w+|pg_stat_file|)"
        R"(dblink\w*|pg_terminate_backend|pg_cancel_backend|pg_reload_conf|set_config|nextval|)"
        R"(setval|query_to_xml\w*|table_to_xml\w*|schema_to_xml\w*|database_to_xml\w*|)"
        R"(cursor_to_xml\w*|ts_stat|ts_rewrite|crosstab\w*|connectby|xpath_table|)"
        R"(pg_(try_)?advisory_\w+|pg_file_\w+|pg_logdir_ls|pg_switch_wal|)"
        R"(pg_create_restore_point|pg_promote|pg_rotate_logfile|)"
        R"(pg_(create|drop|copy)_\w*replication_slot|pg_replication_slot_advance|)"
        R"(pg_replication_origin_\w+|pg_logical_emit_message|pg_stat_reset\w*|)"
        R"(pg_(start|stop)_backup|pg_backup_(start|stop)|pg_log_backend_memory_contexts)$)"_s,
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression none(u"(?!)"_s);
    switch (engine) {
    case DatabaseEngineType::mysql:
        return mysql;
    case DatabaseEngineType::postgresql:
        return postgres;
    case DatabaseEngineType::sqlite:
        break;
    }
    return none;
}

bool isName(const Token &token)
{
    return token.kind == Token::Kind::word || token.kind == Token::Kind::quotedName;
}

bool isWord(const Token &token, QStringView word)
{
    return token.kind == Token::Kind::word && token.text.compare(word, Qt::CaseInsensitive) == 0;
}

// Where the words that must not change anything begin: after the opening parentheses of a
// query in parentheses, and after SHOW CREATE of MySQL, which shows a definition and makes
// nothing. -1 when the statement does not begin the way a reading one does.
qsizetype readingStart(std::span<const Token> statement, const QString &text,
                       DatabaseEngineType engine)
{
    qsizetype i = 0;
    // (SELECT ...) is a query; SQLite takes no statement in parentheses.
    if (engine != DatabaseEngineType::sqlite) {
        while (i < qsizetype(statement.size()) && statement[size_t(i)].kind == Token::Kind::symbol
               && statement[size_t(i)].text == u"(")
            ++i;
    }
    if (i >= qsizetype(statement.size()))
        return -1;
    const Token &first = statement[size_t(i)];
    if (first.kind != Token::Kind::word)
        return -1;
    const QString word = first.text.toUpper();
    const bool parenthesised = i > 0;
    const bool server = engine != DatabaseEngineType::sqlite;
    // PostgreSQL's TABLE name is SELECT * FROM name; VALUES lists rows on both servers.
    if ((word == u"TABLE" && engine == DatabaseEngineType::postgresql)
        || (word == u"VALUES" && server))
        return i;
    static const QStringList queries {u"SELECT"_s, u"WITH"_s};
    if (queries.contains(word))
        return i;
    if (parenthesised)
        return -1;
    // "DESC" is taken only with a space or a tab after it.
    if (word == u"DESC")
        return first.end < text.size()
                && (text.at(first.end) == u' ' || text.at(first.end) == u'\t')
            ? i
            : -1;
    if (word == u"SHOW" && engine == DatabaseEngineType::mysql && statement.size() > 1
        && isWord(statement[1], u"CREATE"))
        return 2;
    static const QStringList starts {u"PRAGMA"_s, u"SHOW"_s, u"DESCRIBE"_s, u"EXPLAIN"_s};
    return starts.contains(word) ? i : -1;
}

// Whether the token at `i` names something that acts outside the transaction.
bool actsOutside(std::span<const Token> tokens, qsizetype i, DatabaseEngineType engine)
{
    const Token &token = tokens[size_t(i)];
    if (outsideActor(engine).match(token.text).hasMatch())
        return true;
    // MariaDB's NEXT VALUE FOR advances a sequence.
    return engine == DatabaseEngineType::mysql && token.kind == Token::Kind::word
        && token.text.compare(u"NEXT", Qt::CaseInsensitive) == 0
        && i + 1 < qsizetype(tokens.size()) && tokens[size_t(i + 1)].kind == Token::Kind::word
        && tokens[size_t(i + 1)].text.compare(u"VALUE", Qt::CaseInsensitive) == 0;
}

bool isReadOnlyStatement(std::span<const Token> statement, const QString &text,
                         DatabaseEngineType engine)
{
    const qsizetype start = readingStart(statement, text, engine);
    if (start < 0)
        return false;
    for (qsizetype i = start; i < qsizetype(statement.size()); ++i) {
        const Token &token = statement[size_t(i)];
        if (!isName(token))
            continue;
        // A quoted name is searched as text: `delete me` needs confirmation like delete.
        if (changingKeyword().match(token.text.toUpper()).hasMatch())
            return false;
        if (actsOutside(statement, i, engine))
            return false;
    }
    return true;
}

bool isReadOnlyIn(const QString &text, const SqlLexer::Dialect &dialect)
{
    const SqlLexer::Lexed lexed = SqlLexer::lex(text, dialect);
    if (lexed.hasExecutableComment || lexed.hasUnreadableName)
        return false;
    const QList<Token> &tokens = lexed.tokens;
    bool any = false;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= tokens.size(); ++i) {
        if (i < tokens.size() && tokens.at(i).kind != Token::Kind::semicolon)
            continue;
        if (i > start) {
            any = true;
            if (!isReadOnlyStatement(std::span(tokens.constData() + start, i - start), text,
                                     dialect.engine))
                return false;
        }
        start = i + 1;
    }
    return any;
}

} // namespace

namespace ReadOnlyCheck {

QString stripSQLComments(const QString &text, DatabaseEngineType engine)
{
    return SqlLexer::withoutCommentsAndLiterals(text, SqlLexer::dialects(engine).constFirst());
}

bool callsOutsideTransaction(const QString &text, DatabaseEngineType engine)
{
    for (const SqlLexer::Dialect &dialect : SqlLexer::dialects(engine)) {
        const QList<Token> tokens = SqlLexer::lex(text, dialect).tokens;
        const std::span<const Token> all(tokens.constData(), size_t(tokens.size()));
        for (qsizetype i = 0; i < tokens.size(); ++i) {
            if (isName(tokens.at(i)) && actsOutside(all, i, engine))
                return true;
        }
    }
    return false;
}

bool isReadOnlyQuery(const QString &query, DatabaseEngineType engine)
{
    const QString trimmed = query.trimmed();
    if (trimmed.isEmpty())
        return false;
    // The server reads the text in one of these ways; each of them must find it read-only.
    for (const SqlLexer::Dialect &dialect : SqlLexer::dialects(engine)) {
        if (!isReadOnlyIn(trimmed, dialect))
            return false;
    }
    return true;
}

} // namespace ReadOnlyCheck
