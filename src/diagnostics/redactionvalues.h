// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that finds a secret by the name before it, in each form a PHP or shell
// log writes a name and its value, and takes the value whole by that form's own rules: its
// quotes and escapes, the length PHP writes before a string, the brackets of a list, the end of
// the line where the form runs there.
namespace RedactionValues {

// name=value, name: value, "name": "value", "name": ["v1", "v2"], 'name' => 'value',
// [name] => value (print_r), ["name"]=> string(5) "value" (var_dump); a name that starts its
// line before ":" or "=>" (a header, a YAML or print_r line) gives the rest of the line, and so
// does an Authorization header anywhere, whose value is a scheme and its credentials.
QString redactedAssignments(const QString &text);

// s:8:"password";s:5:"value"; (PHP's serialize) and password|s:5:"value"; (a PHP session).
QString redactedSerialized(const QString &text);

// On a command line: --name value and --name=value for a secret name, the password options
// -p and -a, the password of -u/--user user:password, and "set name value" (a tool's
// configuration command).
QString redactedCommandLines(const QString &text);

} // namespace RedactionValues
