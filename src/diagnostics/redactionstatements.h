// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that reads SQL wherever a log prints it (a query logger, toRawSql(), an
// exception's message, a server's own log), not only after Laravel's "SQL: ". A statement that
// assigns, inserts into or compares a column or table whose name says it is secret (password,
// remember_token, sessions), or that sets a password (CREATE USER … IDENTIFIED BY, ALTER ROLE …
// PASSWORD, SET PASSWORD), loses every string literal and every value written without quotes
// in its lists and comparisons; accounts ('app'@'localhost') stay. The part of a statement a
// server echoes in its syntax error ("near '…' at line 1") loses its literals whatever it names.
namespace RedactionStatements {

QString redactedStatements(const QString &text);

} // namespace RedactionStatements
