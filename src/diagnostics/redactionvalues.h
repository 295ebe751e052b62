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
// does an Authorization header anywhere, whose value is a scheme and its credentials; a YAML
// block scalar (name: |) gives the lines indented below it; a query log's "bindings" give their
// whole list. A word that only says whether there is a secret (YES, false, null) stays.
QString redactedAssignments(const QString &text);

// s:8:"password";s:5:"value"; (PHP's serialize) and password|s:5:"value"; (a PHP session).
QString redactedSerialized(const QString &text);

} // namespace RedactionValues
