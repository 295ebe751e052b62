// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/publicsharingview.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/desktop.h"
#include "provisioning/binarydownloadmanager.h"
#include "sites/servingrecord.h"
#include "tools/tunnelmanager.h"
#include "tools/views/smallbuttons.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/elidedlabel.h"
#include "ui/spinner.h"
#include "ui/statusdot.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "webstack/nginxmanager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <QCoroTask>

using namespace Qt::StringLiterals;

namespace {

// Shows the sharing card of one site as two nested choices: install cloudflared, or control the
// site's tunnel. The widgets hold no state of their own; buttons pass requests to the download and
// tunnel managers, whose change signals lead back to refresh. That method reads the current
// install, download, site and tunnel state and picks the pages to show. Both views are built once
// in the constructor and must exist before the first refresh, which writes into their labels and
// buttons.
const QString cloudflared = u"cloudflared"_s;

// The values are page indexes, so buildInstallView and buildTunnelView must add their pages in
// exactly this order. A page inserted in between without its enumerator would make refresh show
// the wrong one.
enum InstallPage { installIdle, installProgress, installFailed, installCompleted };
enum TunnelPage { tunnelStopped, tunnelStarting, tunnelActive, tunnelFailed };

// Without a colour the label keeps its default text colour. It has no parent until a layout placed
// on a widget takes it in.
QLabel *text(const QString &content, const QFont &font, const QColor &color = {})
{
    auto *label = new QLabel(content);
    label->setFont(font);
    label->setWordWrap(true);
    if (color.isValid())
        SystemColors::setTextColor(label, color);
    return label;
}

QWidget *row(std::initializer_list<QWidget *> widgets, int spacing)
{
    auto *box = new QWidget;
    auto *layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets)
        layout->addWidget(widget, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, so the widgets stay together at the leading edge.
    layout->addStretch(1);
    return box;
}

QWidget *column(std::initializer_list<QWidget *> widgets, int spacing)
{
    auto *box = new QWidget;
    auto *layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget *widget : widgets)
        layout->addWidget(widget);
    return box;
}

QWidget *progressRow(QLabel *caption, const QColor &color)
{
    // The caption gets its colour here, which is why callers create it without one.
    SystemColors::setTextColor(caption, color);
    return row({new Spinner(12), caption}, 8);
}

// A free coroutine that holds nothing of the view, so an install goes on if the card is closed
// meanwhile. The pointer is taken by value because a coroutine keeps its own copy of such
// parameters for as long as it runs.
QCoro::Task<void> installTask(QPointer<BinaryDownloadManager> downloads)
{
    if (!downloads)
        co_return;
    QCoro::Task<void> install = downloads->installCloudflared();
    co_await std::move(install);
}

} // namespace

