// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>

// Asks nginx itself which of our server blocks it answers each host name with: every block
// written by NginxConfig::siteConfig() answers its probe path on the loopback with its file's
// fingerprint. What nginx was told (a reload it took, one it refused, a configuration an earlier
// run left it with) does not decide; its answer does.
namespace NginxBlockProbe {

// One GET of the probe path per host, one after another on a kept-alive connection to
// 127.0.0.1:`port`; blocking, for a worker thread. A host maps to the fingerprint its answer
// carried, or to nothing: no block answers it (nginx's catch-all closes the connection), the
// block carries none, or nothing listens. Gives up on what is left once `limit` has passed.
QHash<QString, QByteArray> ask(quint16 port, const QStringList &hosts,
                               std::chrono::milliseconds limit);

} // namespace NginxBlockProbe
