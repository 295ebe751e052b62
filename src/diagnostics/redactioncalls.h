// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that knows the PHP calls that take a password by its place among their
// arguments, where no name stands before it: the connection calls (mysqli_connect, new mysqli,
// new PDO, pg_connect's own string aside, ldap_bind, ftp_login, imap_open, oci_connect, a
// client's ->auth()), the hashing calls (Hash::make, bcrypt, password_hash, password_verify), and
// the default of env() or config() when the setting it reads has a secret name
// (env('DB_PASSWORD', '…')). Only quoted arguments go: a variable or a constant shows nothing.
namespace RedactionCalls {

QString redactedCalls(const QString &text);

} // namespace RedactionCalls
