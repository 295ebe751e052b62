// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QtGlobal>

#include <chrono>

// Whether a server on 127.0.0.1 answers as its engine, asked in the engine's own protocol: a
// listener that accepts a connection may still be starting up (PostgreSQL answers "the database
// system is starting up" for a while), or be some other program altogether. Each call blocks for
// at most about the time given (PostgreSQL's client waits two seconds at least); run it off the
// main thread.
namespace ServerReadiness {

// PostgreSQL: the client library's ping says the server accepts connections.
// MySQL and MariaDB: a login as root succeeds (and the session answers a ping), or the server
// refuses it as an authentication failure: either way it ran its login, which it does only
// once it serves sessions. Any other refusal (too many connections, shutting down) and every
// client-side failure mean not ready.
// Redis: PING answers +PONG, or -NOAUTH from a server that wants a password. -LOADING is not
// ready.
// Typesense, Meilisearch, MinIO: the health route answers 200.
// Reverb: it accepts a connection.
bool answers(DatabaseKind kind, quint16 port, std::chrono::milliseconds timeout);

} // namespace ServerReadiness
