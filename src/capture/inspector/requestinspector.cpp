// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/inspector/requestinspector.h"

#include "capture/inspector/accesslogparser.h"
#include "capture/inspector/requestsite.h"
#include "core/configstore.h"
#include "core/mainthread.h"
#include "core/processrunner.h"

#include <QPointer>

#include <algorithm>
#include <iterator>

// Follows nginx's access log into a newest-first list, filters that list and re-sends single
// requests through curl. A timer queues each read onto a worker thread; what it reads is queued
// back to this object's thread, merged into the list and filtered again. A generation number ties
// each batch to the reading position it came from, so a start or clear invalidates what is still
// in transit. The filter setters share one pattern: store, signal if changed, then refilter. A
// replay passes its checks first, then runs as a coroutine that leaves its outcome in the replay
// state.
RequestInspector::RequestInspector(ConfigStore &config, QObject *parent)
    : RequestInspector(config, Options(), parent)
{ }

RequestInspector::RequestInspector(ConfigStore &config, Options options, QObject *parent)
    : QObject(parent)
    , m_config(config)
    , m_options(std::move(options))
    , m_worker(std::make_unique<QObject>())
{
    m_pollTimer.setInterval(m_options.pollInterval);
    connect(&m_pollTimer, &QTimer::timeout, this, &RequestInspector::schedulePoll);
    m_thread.setObjectName(QStringLiteral("com.calvora.inspector"));
    // The worker has no parent, which moveToThread requires. It serves as the address for queued
    // lambdas, which then run in m_thread's event loop.
    m_worker->moveToThread(&m_thread);
    m_thread.start();
}

RequestInspector::~RequestInspector()
{
    // The order matters: no new poll is queued, the event loop is told to end, and wait() lets a
    // running poll finish before the tail state it uses is destroyed.
    m_pollTimer.stop();
    m_thread.quit();
    m_thread.wait();
}

RequestInspector &RequestInspector::shared()
{
    static RequestInspector *const instance
        = adoptedByMainThread(new RequestInspector(ConfigStore::shared()));
    return *instance;
}

QString RequestInspector::logPath() const
{
    return m_config.logDir() + QStringLiteral("/nginx-access.log");
}

void RequestInspector::startMonitoring()
{
    // A second start would move the reading position to the log's end and skip lines not yet
    // polled.
    if (m_isMonitoring)
        return;
    setMonitoring(true);
    // Queued before the timer runs, so the first poll reaches the worker behind the reset.
    resetTail();
    m_pollTimer.start();
}

void RequestInspector::stopMonitoring()
{
    // The generation is not raised here, which is why a batch already in transit still passes the
    // check in deliver.
    setMonitoring(false);
    m_pollTimer.stop();
}

void RequestInspector::clear()
{
    if (!m_requests.isEmpty()) {
        m_requests.clear();
        Q_EMIT requestsChanged();
    }
    applyFilters();
    // Raises the generation, so a batch in transit cannot refill the list just emptied.
    resetTail();
}

void RequestInspector::resetTail()
{
    // Measured now, on this thread, so that exactly the lines appended after the call are
    // read; applied on the worker, after any poll already queued there.
    const quint64 generation = ++m_generation;
    const QString path = logPath();
    const qint64 size = AccessLogTail::currentSize(path);
    const std::optional<AccessLogTail::FileIdentity> identity
        = AccessLogTail::currentIdentity(path);
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, generation, size, identity] {
            // Position and generation change in one worker event, so a poll sees both old or both
            // new. If the generation goes from 3 to 4, a poll queued earlier still reads under 3,
            // and deliver drops its batch.
            m_tailState.tail.reset(size, identity);
            m_tailState.generation = generation;
        },
        Qt::QueuedConnection);
}

