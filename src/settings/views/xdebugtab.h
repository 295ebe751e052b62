// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "settings/views/settingsdependencies.h"

#include <QWidget>

#include <QCoroTask>

class QCheckBox;
class QLabel;
class QVBoxLayout;
class SiteManager;
class XdebugManager;

// The per-site step-debugger switches, the trigger mode, and the install and web test of a
// site's Xdebug. Everything shown is drawn from the Xdebug manager's and the site registry's
// published state; every control starts one manager operation and watches that state.
class XdebugTab final : public QWidget
{
    Q_OBJECT

public:
    XdebugTab(SettingsDependencies deps, SiteManager &sites, XdebugManager &xdebug,
              QWidget *parent = nullptr);

    // The text whose change starts a new runtime refresh: "version:name" per site, by "|".
    static QString refreshKey(const QList<Site> &sites);
    // How many times the runtimes were refreshed (tests).
    int refreshCount() const { return m_refreshCount; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    static QCoro::Task<void> run(QCoro::Task<void> task);
    static QCoro::Task<void> install(XdebugManager *xdebug, Site site);
    void refreshIfKeyChanged(bool force);
    void redraw();
    QWidget *siteRow(const Site &site);

    SettingsDependencies m_deps;
    SiteManager &m_sites;
    XdebugManager &m_xdebug;
    QString m_refreshKey;
    int m_refreshCount = 0;
    bool m_redrawPending = false;
    QCheckBox *m_trigger = nullptr;
    QLabel *m_triggerText = nullptr;
    QVBoxLayout *m_rows = nullptr;
};
