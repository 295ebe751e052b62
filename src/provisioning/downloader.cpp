// SPDX-License-Identifier: GPL-3.0-or-later
#include "provisioning/downloader.h"

#include "core/signalwait.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Fetches small responses into memory and large files straight to disk, with time limits and
// throttled progress. get() and download() share one course: build the request, attach handlers to
// the reply, then wait in finishWithinResourceTimeout(). The handlers write into locals of the
// waiting coroutine, which inspects them once the reply has finished and turns failures into a
// DownloadError. When the wait yields none, the reply no longer exists and must not be touched.
constexpr qint64 maxResponseBytes = 16 * 1024 * 1024;
// Bytes the network layer may buffer ahead of the file: a big archive never sits in memory.
constexpr qint64 readBufferBytes = 4 * 1024 * 1024;
constexpr double assumedPhpBuildBytes = 37'700'000.0;

QNetworkRequest makeRequest(const QUrl &url, const HttpHeaders &headers, int transferTimeoutMs)
{
    QNetworkRequest request(url);
    for (const auto &[name, value] : headers)
        request.setRawHeader(name, value);
    request.setTransferTimeout(transferTimeoutMs);
    return request;
}

int statusOf(const QNetworkReply *reply)
{
    // Gives 0 when the reply carries no HTTP status, for instance when the connection failed
    // before an answer came.
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

// Deletes the reply once its call is done with it, unless the downloader took it along first.
auto releaseLater(QNetworkReply *reply)
{
    // The QPointer becomes null if the reply is destroyed earlier, so it is not deleted twice.
    // deleteLater() is used because the coroutine may be running inside one of the reply's own
    // signals.
    return qScopeGuard([reply = QPointer<QNetworkReply>(reply)] {
        if (reply)
            reply->deleteLater();
    });
}

DownloadError cancelled()
{
    return DownloadError(0, u"The transfer was cancelled."_s);
}

} // namespace

Downloader::Downloader(QObject *parent)
    : QObject(parent)
{ }

std::optional<std::pair<double, QString>> Downloader::progressReport(qint64 written, qint64 total,
                                                                     NoTotalPolicy policy)
{
    double divisor = double(total);
    QString totalText;
    if (total < 1) {
        if (policy == NoTotalPolicy::silent)
            return std::nullopt;
        divisor = assumedPhpBuildBytes;
        totalText = u"~38 MB"_s;
    } else {
        totalText = formatBytes(total);
    }
    // The clamp matters mostly for the assumed total, which a transfer can exceed. With no
    // announced size, 3,770,000 bytes give 0.1 and "3.8 MB / ~38 MB", while 50,000,000 bytes stay
    // at 1.0.
    const double fraction = std::clamp(double(written) / divisor, 0.0, 1.0);
    return std::pair {fraction, formatBytes(written) + u" / "_s + totalText};
}