PublicSharingView::PublicSharingView(Dependencies deps, const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_deps(deps)
    , m_site(site)
{
    setObjectName(u"publicSharing"_s);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_views = new QStackedWidget;
    // The order fixes the indexes: 0 is the install view and 1 the tunnel view, as refresh and
    // showsTunnelView expect.
    m_views->addWidget(buildInstallView());
    m_views->addWidget(buildTunnelView());
    layout->addWidget(m_views);

    // Downloads of other programs are announced by the same signal and are filtered out by name.
    connect(&m_deps.downloads, &BinaryDownloadManager::downloadStateChanged, this,
            [this](const QString &name) {
                if (name == cloudflared)
                    refresh();
            });
    connect(&m_deps.tunnels, &TunnelManager::tunnelStatesChanged, this,
            [this](const QUuid &siteId) {
                // The site is compared when the signal arrives, so after setSite the card follows
                // the new site without being reconnected.
                if (siteId == m_site.id)
                    refresh();
            });
    // The domain shown is worked out from the settings, so it has to be renewed when they change.
    connect(&m_deps.config, &ConfigStore::configChanged, this, &PublicSharingView::refresh);
    refresh();
}

QWidget *PublicSharingView::buildInstallView()
{
    const QPalette &pal = palette();
    QLabel *explanation
        = text(u"Expose your local website to the internet using a secure, zero-config Cloudflare "
               "Tunnel. Perfect for testing Stripe/Shopify webhooks or sharing your work."_s,
               AppFont::regular11(), SystemColors::secondary(pal));

    m_installStates = new QStackedWidget;
    QPushButton *install = SmallButtons::prominent(u"Download & Install cloudflared"_s,
                                                   SystemColors::color(SystemColor::blue, pal));
    install->setObjectName(u"installCloudflared"_s);
    // Buttons in m_offers are the ones refresh disables for a site that cannot be served. Stop,
    // Cancel and Open are left out, so a tunnel can be ended whatever the site's condition.
    m_offers.append(install);
    connect(install, &QPushButton::clicked, this, &PublicSharingView::installCloudflared);
    m_installStates->addWidget(row({install}, 0));

    // The text is filled in by refresh from the description of the running download step.
    m_progressText = text(QString(), AppFont::regular11());
    m_progressText->setObjectName(u"installProgress"_s);
    m_installStates->addWidget(progressRow(m_progressText, SystemColors::secondary(pal)));

    m_installError
        = text(QString(), AppFont::regular11(), SystemColors::color(SystemColor::red, pal));
    m_installError->setObjectName(u"installError"_s);
    QPushButton *retry = SmallButtons::bordered(u"Retry Download"_s);
    retry->setObjectName(u"retryDownload"_s);
    m_offers.append(retry);
    // Retrying takes the same path as the first attempt; the page changes once the download
    // manager announces a new state.
    connect(retry, &QPushButton::clicked, this, &PublicSharingView::installCloudflared);
    m_installStates->addWidget(column({m_installError, row({retry}, 0)}, 4));

    // This page is visible only while the download counts as completed but the program is not yet
    // found installed. Once it is found, refresh switches to the tunnel view.
    QLabel *completed = text(u"Installation complete! Re-checking status..."_s,
                             AppFont::regular11(), SystemColors::color(SystemColor::green, pal));
    completed->setObjectName(u"installCompleted"_s);
    m_installStates->addWidget(completed);

    QWidget *view = column({explanation, m_installStates}, 8);
    view->setObjectName(u"installView"_s);
    return view;
}

QWidget *PublicSharingView::buildTunnelView()
{
    const QPalette &pal = palette();
    const QColor red = SystemColors::color(SystemColor::red, pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    m_domain = text(QString(), AppFont::semibold11());
    m_domain->setObjectName(u"sharedDomain"_s);
    QWidget *domainRow
        = row({text(u"Share local domain:"_s, AppFont::regular11(), SystemColors::secondary(pal)),
               m_domain},
              4);

    m_tunnelStates = new QStackedWidget;
    QPushButton *start = SmallButtons::prominent(u"Start Tunnel / Share Site"_s, blue,
                                                 u"arrow.up.right.and.arrow.down.left.rectangle"_s);
    start->setObjectName(u"startTunnel"_s);
    m_offers.append(start);
    connect(start, &QPushButton::clicked, this, &PublicSharingView::startTunnel);
    m_tunnelStates->addWidget(row({start}, 0));

    // No button here ends the start. The page goes away when the tunnel manager reports an
    // address, an exit or the time-out.
    QWidget *starting = progressRow(text(u"Creating public tunnel..."_s, AppFont::regular11()),
                                    SystemColors::secondary(pal));
    starting->setObjectName(u"tunnelStarting"_s);
    m_tunnelStates->addWidget(starting);

    // The address gives up its middle where the card is narrow, so that its start and its host
    // stay in view; the tooltip holds it whole and Copy takes it whole.
    auto *address = new ElidedLabel;
    address->setElideMode(Qt::ElideMiddle);
    address->setFont(AppFont::monoRegular11());
    SystemColors::setTextColor(address, blue);
    m_address = address;
    m_address->setObjectName(u"publicAddress"_s);
    // The colour is written with its alpha channel, as a plain name would lose the transparency
    // and paint a solid blue behind blue text.
    m_address->setStyleSheet(u"QLabel { background: %1; border-radius: 4px; padding: 6px; }"_s.arg(
        SystemColors::withOpacity(blue, 0.06).name(QColor::HexArgb)));
    // The button starts with nothing to copy and receives the address from refresh when the tunnel
    // becomes active.
    m_copy = new CopyButton(QString(), u"Copy"_s);
    m_copy->setObjectName(u"copyAddress"_s);
    QPushButton *open = SmallButtons::bordered(u"Open"_s);
    open->setObjectName(u"openAddress"_s);
    connect(open, &QPushButton::clicked, this, &PublicSharingView::openPublicAddress);
    const Ui::CardRow addressRow = Ui::cardRow(m_address);
    addressRow.controls->addWidget(m_copy);
    addressRow.controls->addWidget(open);
    QPushButton *stop = SmallButtons::bordered(u"Stop Sharing"_s);
    stop->setObjectName(u"stopSharing"_s);
    SystemColors::setTextColor(stop, red);
    stop->setStyleSheet(u"QPushButton { color: %1; }"_s.arg(red.name(QColor::HexArgb)));
    connect(stop, &QPushButton::clicked, this, &PublicSharingView::stopTunnel);
    auto *dot = new StatusDot(SystemColors::color(SystemColor::green, pal), false);
    m_tunnelStates->addWidget(
        column({row({dot,
                     text(u"Site publicly available at:"_s, AppFont::semibold11(),
                          SystemColors::secondary(pal))},
                    4),
                addressRow.widget, row({stop}, 0)},
               8));

    m_tunnelError = text(QString(), AppFont::regular10(), SystemColors::secondary(pal));
    m_tunnelError->setObjectName(u"tunnelError"_s);
    QPushButton *retry = SmallButtons::prominent(u"Retry"_s, blue);
    retry->setObjectName(u"retryTunnel"_s);
    m_offers.append(retry);
    connect(retry, &QPushButton::clicked, this, &PublicSharingView::startTunnel);
    QPushButton *cancel = SmallButtons::bordered(u"Cancel"_s);
    cancel->setObjectName(u"cancelTunnel"_s);
    // A failed tunnel is dismissed through the ordinary stop: it replaces the failed state with
    // stopped, which discards the message and brings back the start page.
    connect(cancel, &QPushButton::clicked, this, &PublicSharingView::stopTunnel);
    m_tunnelStates->addWidget(column({text(u"Tunnel Failed"_s, AppFont::semibold11(), red),
                                      m_tunnelError, row({retry, cancel}, 6)},
                                     6));

    QWidget *view = column({domainRow, m_tunnelStates}, 8);
    view->setObjectName(u"tunnelView"_s);
    return view;
}

void PublicSharingView::setSite(const Site &site)
{
    // The new record may differ only in whether the site is served, so everything is redrawn even
    // when the id is the same.
    m_site = site;
    refresh();
}

bool PublicSharingView::showsTunnelView() const
{
    return m_views->currentIndex() == 1;
}

// Asked afresh every time: an install that finished, or a program that vanished, shows at once.
void PublicSharingView::refresh()
{
    const bool installed = m_deps.binaries.isCloudflaredInstalled();
    // Both inner stacks are updated below whichever view is in front, so the hidden one is already
    // right when it comes forward.
    m_views->setCurrentIndex(installed ? 1 : 0);

    const DownloadState download = m_deps.downloads.state(cloudflared);
    switch (download.kind()) {
    case DownloadState::Kind::idle:
        m_installStates->setCurrentIndex(installIdle);
        break;
    // The three working steps share one page and differ only in the description shown.
    case DownloadState::Kind::preparing:
    case DownloadState::Kind::downloading:
    case DownloadState::Kind::extracting:
        m_progressText->setText(download.description());
        m_installStates->setCurrentIndex(installProgress);
        break;
    case DownloadState::Kind::failed:
        m_installError->setText(u"Installation failed: "_s + download.message());
        m_installStates->setCurrentIndex(installFailed);
        break;
    case DownloadState::Kind::completed:
        m_installStates->setCurrentIndex(installCompleted);
        break;
    }

    m_domain->setText(m_site.domain(m_deps.config.config()));
    // A site nginx cannot serve has nothing to share, nor a reason to fetch the program that
    // would share it; one waiting only for the stack is served once the stack starts.
    const bool servable = m_site.isServed() || ServingRecord::waitsForStack(m_site);
    // Install, its retry, start and the tunnel's retry are switched together. For example, a site
    // that is neither served nor waiting for the stack gets all four disabled, with the reason as
    // their tooltip; an empty tooltip removes that reason again.
    for (QPushButton *offer : std::as_const(m_offers)) {
        offer->setEnabled(servable);
        offer->setToolTip(servable ? QString() : m_site.unservedMessage());
    }
    const TunnelState tunnel = m_deps.tunnels.tunnelState(m_site.id);
    switch (tunnel.kind()) {
    case TunnelState::Kind::stopped:
        m_tunnelStates->setCurrentIndex(tunnelStopped);
        break;
    case TunnelState::Kind::starting:
        m_tunnelStates->setCurrentIndex(tunnelStarting);
        break;
    case TunnelState::Kind::active:
        // Label, tooltip and copy button take the same address, so what is copied matches what is
        // shown even when the label elides it.
        m_address->setText(tunnel.publicUrl());
        m_address->setToolTip(tunnel.publicUrl());
        m_copy->setContent(tunnel.publicUrl());
        m_tunnelStates->setCurrentIndex(tunnelActive);
        break;
    case TunnelState::Kind::failed:
        m_tunnelError->setText(tunnel.error());
        m_tunnelStates->setCurrentIndex(tunnelFailed);
        break;
    }
}

void PublicSharingView::installCloudflared()
{
    // The returned task is dropped on purpose: a QCoro task starts at once and runs on without its
    // handle. Progress and failure reach the card through downloadStateChanged, not through a
    // result here.
    installTask(&m_deps.downloads);
}

void PublicSharingView::startTunnel()
{
    // The port as the settings give it now: a changed port applies to the next start.
    m_deps.tunnels.startTunnel(m_site, NginxManager::httpListenPort(m_deps.config.config()));
}

void PublicSharingView::stopTunnel()
{
    // Serves both Stop Sharing and Cancel. The page is not switched here; the state change comes
    // back through the signal and refresh does it.
    m_deps.tunnels.stopTunnel(m_site.id);
}

void PublicSharingView::openPublicAddress()
{
    // The address is read from the tunnel's state at the click, not from the label. If the tunnel
    // has ended meanwhile the text is empty, the URL is invalid and nothing opens.
    const QUrl url(m_deps.tunnels.tunnelState(m_site.id).publicUrl(), QUrl::StrictMode);
    // A relative URL can be valid without a scheme, so the scheme is checked as well before the
    // desktop is asked to open it.
    if (url.isValid() && !url.scheme().isEmpty())
        m_deps.desktop.openUrl(url);
}
