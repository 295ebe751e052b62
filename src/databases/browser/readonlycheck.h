// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"

#include <QString>

// Whether a query may run without the user's confirmation, decided on its text, read the way the
// engine reads it (SqlLexer): comments and literals are skipped exactly where the server skips
// them, under every setting that changes the server's reading. It is the first, friendly
// refusal: a server runs what passes one statement at a time in a read-only transaction that is
// rolled back (PostgreSQL under a role that may only read), and SQLite asks the prepared
// statement and its authorizer, so a blind spot here never runs a change unconfirmed.
namespace ReadOnlyCheck {

// Comments removed (without leaving a space) and literals emptied, as the engine reads them by
// default; an unterminated comment or literal drops the rest.
QString stripSQLComments(const QString &text, DatabaseEngineType engine);
// Every statement begins with SELECT, PRAGMA, SHOW, DESCRIBE, DESC, EXPLAIN or WITH (on
// PostgreSQL also TABLE), names no keyword that changes data, schema, session or transaction,
// and calls nothing that acts outside the transaction (server files, programs, locks, other
// sessions, sequences, SQL in a string); for MySQL no executable comment or optimizer hint
// either, for PostgreSQL no U&"..." name whose escapes cannot be read.
bool isReadOnlyQuery(const QString &query, DatabaseEngineType engine);
// The text (a view's definition as the server keeps it) calls something that acts outside the
// transaction, under any of the engine's readings.
bool callsOutsideTransaction(const QString &text, DatabaseEngineType engine);

} // namespace ReadOnlyCheck
