// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "capture/inspector/httprequest.h"
#include "capture/inspector/requestfilters.h"
#include "capture/views/recordlistmodel.h"
#include "core/site.h"

#include <QHash>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class CaptureRowList;
class CaptureSplit;
class ConfigStore;
class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;

class QPushButton;
class QToolButton;
class RequestDetailPane;
class RequestInspector;
class SiteManager;

// The request inspector's window: Monitor and Pause, Clear, the five filters, the list of the
// requests that pass them and the chosen one in the detail pane, and the question before a
// replay that cannot send the original body. Everything listed comes from the shared
// RequestInspector, which outlives the window; the window keeps only the chosen request and a
// pending confirmation.
class RequestInspectorView final : public QWidget
{
    Q_OBJECT

public:
    RequestInspectorView(RequestInspector &inspector, SiteManager &sites, ConfigStore &config,
                         QWidget *parent = nullptr);

    const std::optional<HttpRequest> &selectedRequest() const { return m_selectedRequest; }
    void setSelectedRequest(const std::optional<HttpRequest> &request);
    const std::optional<HttpRequest> &pendingRiskyReplay() const { return m_pendingRiskyReplay; }

    void toggleMonitoring();
    void clearRequests();
    // What the detail pane's Replay does: at once, or after the user's confirmation.
    void replayRequest(const HttpRequest &request);
    void confirmRiskyReplay();
    void dismissRiskyReplay();
    std::optional<Site> matchingSite(const HttpRequest &request) const;

    CaptureRowList *list() const { return m_list; }
    QComboBox *sitePicker() const { return m_sitePicker; }
    QToolButton *methodMenuButton() const { return m_methodMenu; }
    QToolButton *statusMenuButton() const { return m_statusMenu; }
    QAbstractButton *resourceChip(RequestResourceType type) const { return m_chips.value(type); }
    QMessageBox *replayConfirmation() const { return m_confirmation; }
    RequestDetailPane *detailPane() const { return m_detail; }

private:
    // Replays now, and ties the detail pane's replay outcome to the request.
    void startReplay(const HttpRequest &request, bool confirmed);
    void refreshList();
    void refreshToolbar();
    void refreshFilters();
    void refreshSitePicker();
    void refreshDetail();

    RequestInspector &m_inspector;
    SiteManager &m_sites;
    ConfigStore &m_config;

    std::optional<HttpRequest> m_selectedRequest;
    std::optional<HttpRequest> m_pendingRiskyReplay;

    QWidget *m_monitoringDot = nullptr;
    QLineEdit *m_search = nullptr;
    QComboBox *m_sitePicker = nullptr;
    QLabel *m_count = nullptr;
    QPushButton *m_monitor = nullptr;
    QHash<RequestResourceType, QAbstractButton *> m_chips;
    QToolButton *m_methodMenu = nullptr;
    QToolButton *m_statusMenu = nullptr;
    CaptureSplit *m_split = nullptr;
    CaptureRowList *m_list = nullptr;
    RecordListModel<HttpRequest> *m_model = nullptr;
    RequestDetailPane *m_detail = nullptr;
    QPointer<QMessageBox> m_confirmation;
};
