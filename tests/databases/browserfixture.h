// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/processrunner.h"
#include "databases/browser/databasebrowser.h"
#include "core/binarymanager.h"
#include "databases/databasemanager.h"
#include "sites/recordingdesktop.h"
#include "sites/sitesfixture.h"
#include "waiting.h"

#include <QString>
#include <QTemporaryDir>

#include <memory>

// A database browser on a temporary application folder with a real site registry and nginx
// manager (nothing started), a desktop that only records, and a folder for database files.
struct BrowserFixture
{
    // `systemRoot` prefixes the distribution's paths where the database manager looks for
    // clients.
    explicit BrowserFixture(AdminerRelease adminer = {},
                            const QString &systemRoot = QStringLiteral("/"));
    ~BrowserFixture();

    DatabaseBrowser &browser() { return *m_browser; }
    // A SQLite file made by the sqlite3 program from the statements; empty when it failed.
    QString makeSqlite(const QString &name, const QString &statements);
    QString path(const QString &name) const { return files.filePath(name); }
    // Waits until no count of the table list is still running.
    bool waitForCounts();
    // Whether nginx and PHP-FPM 8.2 are installed, which startWebStack() needs.
    static bool hasWebStackPrograms();
    // Runs nginx and PHP 8.2 on free ports, for the db site; what went wrong (nginx's own
    // message), empty when it runs.
    QString startWebStack();
    // A request to the db site through nginx's port with the site's host name, keeping Adminer's
    // session cookies in the fixture's folder and following redirects. Adminer logs in with
    // `form` fields ("auth[server]=...").
    ProcessResult requestAdminer(const QString &pathAndQuery, const QStringList &form = {});

    SitesFixture stack;
    RecordingDesktop desktop;
    BinaryManager binaries;
    DatabaseManager databases;
    QTemporaryDir files;

private:
    std::unique_ptr<DatabaseBrowser> m_browser;
};

// The names of the tables, in order.
QStringList tableNames(const QList<DbTable> &tables);
// The browser's first table of this name, or null.
const DbTable *findTable(const DatabaseBrowser &browser, const QString &name);

// A result read by the reading login says nothing, or only that the reading login sees less of
// the server than the login it stands in for.
inline bool saysOnlyTheReadersView(const DbQueryResult &result)
{
    return !result.message
        || result.message->startsWith(QStringLiteral("Read with the browser's reading login"));
}

// Runs a coroutine to its end.
inline void awaitTask(QCoro::Task<void> task)
{
    Waiting::awaited(std::move(task));
}
