// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <stdexcept>

class QNetworkAccessManager;
struct AppConfig;

// A one-off PHP page dropped into a site's web root and fetched through the site's own URL, so
// that a check sees exactly what a browser's request reaches.
namespace SiteProbe {

// A fresh random token: a UUID's 32 hexadecimal digits in upper case, without dashes.
QString newToken();

// The folder "public" inside the site's folder when it is a folder, else the site's folder.
QString publicDirectory(const Site &site);

// Writes the page atomically as UTF-8. Throws std::runtime_error with the file system's reason.
void writePage(const QString &path, const QString &text);

struct Answer
{
    bool isHttp = false;
    int status = 0;
    QByteArray body;
};

// The request could not be completed (no connection, time-out, TLS failure): the platform's text.
class TransportError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// GET with every cache bypassed and a 15-second time-out, redirects followed as the platform
// does by default. A site's address goes straight to nginx on the loopback (LoopbackRoute), so
// the system's resolver need not know the local domain. HTTPS sites answer with certificates of
// the application's own authority, whose root (`rootCertificatePath`, when it exists) is
// trusted for this request. Throws TransportError.
QCoro::Task<Answer> fetch(QNetworkAccessManager &network, QUrl url, QString rootCertificatePath,
                          AppConfig config);

} // namespace SiteProbe
