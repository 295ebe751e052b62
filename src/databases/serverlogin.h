// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QString>

#include <chrono>
#include <optional>

// Signing in to a database server of this machine with a project's own settings, the way the
// project's code will: TCP to 127.0.0.1, the login, its password (empty for none) and the
// database. Blocks for at most about the time given; run it off the main thread.
namespace ServerLogin {

struct Credentials
{
    quint16 port = 0;
    QString user;
    QString password;
    QString database;
};

// None when the server lets the login in to the database; else the client library's words.
// MySQL and MariaDB, and PostgreSQL; any other kind is refused.
std::optional<QString> refusal(DatabaseKind kind, const Credentials &credentials,
                               std::chrono::milliseconds timeout);

} // namespace ServerLogin
