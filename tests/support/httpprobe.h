// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

namespace HttpProbe {

// One GET of "/" on a fresh connection to 127.0.0.1, made in-process so that it goes out the
// moment it is asked for (a curl would first take a few milliseconds to start). The body, or
// nothing when the connection is refused or ends without an answer. With a root certificate it
// goes over TLS, naming `host` to the server; a refused handshake is no answer either.
QString body(quint16 port, const QString &host, const QString &rootCertificate = {});

} // namespace HttpProbe
