// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>
#include <QStringList>

// Whether a query may run without the user's confirmation, decided on its text alone for every
// engine. A pattern test, not a parser: what it cannot read safely (backslash escapes, MySQL's
// executable comments and hints, PostgreSQL's dollar quoting, files written by SELECT) counts as
// changing. Server queries that pass it still run in a read-only session, and SQLite asks the
// prepared statement, so a blind spot here never runs a change unconfirmed.
namespace ReadOnlyCheck {

// Comments removed (without leaving a space) and quoted literals emptied to '' or "". Only
// doubled quotes escape a quote; "#" starts a comment for every engine; an unterminated comment
// or literal drops the rest.
QString stripSQLComments(const QString &text);
// Cut at every ";" of the stripped text; pieces trimmed, empty ones dropped.
QStringList splitSQLStatements(const QString &text);
bool isReadOnlyQuery(const QString &query);

} // namespace ReadOnlyCheck
