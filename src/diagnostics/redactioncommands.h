// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

// The part of Redaction that reads command lines, as a log shows the commands a tool or a
// script ran: the values of options named for a secret, the password options that many
// programs share, and the places where particular programs take a password among their own
// arguments.
namespace RedactionCommands {

// --name value and --name=value for a secret name; the password options -p and -a, the
// password of -u/--user user:password, and "set name value" (a tool's configuration command);
// and the passwords that zip, 7z, ssh-keygen, lftp, htpasswd, composer, the LDAP clients (-w),
// the SMB clients (-U user%password) and openssl (passwd, pass:) take as their own options or
// arguments.
QString redactedCommandLines(const QString &text);

} // namespace RedactionCommands
