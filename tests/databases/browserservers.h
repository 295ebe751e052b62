// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "databases/browser/browsertypes.h"
#include "sites/databaseservers.h"

#include <QTemporaryDir>

#include <memory>

// The servers the browser's tests run against: a MariaDB and a PostgreSQL server of the test's
// own on free ports of 127.0.0.1, and a folder where a program or a file written by a server
// would leave its mark, open to the servers' own users. Ended with the object.
class DatabaseBrowser;

struct BrowserServers
{
    // In initTestCase: starts both servers and makes the folder. A server whose program is not
    // installed skips the test, unless the test command vouches for every program; anything else
    // fails it. Either way the caller returns at once, seeing that isRunning() is false.
    void start();
    bool isRunning() const;

    // Statements (several at once) on one of the PostgreSQL server's databases as its
    // superuser, through a connection of the browser's own kind; whether they all ran.
    bool postgresRun(const QString &database, const QString &statements) const;
    // The one value a statement there gives; its error, "(no value)" or "NULL" otherwise.
    QString postgresValue(const QString &database, const QString &statement) const;
    // Puts `line` first in the PostgreSQL server's client authentication rules and waits until
    // the server has read them again.
    bool postgresAuthFirst(const QString &line) const;
    // Takes that line out again.
    bool postgresAuthDrop(const QString &line) const;

    // The administrator each server was made with: MariaDB's root, PostgreSQL's postgres.
    static QString admin(DatabaseEngineType engine);
    // `browser` connected to the server of `engine` as `user`, with `password`, to `database`;
    // returns once the browser has tried.
    void connect(DatabaseBrowser &browser, DatabaseEngineType engine, const QString &user,
                 const QString &password, const QString &database) const;

    std::unique_ptr<TestMariaDbServer> mariadb;
    std::unique_ptr<TestPostgresServer> postgres;
    std::unique_ptr<QTemporaryDir> marks;
};
