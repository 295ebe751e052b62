// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/siteprobe.h"

#include "core/appconfig.h"
#include "debugging/debuggingfiles.h"
#include "webstack/loopbackroute.h"

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QUuid>

#include <memory>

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
        if (!rootCertificatePath.isEmpty() && QFileInfo::exists(rootCertificatePath))
            ssl.addCaCertificates(QSslCertificate::fromPath(rootCertificatePath));
        request.setSslConfiguration(ssl);
    }
    LoopbackRoute::apply(request, config);
    // The page is on this computer: a proxy could only miss it.
    network.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = network.get(request);
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> owner(
        reply, [](QNetworkReply *r) { r->deleteLater(); });
    if (!reply->isFinished())
        co_await qCoro(reply, &QNetworkReply::finished);
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid()) {
        if (reply->error() != QNetworkReply::NoError)
            throw TransportError(reply->errorString().toStdString());
        co_return Answer {};
    }
    co_return Answer {true, status.toInt(), reply->readAll()};
}

} // namespace SiteProbe
