// SPDX-License-Identifier: GPL-3.0-or-later
#include "diagnostics/views/diagnosticsexportview.h"

#include "capture/inspector/requestinspector.h"
#include "diagnostics/diagnosticsexportmanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"

#include <QFileInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Builds a page that shows how much a support bundle will cover and lets the user export it. The
// constructor lays out the widgets once, connects the managers' change signals to two refresh
// methods, then calls both to fill the first display. Counts come from the service, site and
// request managers through refreshCounts(); progress, outcome and the reveal row come from the
// diagnostics manager through refreshState(). A click passes the current lists to that manager,
// and the outcome comes back through its signals. The managers are held by reference, so they must
// outlive the view.
QWidget *countLabel(const QString &symbol, QLabel *&text)
{
    // Made without a parent: the layout the caller adds it to takes ownership, just as this row
    // takes the two labels below.
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(4);
    auto *icon = new QLabel;
    icon->setPixmap(Icons::pixmap(symbol, row->palette().color(QPalette::PlaceholderText), 12));
    // Assigned through the reference, so the caller's member points at this label. It stays empty
    // until refreshCounts() fills it.
    text = new QLabel;
    text->setFont(AppFont::regular11());
    text->setForegroundRole(QPalette::PlaceholderText);
    layout->addWidget(icon);
    layout->addWidget(text);
    return row;
}

} // namespace

DiagnosticsExportView::DiagnosticsExportView(DiagnosticsExportManager &diagnostics,
                                             ServiceManager &services, SiteManager &sites,
                                             RequestInspector &requests, QWidget *parent)
    : QWidget(parent)
    , m_diagnostics(diagnostics)
    , m_services(services)
    , m_sites(sites)
    , m_requests(requests)
{
    setMinimumSize(560, 380);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *header = new QWidget;
    auto *headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(14, 10, 14, 10);
    auto *headerIcon = new QLabel;
    headerIcon->setPixmap(Icons::pixmap(QStringLiteral("square.grid.2x2.fill"),
                                        palette().color(QPalette::WindowText), 14));
    auto *title = new QLabel(tr("Support Diagnostics"));
    title->setFont(AppFont::semibold12());
    m_busy = new QProgressBar;
    // An equal minimum and maximum put the bar in Qt's busy mode; the view reads only whether an
    // export runs, not how far it is.
    m_busy->setRange(0, 0);
    m_busy->setMaximumWidth(80);
    m_busy->setMaximumHeight(10);
    m_busy->setTextVisible(false);
    headerLayout->addWidget(headerIcon);
    headerLayout->addWidget(title);
    headerLayout->addStretch();
    headerLayout->addWidget(m_busy);
    layout->addWidget(header);

    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    auto *body = new QWidget;
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(24, 24, 24, 24);
    bodyLayout->setSpacing(16);
    auto *boxIcon = new QLabel;
    boxIcon->setPixmap(Icons::pixmap(QStringLiteral("shippingbox.fill"), QColor(0x0a, 0x84, 0xff),
                                     34, devicePixelRatioF()));
    auto *heading = new QLabel(tr("Create a support-ready diagnostics bundle"));
    QFont headingFont = heading->font();
    headingFont.setPointSize(18);
    headingFont.setBold(true);
    heading->setFont(headingFont);
    heading->setWordWrap(true);
    auto *explanation = new QLabel(
        tr("Calvora collects sanitized service status, configuration metadata, site summaries, "
           "recent request timings, system information, and redacted log excerpts. Project "
           "source, databases, mail, environment files, and private keys are excluded."));
    explanation->setWordWrap(true);
    explanation->setFont(AppFont::regular12());
    explanation->setForegroundRole(QPalette::PlaceholderText);

    auto *counts = new QWidget;
    auto *countsLayout = new QHBoxLayout(counts);
    countsLayout->setContentsMargins(0, 0, 0, 0);
    countsLayout->setSpacing(8);
    countsLayout->addWidget(countLabel(QStringLiteral("server.rack"), m_servicesCount));
    countsLayout->addWidget(countLabel(QStringLiteral("globe"), m_sitesCount));
    countsLayout->addWidget(
        countLabel(QStringLiteral("antenna.radiowaves.left.and.right"), m_requestsCount));
    countsLayout->addStretch();

    // Created without a caption, because refreshState() picks one according to whether an export
    // is running.
    m_exportButton = new QPushButton;
    m_exportButton->setIcon(
        Icons::icon(QStringLiteral("square.and.arrow.up"), palette().color(QPalette::ButtonText)));
    m_exportButton->setDefault(true);
    m_exportButton->setMinimumHeight(32);
    connect(m_exportButton, &QPushButton::clicked, this, &DiagnosticsExportView::exportBundle);

    m_status = new QLabel;
    m_status->setFont(AppFont::regular11());
    m_status->setObjectName(QStringLiteral("diagnosticsStatus"));
    // The text can include an error from elsewhere. Plain text keeps QLabel from detecting markup
    // in it and rendering characters such as "<" as tags.
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);

    // The button and the file name share one container, so refreshState() can show or hide both
    // with a single call.
    m_revealRow = new QWidget;
    auto *revealLayout = new QHBoxLayout(m_revealRow);
    revealLayout->setContentsMargins(0, 0, 0, 0);
    auto *reveal = new QPushButton(tr("Reveal in File Manager"));
    connect(reveal, &QPushButton::clicked, this,
            [this] { m_diagnostics.revealLastExport(); });
    m_bundleName = new QLabel;
    m_bundleName->setFont(AppFont::monoRegular10());
    m_bundleName->setForegroundRole(QPalette::PlaceholderText);
    m_bundleName->setTextFormat(Qt::PlainText);
    m_bundleName->setWordWrap(false);
    revealLayout->addWidget(reveal);
    // The stretch factor gives the name the width left over, while the button keeps its own size.
    revealLayout->addWidget(m_bundleName, 1);

    bodyLayout->addWidget(boxIcon);
    bodyLayout->addWidget(heading);
    bodyLayout->addWidget(explanation);
    bodyLayout->addWidget(counts);
    bodyLayout->addWidget(m_exportButton);
    bodyLayout->addWidget(m_status);
    bodyLayout->addWidget(m_revealRow);
    bodyLayout->addStretch();
    // The text wraps at the window's width and may need more height than the window has (a
    // larger font, a long failure): the body scrolls instead of being cut. The area itself is
    // no stop for Tab.
    auto *scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // The body follows the viewport's width, which is what makes the labels wrap. With the
    // horizontal bar off, extra content can only grow downwards.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->setWidget(body);
    layout->addWidget(scroll, 1);

    // A change in one list re-reads all three counts, so the handler need not know which manager
    // sent the signal.
    connect(&m_services, &ServiceManager::servicesChanged, this, &DiagnosticsExportView::refreshCounts);
    connect(&m_sites, &SiteManager::sitesChanged, this, &DiagnosticsExportView::refreshCounts);
    connect(&m_requests, &RequestInspector::requestsChanged, this,
            &DiagnosticsExportView::refreshCounts);
    // Four signals lead to one slot that re-reads the whole state, so their order does not matter.
    // A refresh between two of them may show a mix of old and new values until the next one
    // arrives.
    connect(&m_diagnostics, &DiagnosticsExportManager::isExportingChanged, this,
            &DiagnosticsExportView::refreshState);
    connect(&m_diagnostics, &DiagnosticsExportManager::statusMessageChanged, this,
            &DiagnosticsExportView::refreshState);
    connect(&m_diagnostics, &DiagnosticsExportManager::lastErrorChanged, this,
            &DiagnosticsExportView::refreshState);
    connect(&m_diagnostics, &DiagnosticsExportManager::lastExportPathChanged, this,
            &DiagnosticsExportView::refreshState);
    // The signals announce later changes only. Without these calls the labels and the button would
    // start empty, and an export already running would not show as busy.
    refreshCounts();
    refreshState();
}

