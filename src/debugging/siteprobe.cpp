// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/siteprobe.h"

#include "core/appconfig.h"
#include "core/signalwait.h"
#include "debugging/debuggingfiles.h"
#include "webstack/loopbackroute.h"

#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUuid>

namespace SiteProbe {

namespace {
constexpr int timeoutMilliseconds = 15'000;
}

QString newToken()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(u'-').toUpper();
}

QString publicDirectory(const Site &site)
{
    const QString publicFolder = site.path + QStringLiteral("/public");
    // isDir() follows symbolic links, so a linked "public" folder counts, while a plain file of
    // that name falls through to the site's folder.
    if (QFileInfo(publicFolder).isDir())
        return publicFolder;
    return site.path;
}

void writePage(const QString &path, const QString &text)
{
    DebuggingFiles::writeAtomically(path, text.toUtf8());
}

QCoro::Task<Answer> fetch(QNetworkAccessManager &network, QUrl url, QString rootCertificatePath,
                          AppConfig config)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(timeoutMilliseconds);
    if (url.scheme() == u"https") {
        QSslConfiguration ssl = QSslConfiguration::defaultConfiguration();
        // The root joins the default authorities and replaces none; without the file, the request
        // keeps the platform's trust list.
        if (!rootCertificatePath.isEmpty() && QFileInfo::exists(rootCertificatePath))
            ssl.addCaCertificates(QSslCertificate::fromPath(rootCertificatePath));
        request.setSslConfiguration(ssl);
    }
    LoopbackRoute::apply(request, config);
    // The page is on this computer: a proxy could only miss it.
    network.setProxy(QNetworkProxy::NoProxy);
    // The reply is the network's child: a prober that goes away mid-request takes it along.
    const QPointer<QNetworkReply> reply = network.get(request);
    // Runs on each way out, exceptions included. deleteLater() is needed because the coroutine may
    // be resumed from inside the reply's own finished signal; the pointer is null when the network
    // object already took the reply along.
    const auto owner = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    // A reply that has already finished will not emit the signal again, so waiting for it would
    // hang.
    if (!reply->isFinished())
        co_await SignalWait(reply.data(), &QNetworkReply::finished);
    if (!reply)
        throw TransportError("The request was abandoned.");
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status decides, not error(): Qt also reports an error for a 404 or 500, yet those are
    // answers and are returned with isHttp true and their body. Only a reply without a status can
    // throw, for example a refused connection.
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw TransportError(reply->errorString().toStdString());
        co_return Answer {};
    }
    co_return Answer {true, status.toInt(), reply->readAll()};
}

} // namespace SiteProbe
