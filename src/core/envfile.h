// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QMap>
#include <QString>

// The reader of a project's ".env" file of KEY=value lines, shared by every feature that reads
// project settings. Reading the file is the caller's business; this only turns its text into
// values.
namespace EnvFile {

// One entry per key; a key that occurs again replaces the earlier value. Lines that do not fit
// the format (no "=", a key that is not a plain identifier) are skipped. Values keep what quotes
// enclose verbatim (no escape sequences); an unquoted value ends before a "#" that follows white
// space. Never fails.
QMap<QString, QString> parse(const QString &text);

} // namespace EnvFile