void DiagnosticsExportView::exportBundle()
{
    // The lists are read at the moment of the click, not taken from the displayed counts. No
    // widget is touched here; the button is disabled when refreshState() sees the export running.
    m_diagnostics.exportBundle(m_services.services(), m_sites.sites(), m_requests.requests());
}

QString DiagnosticsExportView::servicesCountText() const
{
    // Returns the displayed text, not a fresh count, so it changes only when refreshCounts() has
    // run.
    return m_servicesCount->text();
}

QString DiagnosticsExportView::sitesCountText() const
{
    return m_sitesCount->text();
}

QString DiagnosticsExportView::requestsCountText() const
{
    return m_requestsCount->text();
}

void DiagnosticsExportView::refreshCounts()
{
    m_servicesCount->setText(tr("%1 services").arg(m_services.services().size()));
    m_sitesCount->setText(tr("%1 sites").arg(m_sites.sites().size()));
    m_requestsCount->setText(tr("%1 requests").arg(m_requests.requests().size()));
}

// Derives the state-dependent widgets from the manager's current values and remembers nothing
// between calls, so it can be repeated freely.
void DiagnosticsExportView::refreshState()
{
    const bool exporting = m_diagnostics.isExporting();
    m_busy->setVisible(exporting);
    m_exportButton->setEnabled(!exporting);
    m_exportButton->setText(exporting ? tr("Building Bundle…") : tr("Export Diagnostics Bundle"));

    // A failure says why: the manager's message alone only says that it failed.
    const QString message = m_diagnostics.statusMessage();
    const std::optional<QString> error = m_diagnostics.lastError();
    // The message alone decides whether the label is shown; an error only adds detail and colour.
    m_status->setVisible(!message.isEmpty());
    // "Export failed" with the error "Disk full" becomes "Export failed: Disk full". The
    // two-argument arg() replaces both markers in one pass, so a "%2" inside the message is not
    // mistaken for a marker.
    m_status->setText(error && !message.isEmpty() ? tr("%1: %2").arg(message, *error) : message);
    // Starting again from the view's own palette drops the red of an earlier failure once
    // lastError() is empty.
    QPalette statusPalette = palette();
    statusPalette.setColor(QPalette::WindowText,
                           error ? QColor(Qt::red) : palette().color(QPalette::PlaceholderText));
    m_status->setPalette(statusPalette);

    const std::optional<QString> archive = m_diagnostics.lastExportPath();
    // Depends on the path alone, so the row stays visible during a new export or after a failure
    // for as long as the manager still reports a path.
    m_revealRow->setVisible(archive.has_value());
    m_bundleName->setText(archive ? QFileInfo(*archive).fileName() : QString());
}