void RequestInspector::schedulePoll()
{
    // Resolved on this thread and captured by value, so the worker does not touch the config.
    const QString path = logPath();
    QMetaObject::invokeMethod(
        m_worker.get(),
        [this, path] {
            // A batch beyond the list's size would only be trimmed away again: a large backlog
            // (a first read, a rotated log) yields just its newest lines.
            QList<HttpRequest> batch = m_tailState.tail.poll(path, maxRequests);
            if (batch.isEmpty())
                return;
            // Copied while still on the worker, because a later reset may change it before the
            // batch is delivered.
            const quint64 generation = m_tailState.generation;
            QMetaObject::invokeMethod(
                this, [this, generation, batch = std::move(batch)] { deliver(generation, batch); },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RequestInspector::deliver(quint64 generation, const QList<HttpRequest> &batch)
{
    // Read before a start or clear moved the position: those lines are not to be listed.
    if (generation != m_generation)
        return;
    appendRequests(batch);
}

void RequestInspector::appendRequests(const QList<HttpRequest> &batch)
{
    if (batch.isEmpty())
        return;
    // The list reads newest first, within a batch as across batches; so the trim below drops
    // the oldest lines of a batch too large to keep whole.
    QList<HttpRequest> newestFirst;
    newestFirst.reserve(batch.size() + m_requests.size());
    // Lines a, b, c in log order, added to a list holding z, give c, b, a, z.
    std::copy(batch.crbegin(), batch.crend(), std::back_inserter(newestFirst));
    newestFirst.append(m_requests);
    m_requests = std::move(newestFirst);
    Q_EMIT requestsChanged();
    applyFilters();
    // Cuts a fixed block from the old end: 501 records become 401, so the next 99 single arrivals
    // need no trim. Listeners have already been told of the longer list and are told again.
    if (m_requests.size() > maxRequests) {
        m_requests.remove(m_requests.size() - trimCount, trimCount);
        Q_EMIT requestsChanged();
        applyFilters();
    }
}

std::optional<HttpRequest> RequestInspector::parseLine(QStringView line)
{
    return AccessLogParser::parseLine(line);
}

void RequestInspector::setSites(const QList<Site> &sites)
{
    m_criteria.sites = sites;
    applyFilters();
}

std::optional<Site> RequestInspector::answeringSite(const HttpRequest &request) const
{
    return RequestSite::answering(request, m_criteria.sites, m_config.config().tld);
}

void RequestInspector::setSelectedSite(const std::optional<QString> &site)
{
    if (site != m_criteria.site) {
        m_criteria.site = site;
        Q_EMIT selectedSiteChanged();
    }
    // Runs even when the value is unchanged. A listener to the signal above still sees the
    // previous visible list.
    applyFilters();
}

void RequestInspector::setSelectedResourceType(RequestResourceType type)
{
    if (type != m_criteria.resourceType) {
        m_criteria.resourceType = type;
        Q_EMIT selectedResourceTypeChanged();
    }
    applyFilters();
}

void RequestInspector::setSearchText(const QString &text)
{
    if (text != m_criteria.searchText) {
        m_criteria.searchText = text;
        Q_EMIT searchTextChanged();
    }
    applyFilters();
}

void RequestInspector::setSelectedStatusFilter(RequestStatusFilter filter)
{
    if (filter != m_criteria.status) {
        m_criteria.status = filter;
        Q_EMIT selectedStatusFilterChanged();
    }
    applyFilters();
}

void RequestInspector::setSelectedMethodFilter(RequestMethodFilter filter)
{
    if (filter != m_criteria.method) {
        m_criteria.method = filter;
        Q_EMIT selectedMethodFilterChanged();
    }
    applyFilters();
}

void RequestInspector::resetFilters()
{
    // Each setter refilters by itself, so visibleRequests can change up to three times on the way.
    setSelectedResourceType(RequestResourceType::all);
    setSelectedStatusFilter(RequestStatusFilter::all);
    setSelectedMethodFilter(RequestMethodFilter::all);
}

void RequestInspector::applyFilters()
{
    // Refreshed on each run, so a changed tld takes effect at the next refilter.
    m_criteria.tld = m_config.config().tld;
    QList<HttpRequest> visible = RequestFilters::apply(m_requests, m_criteria);
    // New requests that the filters hide leave the visible list equal, and no signal is sent.
    if (visible != m_visibleRequests) {
        m_visibleRequests = std::move(visible);
        Q_EMIT visibleRequestsChanged();
    }
}

RequestResourceType RequestInspector::resourceType(const HttpRequest &request)
{
    return RequestFilters::resourceType(request);
}

// The caller passes text already normalised. The tld used is the one from the last applyFilters.
bool RequestInspector::matchesFilters(const HttpRequest &request,
                                      const QString &normalizedSearch) const
{
    return RequestFilters::matchesFilters(request, m_criteria, normalizedSearch);
}

void RequestInspector::replay(const HttpRequest &request, const std::optional<Site> &site,
                              bool confirmed)
{
    if (m_isReplaying)
        return;
    // Checked before confirmation, so nobody is asked to confirm a request that would be refused
    // anyway. Output and result of an earlier replay stay.
    if (const std::optional<QString> refused = replayRefusal(request, site)) {
        setReplayError(refused);
        return;
    }
    // A POST without a captured body stops here with a message; the caller repeats the call with
    // `confirmed` true to send it.
    if (RequestReplay::needsConfirmation(request) && !confirmed) {
        setReplayError(RequestReplay::confirmationMessage(request));
        return;
    }
    const QString url = replayURL(request, site);
    QStringList arguments = RequestReplay::replayArguments(request, url, m_config.config());
    // Set before the coroutine starts, since its body may run at once up to the first suspension.
    setReplaying(true);
    setReplayOutput(std::nullopt);
    setReplayError(std::nullopt);
    setReplayResult(std::nullopt);
    // Runs on by itself; its frame goes when it ends.
    runReplay(request, url, std::move(arguments));
}

// Takes its parameters by value: the frame outlives the call to replay, whose references may be
// gone once it suspends.
QCoro::Task<> RequestInspector::runReplay(HttpRequest request, QString url, QStringList arguments)
{
    // The inspector may be destroyed while curl runs; this pointer then turns null and no member
    // is touched after the wait.
    const QPointer<RequestInspector> self(this);
    QElapsedTimer clock;
    clock.start();
    std::optional<ProcessResult> result;
    std::optional<QString> launchError;
    try {
        // The 45-second limit lies above curl's own --max-time of 30, so curl normally gives up
        // first and reports why.
        QCoro::Task<ProcessResult> run = ProcessRunner::runAsync(
            m_options.curlPath, arguments, {}, {}, replayTimeoutSeconds, replayOutputCap);
        result = co_await std::move(run);
    } catch (const ProcessLaunchError &error) {
        // Kept as text rather than let out, so that the code below still runs and ends the
        // replaying state.
        launchError = error.message();
    } catch (const std::exception &error) {
        launchError = QString::fromUtf8(error.what());
    }
    if (!self)
        co_return;

    if (launchError) {
        setReplayError(launchError);
    } else if (result->exitCode != 0) {
        // Covers failures of curl itself, such as a refused connection. An HTTP status like 404 is
        // no failure to curl unless it is given --fail.
        setReplayError(result->stdErr.isEmpty() ? QStringLiteral("curl exited with code ")
                               + QString::number(result->exitCode)
                                                : result->stdErr);
        // Whatever arrived before the failure is kept beside the error.
        setReplayOutput(result->stdOut.isEmpty() ? std::nullopt
                                                 : std::optional<QString>(result->stdOut));
    } else {
        const QString output = result->stdOut.isEmpty()
            ? QStringLiteral("Request completed with no response body.")
            : result->stdOut;
        setReplayOutput(output);
        RequestReplayResult outcome;
        outcome.requestURL = url;
        outcome.requestMethod = request.method;
        outcome.requestHeaders = RequestReplay::filteredHeaders(request.requestHeaders);
        outcome.requestBody = request.requestBody;
        outcome.responseText = output;
        // Parsed from the raw output, not the placeholder text: "HTTP/1.1 404 Not Found" gives
        // 404, empty output gives none.
        outcome.statusCode = RequestReplay::parseStatusCode(result->stdOut);
        // Nanoseconds to milliseconds, 12,500,000 becoming 12.5; starting the curl process is
        // included.
        outcome.elapsedMs = double(clock.nsecsElapsed()) / 1e6;
        setReplayResult(outcome);
    }
    // Comes last, so a listener to isReplayingChanged finds the outcome already in place.
    setReplaying(false);
}

std::optional<QString> RequestInspector::replayRefusal(const HttpRequest &request,
                                                      const std::optional<Site> &site) const
{
    return RequestReplay::refusal(request, site, m_config.config());
}

QString RequestInspector::replayURL(const HttpRequest &request,
                                    const std::optional<Site> &site) const
{
    return RequestReplay::url(request, site, m_config.config());
}

QString RequestInspector::curlCommand(const HttpRequest &request,
                                      const std::optional<Site> &site) const
{
    // Holds the arguments of curlArguments only; the loopback options that replay puts in front
    // are not part of it.
    return RequestReplay::curlCommand(request, replayURL(request, site));
}

QStringList RequestInspector::curlArguments(const HttpRequest &request, const QString &url)
{
    return RequestReplay::curlArguments(request, url);
}

QMap<QString, QString>
RequestInspector::filteredReplayHeaders(const QMap<QString, QString> &headers)
{
    return RequestReplay::filteredHeaders(headers);
}

std::optional<int> RequestInspector::parseStatusCode(const QString &output)
{
    return RequestReplay::parseStatusCode(output);
}

void RequestInspector::setMonitoring(bool monitoring)
{
    if (monitoring != m_isMonitoring) {
        m_isMonitoring = monitoring;
        Q_EMIT isMonitoringChanged();
    }
}

void RequestInspector::setReplaying(bool replaying)
{
    if (replaying != m_isReplaying) {
        m_isReplaying = replaying;
        Q_EMIT isReplayingChanged();
    }
}

void RequestInspector::setReplayOutput(const std::optional<QString> &output)
{
    // Two replays with identical output still signal, because replay clears the value in between.
    if (output != m_replayOutput) {
        m_replayOutput = output;
        Q_EMIT replayOutputChanged();
    }
}

void RequestInspector::setReplayError(const std::optional<QString> &error)
{
    if (error != m_replayError) {
        m_replayError = error;
        Q_EMIT replayErrorChanged();
    }
}

void RequestInspector::setReplayResult(const std::optional<RequestReplayResult> &result)
{
    if (result != m_replayResult) {
        m_replayResult = result;
        Q_EMIT replayResultChanged();
    }
}
