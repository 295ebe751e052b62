// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/phpversion.h"

#include <QHash>
#include <QWidget>

class ConfigStore;
class LogLineList;
class LogLinesModel;
class NginxManager;
class PhpFpmManager;
class QComboBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class ServiceManager;

// The control room of the six core services: one row per service with its port, state,
// automatic-restart switch and start or stop button, the PHP-FPM pools with their own actions,
// the nginx reload warning, the routing banner with its repair, the banner for a system whose
// resolver cannot reach the local domain, the per-service recovery log and the live log. It
// holds no service state: every redraw reads the managers anew and every control calls one of
// their operations.
class ServicesPaneView final : public QWidget
{
    Q_OBJECT

public:
    ServicesPaneView(ServiceManager &services, NginxManager &nginx, PhpFpmManager &phpFpm,
                     ConfigStore &config, QWidget *parent = nullptr);

    QString selectedServiceLog() const { return m_selectedServiceLog; }
    void setSelectedServiceLog(const QString &key);

    LogLinesModel *recoveryLogModel() const { return m_recoveryModel; }
    LogLinesModel *liveLogModel() const { return m_liveModel; }

    // Reads every manager and redraws; runs on each change the service manager publishes.
    void refresh();

private:
    class ServiceRow;
    class PoolRow;

    void refreshBanner();
    void refreshPools();
    void refreshRecoveryLog();
    void refreshLiveLog();
    void startOrStop(const QString &name, bool running);
    void restartPool(PhpVersion version);
    void startPool(PhpVersion version);
    void stopPool(PhpVersion version);

    QPushButton *m_fixRoutingButton = nullptr;
    ServiceManager &m_services;
    NginxManager &m_nginx;
    PhpFpmManager &m_phpFpm;
    ConfigStore &m_config;
    QString m_selectedServiceLog;

    QWidget *m_banner = nullptr;
    QLabel *m_bannerText = nullptr;
    QWidget *m_resolverBanner = nullptr;
    QLabel *m_resolverTitle = nullptr;
    QLabel *m_resolverText = nullptr;
    QWidget *m_table = nullptr;
    QVBoxLayout *m_tableRows = nullptr;
    QHash<QString, ServiceRow *> m_rows;
    QWidget *m_poolList = nullptr;
    QLabel *m_poolCount = nullptr;
    QVBoxLayout *m_poolRows = nullptr;
    QList<PoolRow *> m_pools;
    QComboBox *m_selector = nullptr;
    LogLinesModel *m_recoveryModel = nullptr;
    LogLineList *m_recoveryList = nullptr;
    QLabel *m_recoveryEmpty = nullptr;
    LogLinesModel *m_liveModel = nullptr;
    LogLineList *m_liveList = nullptr;
    qsizetype m_liveCount = 0;
};