// The C locale keeps the decimal point the same whatever the user's language: 12,345,678 gives
// "12.3 MB".
QString Downloader::formatBytes(qint64 bytes)
{
    // Decimal units, as file sizes are shown elsewhere on the desktop.
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

QCoro::Task<std::optional<bool>> Downloader::finishWithinResourceTimeout(QNetworkReply *reply)
{
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    connect(&deadline, &QTimer::timeout, reply, [reply, &timedOut]() {
        // The flag is set before abort(), because abort() emits finished() and can resume the
        // waiting coroutine at once.
        timedOut = true;
        reply->abort();
    });
    deadline.start(m_resourceTimeoutMs);
    // A reply that has already finished will not emit finished() again, so waiting for it would
    // not end.
    if (!reply->isFinished() && !co_await SignalWait(reply, &QNetworkReply::finished))
        co_return std::nullopt;
    co_return timedOut;
}

QCoro::Task<HttpResponse> Downloader::get(QUrl url, HttpHeaders headers)
{
    QNetworkReply *reply = m_network.get(makeRequest(url, headers, m_requestTimeoutMs));
    const auto owner = releaseLater(reply);
    QByteArray body;
    bool tooBig = false;
    connect(reply, &QNetworkReply::readyRead, reply, [reply, &body, &tooBig]() {
        body += reply->readAll();
        // Exactly 16 MiB is still accepted. The flag records that the abort was our own and stops
        // a second one.
        if (body.size() > maxResponseBytes && !tooBig) {
            tooBig = true;
            reply->abort();
        }
    });
    QCoro::Task<std::optional<bool>> finishing = finishWithinResourceTimeout(reply);
    const std::optional<bool> timedOut = co_await std::move(finishing);
    if (!timedOut)
        throw cancelled();
    // Checked before the status, since an aborted reply may already carry 200 and its truncated
    // body would pass for an answer.
    if (tooBig)
        throw DownloadError(0, u"The response is too large."_s);
    if (*timedOut)
        throw DownloadError(0, u"The request timed out."_s);
    // Picks up bytes that no readyRead handler has consumed yet.
    body += reply->readAll();
    const int status = statusOf(reply);
    // An HTTP error status is still an answer; the caller judges it.
    if (status == 0 && reply->error() != QNetworkReply::NoError)
        throw DownloadError(0, reply->errorString());
    co_return HttpResponse {status, body};
}

QCoro::Task<void> Downloader::download(QUrl url, QString destinationFile, NoTotalPolicy policy,
                                       ProgressHandler onProgress, HttpHeaders headers,
                                       std::optional<int> requestTimeoutMs)
{
    // Opened before the request is sent, so an unwritable destination costs no transfer. Opening
    // also empties a file that is already there.
    QFile file(destinationFile);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw DownloadError(0, file.errorString());

    QNetworkReply *reply
        = m_network.get(makeRequest(url, headers, requestTimeoutMs.value_or(m_requestTimeoutMs)));
    const auto owner = releaseLater(reply);
    reply->setReadBufferSize(readBufferBytes);

    QString writeError;
    qint64 written = 0;
    // Reading here also keeps the transfer going, because the network layer holds back once its
    // limited buffer is full. The first short write stops the loop for good and aborts the reply.
    const auto drain = [reply, &file, &writeError, &written]() {
        while (writeError.isEmpty() && reply->bytesAvailable() > 0) {
            const QByteArray block = reply->read(readBufferBytes);
            written += block.size();
            if (file.write(block) != block.size()) {
                writeError = file.errorString();
                reply->abort();
            }
        }
    };
    connect(reply, &QNetworkReply::readyRead, reply, drain);

    QElapsedTimer sinceReport;
    std::optional<std::pair<double, QString>> pending;
    std::optional<std::pair<double, QString>> published;
    const auto publish = [&]() {
        // The network layer can announce the same final count twice; a repeat tells nothing.
        if (pending && pending != published && onProgress)
            onProgress(pending->first, pending->second);
        // A moved-from optional still counts as holding a value, so the reset() below is needed to
        // mark the report as delivered.
        if (pending)
            published = std::move(pending);
        pending.reset();
        sinceReport.start();
    };
    connect(reply, &QNetworkReply::downloadProgress, reply,
            [&, reply, policy](qint64 received, qint64 total) {
                // At the end the network layer reports the received size as the total even
                // when the server announced none; only an announced length counts.
                if (!reply->header(QNetworkRequest::ContentLengthHeader).isValid())
                    total = -1;
                pending = progressReport(received, total, policy);
                if (!pending)
                    return;
                // The timer is invalid until the first publish(), so the first report goes out
                // immediately. Later ones inside the interval stay in pending, where a newer one
                // replaces them.
                if (!sinceReport.isValid() || sinceReport.elapsed() >= m_progressIntervalMs
                    || (total > 0 && received >= total))
                    publish();
            });

    QCoro::Task<std::optional<bool>> finishing = finishWithinResourceTimeout(reply);
    const std::optional<bool> timedOut = co_await std::move(finishing);
    if (!timedOut) {
        file.close();
        if (QFileInfo(destinationFile).isFile())
            QFile::remove(destinationFile);
        throw cancelled();
    }
    // Writes what is still buffered in the reply. The flush that follows brings out write errors,
    // such as a full disk, that QFile's own buffer would hide until close().
    drain();
    if (writeError.isEmpty() && !file.flush())
        writeError = file.errorString();
    file.close();

    const int status = statusOf(reply);
    // The order decides which cause is reported. Our own aborts also leave an error on the reply,
    // so the write error and time-out come first. The status precedes the reply error so that a
    // 404 keeps its number. The length test comes last: 1,000 bytes announced and 600 written
    // count as a lost connection.
    std::optional<DownloadError> error;
    if (!writeError.isEmpty())
        error.emplace(0, writeError);
    else if (*timedOut)
        error.emplace(0, u"The request timed out."_s);
    else if (status != 0 && status != 200)
        error.emplace(status, u"HTTP status %1"_s.arg(status));
    else if (reply->error() != QNetworkReply::NoError)
        error.emplace(0, reply->errorString());
    else if (const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
             length.isValid() && length.toLongLong() != written)
        // A connection closed before the announced end is not always reported as an error.
        error.emplace(0, u"The network connection was lost."_s);
    if (error) {
        // Only a partial regular file is ours to remove (never a device given as destination).
        if (QFileInfo(destinationFile).isFile())
            QFile::remove(destinationFile);
        // Leaving here skips the final publish(), so a report still held back is not delivered for
        // a failed transfer.
        throw *error;
    }
    // The last report of a transfer is never dropped.
    publish();
}
