// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/hostname.h"

#include <QStringList>

namespace HostName {

// Checks a name first as a whole and then label by label, and refuses it at the first broken rule.
bool isValid(const QString &name)
{
    if (name.isEmpty() || name.size() > 253 || name.contains(QStringLiteral("..")))
        return false;
    // Empty parts are kept so that a dot at either end shows up: "example." splits into "example"
    // and an empty label, which is refused.
    const QStringList labels = name.split(u'.', Qt::KeepEmptyParts);
    for (const QString &label : labels) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool letterOrDigit
                = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9');
            if (c != u'-' && !letterOrDigit)
                return false;
        }
    }
    return true;
}

} // namespace HostName
