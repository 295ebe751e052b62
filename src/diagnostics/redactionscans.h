// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that reads a text's own structure, where no name marks a secret and no
// single pattern can tell where it ends: what a log's tail keeps of an armoured block whose
// BEGIN line it cut off, the string arguments PHP writes into stack-trace frames, and the values
// an error message shows in its SQL.
namespace RedactionScans {

// An END line left without its BEGIN line (the whole blocks being already gone) together with
// the body lines before it: base64 lines, blank lines and the headers of an encrypted key.
QString redactedCutBlocks(const QString &text);

// Every string argument of a frame ("#0 /app/a.php(7): f('pw', Array)") as '[REDACTED]'.
QString redactedStackFrames(const QString &text);

// The values compared, assigned and inserted in the statement after "SQL: " (to the line's
// end), the params Doctrine lists, and the values MySQL and PostgreSQL quote in their messages.
QString redactedSqlValues(const QString &text);

} // namespace RedactionScans
