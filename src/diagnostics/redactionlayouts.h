// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that finds a secret by the name laid out before it where no "=" or ":"
// joins them: table cells in text ("| DB_PASSWORD | value |") and in HTML
// ("<td>DB_PASSWORD</td><td><pre>&quot;value&quot;</pre></td>"), columns aligned by blanks
// ("DB_PASSWORD      "value""), dot leaders ("connections.mysql.password ...... value"),
// arrows, a quoted value after a blank, a configuration line of a name and one value
// ("requirepass value"), and an XML element that names its value in an attribute
// (<add key="ApiSecret" value="…" />, <env name="DB_PASSWORD" value="…"/>).
namespace RedactionLayouts {

QString redactedLayouts(const QString &text);

// The values of the elements alone: read before the assignments, which would take key="…" for
// the secret.
QString redactedAttributes(const QString &text);

} // namespace RedactionLayouts
