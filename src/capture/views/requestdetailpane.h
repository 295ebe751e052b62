// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "core/site.h"

#include <QWidget>

#include <optional>

class ConfigStore;
class RequestInspector;

// The chosen request in full: method, path and status, replay and copy-as-cURL, the outcome of
// the inspector's latest replay when it was a replay of this request, what the log could not
// capture, and the request's URL, query,
// metadata, referer and user agent. The pane only reads; its Replay button asks the window,
// which decides whether the user must confirm first.
class RequestDetailPane final : public QWidget
{
    Q_OBJECT

public:
    RequestDetailPane(RequestInspector &inspector, QWidget *parent = nullptr);

    const std::optional<HttpRequest> &request() const { return m_request; }
    // The request and the site it was matched to (none: the URL falls back to its host).
    void setRequest(const HttpRequest &request, const std::optional<Site> &site);
    // The request the inspector's replay outcome belongs to from now on.
    void setReplayedRequest(const QUuid &id);

Q_SIGNALS:
    void replayRequested(const HttpRequest &request);

private:
    void rebuild();

    RequestInspector &m_inspector;
    std::optional<HttpRequest> m_request;
    std::optional<Site> m_site;
    std::optional<QUuid> m_replayedRequest;
    QWidget *m_content = nullptr;
};
