// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/accesslogtail.h"
#include "capture/inspector/httprequest.h"
#include "capture/inspector/requestfilters.h"
#include "capture/inspector/requestreplay.h"
#include "core/site.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QThread>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class ConfigStore;

// The request inspector's model: while monitoring is on it follows nginx's access log, lists
// each served request newest first (the oldest dropped beyond about 500; a poll delivers at most
// the newest 500 lines it read), filters the list for the window and replays a request with
// curl. Nothing is stored on disk.
//
// Main-thread confined. The log is read on a worker thread of its own, one poll at a time; each
// poll hands its records back to the main thread. Start and clear reset the reading position
// on that same thread, so a poll never mixes old and new positions, and a batch read before
// the reset is dropped when it arrives.
class RequestInspector final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<HttpRequest> requests READ requests NOTIFY requestsChanged)
    Q_PROPERTY(
        QList<HttpRequest> visibleRequests READ visibleRequests NOTIFY visibleRequestsChanged)
    Q_PROPERTY(bool isMonitoring READ isMonitoring NOTIFY isMonitoringChanged)
    Q_PROPERTY(RequestResourceType selectedResourceType READ selectedResourceType WRITE
                   setSelectedResourceType NOTIFY selectedResourceTypeChanged)
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(RequestStatusFilter selectedStatusFilter READ selectedStatusFilter WRITE
                   setSelectedStatusFilter NOTIFY selectedStatusFilterChanged)
    Q_PROPERTY(RequestMethodFilter selectedMethodFilter READ selectedMethodFilter WRITE
                   setSelectedMethodFilter NOTIFY selectedMethodFilterChanged)
    Q_PROPERTY(bool isReplaying READ isReplaying NOTIFY isReplayingChanged)

public:
    static constexpr qsizetype maxRequests = 500;
    static constexpr qsizetype trimCount = 100;
    static constexpr double replayTimeoutSeconds = 45;
    static constexpr qint64 replayOutputCap = 4 * 1024 * 1024;

    struct Options
    {
        std::chrono::milliseconds pollInterval {500};
        QString curlPath = QStringLiteral("/usr/bin/curl");
    };

    explicit RequestInspector(ConfigStore &config, QObject *parent = nullptr);
    RequestInspector(ConfigStore &config, Options options, QObject *parent = nullptr);
    ~RequestInspector() override;
    static RequestInspector &shared();

    // nginx-access.log in the logs folder.
    QString logPath() const;

    const QList<HttpRequest> &requests() const { return m_requests; }
    const QList<HttpRequest> &visibleRequests() const { return m_visibleRequests; }
    bool isMonitoring() const { return m_isMonitoring; }

    // Follows the log from its current end; lines already in it are never listed.
    void startMonitoring();
    // A poll already under way may still deliver its records.
    void stopMonitoring();
    // Empties the list and continues from the log's current end, monitoring or not.
    void clear();

    // Puts a batch of records, given in log order, before the newest, newest first, then trims
    // the list.
    void appendRequests(const QList<HttpRequest> &batch);

    static std::optional<HttpRequest> parseLine(QStringView line);

    // The registered sites, whose names decide which one answered each request; setting them
    // recomputes visibleRequests.
    void setSites(const QList<Site> &sites);
    // The site that answered the request (RequestSite::answering); none when no site did.
    std::optional<Site> answeringSite(const HttpRequest &request) const;

    // Filters; every assignment recomputes visibleRequests.
    const std::optional<QString> &selectedSite() const { return m_criteria.site; }
    void setSelectedSite(const std::optional<QString> &site);
    RequestResourceType selectedResourceType() const { return m_criteria.resourceType; }
    void setSelectedResourceType(RequestResourceType type);
    QString searchText() const { return m_criteria.searchText; }
    void setSearchText(const QString &text);
    RequestStatusFilter selectedStatusFilter() const { return m_criteria.status; }
    void setSelectedStatusFilter(RequestStatusFilter filter);
    RequestMethodFilter selectedMethodFilter() const { return m_criteria.method; }
    void setSelectedMethodFilter(RequestMethodFilter filter);
    // Resource, status and method back to all; the site and the search stay.
    void resetFilters();
    void applyFilters();

    static RequestResourceType resourceType(const HttpRequest &request);
    bool matchesFilters(const HttpRequest &request, const QString &normalizedSearch) const;

    // Replay of a request answered by `site` (none: no site answered it). The outcome arrives
    // in the replay state below; a call while one runs is ignored.
    bool isReplaying() const { return m_isReplaying; }
    const std::optional<QString> &replayOutput() const { return m_replayOutput; }
    const std::optional<QString> &replayError() const { return m_replayError; }
    const std::optional<RequestReplayResult> &replayResult() const { return m_replayResult; }
    void replay(const HttpRequest &request, const std::optional<Site> &site, bool confirmed);
    // Why the request is not replayed at all (RequestReplay::refusal); none when it may be.
    std::optional<QString> replayRefusal(const HttpRequest &request,
                                         const std::optional<Site> &site) const;
    QString replayURL(const HttpRequest &request, const std::optional<Site> &site) const;
    QString curlCommand(const HttpRequest &request, const std::optional<Site> &site) const;
    static QStringList curlArguments(const HttpRequest &request, const QString &url);
    static QMap<QString, QString> filteredReplayHeaders(const QMap<QString, QString> &headers);
    static std::optional<int> parseStatusCode(const QString &output);

Q_SIGNALS:
    void requestsChanged();
    void visibleRequestsChanged();
    void isMonitoringChanged();
    void selectedSiteChanged();
    void selectedResourceTypeChanged();
    void searchTextChanged();
    void selectedStatusFilterChanged();
    void selectedMethodFilterChanged();
    void isReplayingChanged();
    void replayOutputChanged();
    void replayErrorChanged();
    void replayResultChanged();

private:
    void schedulePoll();
    void resetTail();
    void deliver(quint64 generation, const QList<HttpRequest> &batch);
    void setMonitoring(bool monitoring);
    void setReplaying(bool replaying);
    void setReplayOutput(const std::optional<QString> &output);
    void setReplayError(const std::optional<QString> &error);
    void setReplayResult(const std::optional<RequestReplayResult> &result);
    QCoro::Task<> runReplay(HttpRequest request, QString url, QStringList arguments);

    ConfigStore &m_config;
    Options m_options;

    QList<HttpRequest> m_requests;
    QList<HttpRequest> m_visibleRequests;
    bool m_isMonitoring = false;
    RequestFilters::Criteria m_criteria;

    bool m_isReplaying = false;
    std::optional<QString> m_replayOutput;
    std::optional<QString> m_replayError;
    std::optional<RequestReplayResult> m_replayResult;

    QTimer m_pollTimer;
    // Raised by every reset of the reading position; batches carry the value they were read
    // under, and older ones are dropped.
    quint64 m_generation = 0;

    // Touched only on m_thread, through m_worker.
    struct TailState
    {
        AccessLogTail tail;
        quint64 generation = 0;
    };
    TailState m_tailState;
    QThread m_thread;
    std::unique_ptr<QObject> m_worker;
};

Q_DECLARE_METATYPE(HttpRequest)
