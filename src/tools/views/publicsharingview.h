// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QWidget>

class BinaryDownloadManager;
class BinaryManager;
class ConfigStore;
class Desktop;
class QLabel;
class QPushButton;
class QStackedWidget;
class TunnelManager;

// The content of the site pane's sharing card: installs cloudflared when it is missing, and
// otherwise starts, shows and stops the shown site's quick tunnel. It owns nothing: the
// download and the tunnel are the managers', so a tunnel keeps running when another site is
// shown, and the card shows its state again when the site comes back.
class PublicSharingView final : public QWidget
{
    Q_OBJECT

public:
    static inline const QString title = QStringLiteral("Public Sharing (Cloudflare Tunnel)");
    static inline const QString symbol = QStringLiteral("network.badge.shield.half.filled");

    struct Dependencies
    {
        TunnelManager &tunnels;
        BinaryDownloadManager &downloads;
        BinaryManager &binaries;
        ConfigStore &config;
        Desktop &desktop;
    };

    PublicSharingView(Dependencies deps, const Site &site, QWidget *parent = nullptr);

    const Site &site() const { return m_site; }
    void setSite(const Site &site);

    // The controls' actions.
    void installCloudflared();
    void startTunnel();
    void stopTunnel();
    void openPublicAddress();

    // Which view is up: the install view, or the tunnel view.
    bool showsTunnelView() const;

private:
    QWidget *buildInstallView();
    QWidget *buildTunnelView();
    void refresh();

    Dependencies m_deps;
    Site m_site;
    QStackedWidget *m_views = nullptr;
    QStackedWidget *m_installStates = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_installError = nullptr;
    QLabel *m_domain = nullptr;
    QStackedWidget *m_tunnelStates = nullptr;
    // What starts new work for the site (a tunnel, the program's download); a tunnel under way
    // stays stoppable whatever the site's state.
    QList<QPushButton *> m_offers;
    QLabel *m_address = nullptr;
    class CopyButton *m_copy = nullptr;
    QLabel *m_tunnelError = nullptr;
};
