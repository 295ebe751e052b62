// SPDX-License-Identifier: GPL-3.0-or-later
// Any local program may send any bytes to the webhook port: the reader must agree with itself
// however the bytes are cut, every request must parse, and the replies and replay rules must
// hold for whatever endpoint, path or URL the bytes make up.
#include "capture/webhooks/webhookrequest.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <cstdint>
#include <cstdlib>

namespace {

using Reader = WebhookHttp::RequestReader;

Reader::Step feed(const QByteArray &bytes, qsizetype chunk, qint64 limit)
{
    Reader reader(limit);
    Reader::Step step = Reader::Step::more;
    for (qsizetype at = 0; at < bytes.size() && step == Reader::Step::more; at += chunk)
        step = reader.append(bytes.constData() + at, std::min(chunk, bytes.size() - at));
    return step;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype chunk = 1 + data[0] % 64;
    const qint64 limit = 16 + data[1] * 4;
    const QByteArray bytes(reinterpret_cast<const char *>(data + 2), qsizetype(size - 2));

    const Reader::Step cut = feed(bytes, chunk, limit);
    const Reader::Step whole = feed(bytes, bytes.size() ? bytes.size() : 1, limit);
    if ((cut == Reader::Step::more) != (whole == Reader::Step::more) && bytes.size() <= limit)
        std::abort();

    const WebhookHttp::Request request = WebhookHttp::parseRequest(bytes);

    // The first line of the input doubles as an endpoint, a replay URL and a header name.
    const QString firstLine = QString::fromUtf8(bytes.left(bytes.indexOf('\n')));
    const QString endpoint = WebhookHttp::normalizedEndpoint(firstLine);
    if (!endpoint.startsWith(u'/') || WebhookHttp::normalizedEndpoint(endpoint) != endpoint)
        std::abort();
    (void)WebhookHttp::acceptsPath(request.path, endpoint);

    const QByteArray reply = WebhookHttp::notFoundReply(endpoint);
    const QByteArray body = reply.sliced(reply.indexOf("\r\n\r\n") + 4);
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError
        || document.object().value(QStringLiteral("expected")).toString() != endpoint)
        std::abort();

    const QUrl url(firstLine, QUrl::StrictMode);
    if (WebhookHttp::isLocalReplayURL(url, QStringLiteral("test"))
        && (!url.userInfo().isEmpty() || url.host().isEmpty()))
        std::abort();
    (void)WebhookHttp::isStrippedReplayHeader(firstLine);
    (void)WebhookHttp::replayOutcomeBody(request.body, 200, bytes, data[0] & 1);

    // Whatever the body's bytes, the entry keeps them through its JSON form.
    WebhookEntry entry = WebhookHttp::sampleEntry(endpoint, 9920);
    entry.body = request.body;
    if (WebhookEntry::fromJson(entry.toJson()) != entry)
        std::abort();
    (void)entry.bodyText();
    return 0;
}
