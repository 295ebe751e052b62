// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QWidget>

class DiagnosticsExportManager;
class QLabel;
class QProgressBar;
class QPushButton;
class RequestInspector;
class ServiceManager;
class SiteManager;

// What the support bundle holds, how many services, sites and requests it will describe, the
// export button and its outcome. Everything shown comes from the four managers.
class DiagnosticsExportView final : public QWidget
{
    Q_OBJECT

public:
    DiagnosticsExportView(DiagnosticsExportManager &diagnostics, ServiceManager &services,
                          SiteManager &sites, RequestInspector &requests,
                          QWidget *parent = nullptr);

    // The three lists as they are now, handed to the manager.
    void exportBundle();

    QString servicesCountText() const;
    QString sitesCountText() const;
    QString requestsCountText() const;

private:
    void refreshCounts();
    void refreshState();

    DiagnosticsExportManager &m_diagnostics;
    ServiceManager &m_services;
    SiteManager &m_sites;
    RequestInspector &m_requests;
    QProgressBar *m_busy = nullptr;
    QLabel *m_servicesCount = nullptr;
    QLabel *m_sitesCount = nullptr;
    QLabel *m_requestsCount = nullptr;
    QPushButton *m_exportButton = nullptr;
    QLabel *m_status = nullptr;
    QWidget *m_revealRow = nullptr;
    QLabel *m_bundleName = nullptr;
};
