// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

// What the integration suite builds for one run and removes afterwards: folders of their own
// (0700, named with a fresh UUID) in the temporary folder.
namespace CalvoraTestSuite {

struct DisposableFixture
{
    // The database file for the SQLite fixture, the project folder for the others.
    QString path;
    // Removes the fixture's whole folder; errors are ignored.
    std::function<void()> cleanUp;
};

// Every error is ignored: a missing file shows as the failed check that needs it.
DisposableFixture makeSQLiteFixture(const QString &sqlite3 = QStringLiteral("/usr/bin/sqlite3"));
DisposableFixture makeLaravelFixture();
DisposableFixture makeWordPressFixture();
DisposableFixture makeStaticSiteFixture();
DisposableFixture makeGenericPhpFixture();

// One dump record as compact JSON; none when it cannot be serialised.
std::optional<QByteArray> makeDumpPayload(const QString &site, const QString &file, qint64 line,
                                          const QString &payload);
QString makeReleaseManifest(const QString &version, const QString &minimumOSVersion);

// sqlite3 run on the database with the statements: its output trimmed, none when it could not
// be started.
std::optional<QString> querySQLite(const QString &sqlite3, const QString &database,
                                   const QString &sql);

} // namespace CalvoraTestSuite
