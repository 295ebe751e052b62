// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that reads a text's own structure, where no name marks a secret and no
// single pattern can tell where it ends: armoured blocks, also what a log's tail keeps of one
// whose BEGIN line it cut off, the string arguments PHP writes into stack-trace frames, the values
// an error message shows in its SQL, and the lines of credential files.
namespace RedactionScans {

// Every armoured block (a private key, a certificate, a PGP block): from its BEGIN line to its
// END line, or, where that is missing, to the last line that can be key material; and an END
// line whose BEGIN line a log's tail cut off, together with the body lines before it. The lines
// of a block may share a prefix or an indent: a log that writes each line of a message with
// its own head.
QString redactedArmouredBlocks(const QString &text);

// Every string argument of a frame ("#0 /app/a.php(7): f('pw', Array)") as '[REDACTED]'.
QString redactedStackFrames(const QString &text);

// The values compared, assigned and inserted in the statement after "SQL: " (to the line's
// end), the params Doctrine lists, and the values MySQL and PostgreSQL quote in their messages.
QString redactedSqlValues(const QString &text);

// The passwords of credential files written in their own formats: a netrc entry ("machine
// HOST login USER password PW", on one line or several) and a .pgpass line
// ("host:port:database:user:password").
QString redactedCredentialFiles(const QString &text);

} // namespace RedactionScans
