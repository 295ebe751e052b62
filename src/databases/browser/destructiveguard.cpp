// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/destructiveguard.h"

// Searches an upper-cased copy of the query for wholesale changes and stores the first matching
// reason, from which the destructive flag follows.
DestructiveQueryCheck DestructiveGuard::check(const QString &query)
{
    DestructiveQueryCheck result;
    result.query = query;
    const QString text = query.trimmed().toUpper();
    const auto has = [&text](const char *part) {
        return text.contains(QLatin1StringView(part));
    };
    // Order matters, since only the first match words the warning. "delete from users" reaches the
    // DELETE branch and is flagged; adding "where id = 1" leaves the reason empty.
    if (has("DROP TABLE") || has("DROP DATABASE"))
        result.reason = QStringLiteral("Query will drop database/table structures permanently.");
    else if (has("TRUNCATE TABLE") || has("TRUNCATE "))
        result.reason = QStringLiteral("Query will empty all rows from target table.");
    else if (has("DELETE FROM") && !has("WHERE"))
        result.reason
            = QStringLiteral("DELETE query contains no WHERE clause; all rows will be removed!");
    else if (has("UPDATE ") && !has("WHERE"))
        result.reason
            = QStringLiteral("UPDATE query contains no WHERE clause; all rows will be mutated!");
    result.isDestructive = result.reason.has_value();
    return result;
}
