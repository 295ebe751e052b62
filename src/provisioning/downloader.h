// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/domainerror.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkAccessManager>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

// How progress is reported when the server announces no size.
enum class NoTotalPolicy {
    // No report at all (the general installers).
    silent,
    // Reports against an assumed total of about 38 MB (a PHP build's usual size).
    assumePhpBuildSize,
};

// A transfer that did not deliver the file: a transport error, a time-out, an HTTP status other
// than 200, or a destination that could not be written. Its message is the platform's text (for
// a status: "HTTP status " + status); installers turn it into their own failure messages.
class DownloadError : public DomainError
{
public:
    DownloadError(int httpStatus, const QString &message)
        : DomainError(QStringLiteral("Downloader"), httpStatus, message)
        , m_httpStatus(httpStatus)
    { }
    // The server's status when the server answered with something other than 200; 0 otherwise.
    int httpStatus() const noexcept { return m_httpStatus; }

private:
    int m_httpStatus;
};

struct HttpResponse
{
    int status = 0;
    QByteArray body;
};

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;
using ProgressHandler = std::function<void(double fraction, const QString &label)>;

// The URL session of an installer: small data requests and downloads of archives straight into a
// file. Lives on the main thread; its coroutines resume there, and progress handlers are called
// there.
class Downloader final : public QObject
{
    Q_OBJECT
public:
    explicit Downloader(QObject *parent = nullptr);

    // Longest wait for the next data (30 s by default).
    void setRequestTimeout(int milliseconds) { m_requestTimeoutMs = milliseconds; }
    // Longest whole transfer (300 s by default).
    void setResourceTimeout(int milliseconds) { m_resourceTimeoutMs = milliseconds; }
    // Reports closer together than this are dropped, except the last one of a transfer, so that
    // a fast download does not flood the windows with updates (100 ms by default).
    void setMinimumProgressInterval(int milliseconds) { m_progressIntervalMs = milliseconds; }

    // A data request. Any HTTP status is a response; only a transport failure throws
    // DownloadError. Bodies past 16 MiB are a failure: nothing the installers ask for is that big.
    QCoro::Task<HttpResponse> get(QUrl url, HttpHeaders headers = {});

    // Downloads into destinationFile as data arrives. Throws DownloadError; the partial file is
    // removed then. onProgress may be empty. requestTimeoutMs overrides the wait for the next data.
    QCoro::Task<void> download(QUrl url, QString destinationFile, NoTotalPolicy policy,
                               ProgressHandler onProgress, HttpHeaders headers = {},
                               std::optional<int> requestTimeoutMs = std::nullopt);

    // The fraction and label of one progress report for `written` of `total` bytes (a total
    // below 1 when none was announced); none when the policy reports nothing.
    static std::optional<std::pair<double, QString>> progressReport(qint64 written, qint64 total,
                                                                    NoTotalPolicy policy);
    // A short human-readable size ("12.3 MB").
    static QString formatBytes(qint64 bytes);

private:
    // Waits for the reply to finish, aborting it past the resource time-out; true when the
    // time-out ended it, none when the reply went first (with this downloader).
    QCoro::Task<std::optional<bool>> finishWithinResourceTimeout(QNetworkReply *reply);

    QNetworkAccessManager m_network;
    int m_requestTimeoutMs = 30'000;
    int m_resourceTimeoutMs = 300'000;
    int m_progressIntervalMs = 100;
};
