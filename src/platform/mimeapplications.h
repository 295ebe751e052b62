// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <optional>

// Which application the desktop opens a kind of file or link with, as the user's and the
// system's "mimeapps.list" files say (asked through xdg-mime, so that every desktop's own
// defaults count). Blocks for the lookup: call it off the main thread.
namespace MimeApplications {

// The desktop entry id (e.g. "sqlitebrowser.desktop") of the default application for a MIME type
// such as "application/vnd.sqlite3" or "x-scheme-handler/tableplus"; none when no application is
// registered or xdg-mime is missing.
std::optional<QString> defaultApplication(const QString &mimeType);

} // namespace MimeApplications
