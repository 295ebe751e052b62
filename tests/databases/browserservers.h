// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sites/databaseservers.h"

#include <QTemporaryDir>

#include <memory>

// The servers the browser's tests run against: a MariaDB and a PostgreSQL server of the test's
// own on free ports of 127.0.0.1, and a folder where a program or a file written by a server
// would leave its mark, open to the servers' own users. Ended with the object.
struct BrowserServers
{
    // In initTestCase: starts both servers and makes the folder. A server whose program is not
    // installed skips the test, unless the test command vouches for every program; anything else
    // fails it. Either way the caller returns at once, seeing that isRunning() is false.
    void start();
    bool isRunning() const;

    std::unique_ptr<TestMariaDbServer> mariadb;
    std::unique_ptr<TestPostgresServer> postgres;
    std::unique_ptr<QTemporaryDir> marks;
};
