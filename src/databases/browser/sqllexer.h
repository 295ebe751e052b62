// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QList>
#include <QString>
#include <QStringList>

// SQL text cut into tokens the way one engine's own lexer cuts it: its comments, its string and
// identifier quotes, its escapes. What passes for a comment or a literal here is exactly what the
// server skips, so that a check made on the tokens sees the statements the server will run.
namespace SqlLexer {

// One way an engine may read a text. Server settings change the reading (MySQL's sql_mode
// ANSI_QUOTES and NO_BACKSLASH_ESCAPES, PostgreSQL's standard_conforming_strings), so an engine
// has one dialect per combination it may be running with.
struct Dialect
{
    DatabaseEngineType engine = DatabaseEngineType::sqlite;
    // A backslash escapes the next character inside '...' (and "..." strings for MySQL).
    bool backslashEscapes = false;
    // MySQL: "..." is a name (ANSI_QUOTES) rather than a string.
    bool doubleQuotedNames = true;

    friend bool operator==(const Dialect &, const Dialect &) = default;
};

// Every reading the engine may apply; the first is its default one.
QList<Dialect> dialects(DatabaseEngineType engine);

struct Token
{
    enum class Kind {
        // A bare word: keyword, name or number.
        word,
        // A quoted name; `text` is the name without its quotes (for PostgreSQL's U&"..." with its
        // escapes decoded).
        quotedName,
        // A string literal of any form; `text` is empty.
        string,
        semicolon,
        // Any other character or operator.
        symbol,
    };
    Kind kind = Kind::symbol;
    // Position in the text, end exclusive.
    qsizetype begin = 0;
    qsizetype end = 0;
    QString text;
};

struct Lexed
{
    QList<Token> tokens;
    // The text ended inside a comment or a literal; the tokens hold what came before.
    bool truncated = false;
    // Where the literal that the text ended in opened; -1 when none did.
    qsizetype openLiteralAt = -1;
    // A comment the server runs or obeys (MySQL's /*! ... */, /*M! ... */ and /*+ ... */ hints):
    // what it holds cannot be judged as a comment.
    bool hasExecutableComment = false;
    // A PostgreSQL U&"..." name whose escapes could not be read as the server reads them (an
    // escape character given in another form than 'c', or escapes the server refuses): what it
    // names cannot be judged.
    bool hasUnreadableName = false;
};

Lexed lex(const QString &text, const Dialect &dialect);

// The text without its comments and with every literal emptied to '' (or "" for a MySQL
// "..." string), tokens kept with the white space between them. Stops where the text ends inside
// a comment or a literal.
QString withoutCommentsAndLiterals(const QString &text, const Dialect &dialect);

// The statements of the text as the server would split them at its semicolons, each as it was
// written (comments and literals kept), trimmed; pieces holding no token are dropped.
QStringList statements(const QString &text, const Dialect &dialect);

} // namespace SqlLexer
