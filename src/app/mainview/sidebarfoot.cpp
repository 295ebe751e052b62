// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/mainview/sidebarfoot.h"

#include "services/servicemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/symbolcircle.h"
#include "ui/systemcolors.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// A chromeless button drawn as a tinted rounded bar; its label is laid out by its children.
class FootButton final : public QAbstractButton
{
public:
    // Tab reaches the button but a mouse click does not give it focus, so the focus ring in
    // paintEvent appears for keyboard users and not after a click.
    explicit FootButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        setFocusPolicy(Qt::TabFocus);
    }
    QColor color() const { return m_color; }
    // The colour feeds only paintEvent; the text, symbol and spinner inside are separate widgets
    // that SidebarFoot::applyColors tints itself.
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }
    // The size comes from the child layout, since the button draws no label of its own. Without a
    // layout the hint is an invalid QSize, which leaves the size to the parent layout.
    QSize sizeHint() const override { return layout() ? layout()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The wash doubles in strength, from 0.1 to 0.2, while the button is held down; that is
        // its only pressed feedback.
        p.setBrush(SystemColors::withOpacity(m_color, isDown() ? 0.2 : 0.1));
        p.drawRoundedRect(QRectF(rect()), 6, 6);
        if (hasFocus()) {
            p.setPen(QPen(SystemColors::withOpacity(m_color, 0.6), 1));
            p.setBrush(Qt::NoBrush);
            // A one-pixel pen is centred on its path, so the rectangle moves in by half a pixel to
            // keep the whole stroke inside the widget. The brush was cleared first, or the wash
            // would be painted a second time.
            p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        }
    }

private:
    QColor m_color;
};

// One line of text, cut with an ellipsis when the column is too narrow for it.
class ElidingLabel final : public QLabel
{
public:
    using QLabel::QLabel;

    // A zero minimum width lets the layout squeeze the label below its text; the height still
    // follows the font.
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    // Elides at paint time against the current width, so text() always keeps the full string and
    // the cut adapts when the sidebar is resized. QLabel's own painting is bypassed: only a single
    // line of plain text is drawn, left aligned.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setPen(palette().color(foregroundRole()));
        const QRect area = contentsRect();
        p.drawText(area, Qt::AlignVCenter | Qt::AlignLeft,
                   fontMetrics().elidedText(text(), Qt::ElideRight, area.width()));
    }
};

void setTextColor(QLabel *label, const QColor &color)
{
    // Labels inside a button draw in the button's text role, the others in the window's.
    QPalette pal = label->palette();
    pal.setColor(QPalette::WindowText, color);
    pal.setColor(QPalette::ButtonText, color);
    label->setPalette(pal);
}

} // namespace

// Maps the service state to everything the foot shows, without touching a widget or the manager.
// Provisioning wins over the state for the status line, and only a running state looks at `down`
// and `warnings`; `runningOutsideStart` matters only when stopped.
SidebarFootAppearance SidebarFootAppearance::of(ServiceState state, bool provisioning,
                                                bool downloading, const QString &status,
                                                const QStringList &down,
                                                const QStringList &warnings,
                                                const QStringList &runningOutsideStart)
{
    SidebarFootAppearance a;
    a.provisioning = provisioning;
    const bool running = state == ServiceState::running;
    if (provisioning) {
        // A status message from the manager takes precedence; the generic texts fill in only while
        // it is empty.
        if (!status.isEmpty())
            a.statusText = status;
        else
            a.statusText = downloading ? SidebarFoot::tr("Downloading services...")
                                       : SidebarFoot::tr("Starting services...");
        // No dot tone is chosen in this branch because present() hides the dot while provisioning
        // and shows the spinner in its place.
        a.statusTone = FootTone::blue;
    } else {
        switch (state) {
        case ServiceState::running:
            // A stopped service outranks warnings: with both present the line names the service,
            // and the warnings appear neither in the text nor in the tooltip.
            if (!down.isEmpty()) {
                a.statusText = down.join(QStringLiteral(", ")) + SidebarFoot::tr(" stopped");
                a.dotTone = FootTone::red;
            } else if (!warnings.isEmpty()) {
                a.statusText = SidebarFoot::tr("Services active with warnings");
                // The status line only says that there are warnings; the tooltip lists them, one
                // per line.
                a.statusToolTip = warnings.join(u'\n');
                a.dotTone = FootTone::orange;
            } else {
                a.statusText = SidebarFoot::tr("Services active");
                a.dotTone = FootTone::green;
            }
            break;
        case ServiceState::stopped:
            if (runningOutsideStart.isEmpty()) {
                a.statusText = SidebarFoot::tr("Services stopped");
            } else {
                // Left running by an earlier run: Start All brings up the rest.
                a.statusText = runningOutsideStart.join(QStringLiteral(", "))
                    + SidebarFoot::tr(" running");
                // The list of names can be longer than the column, so the tooltip repeats it in
                // full.
                a.statusToolTip = a.statusText;
                a.dotTone = FootTone::orange;
            }
            break;
        case ServiceState::error:
            // The start was refused (a port taken, a program missing): the state is known.
            a.statusText = SidebarFoot::tr("Start failed");
            a.dotTone = FootTone::red;
            break;
        case ServiceState::unknown:
            a.statusText = SidebarFoot::tr("Status unknown");
            break;
        }
    }
    // Tone and accessible name describe what a click would do, not the current state: running
    // gives a red Stop, and stopped, error and unknown all give a green Start.
    a.buttonTone = running ? FootTone::red : FootTone::green;
    a.accessibleName
        = running ? SidebarFoot::tr("Stop All Services") : SidebarFoot::tr("Start All Services");
    if (provisioning) {
        a.buttonText
            = downloading ? SidebarFoot::tr("Downloading...") : SidebarFoot::tr("Starting...");
        // Disabled while provisioning, so a second click cannot request another toggle midway. The
        // symbol stays empty too, which makes present() hide it beside the spinner.
        a.buttonEnabled = false;
    } else {
        a.buttonText = a.accessibleName;
        a.buttonSymbol = running ? QStringLiteral("stop.fill") : QStringLiteral("play.fill");
    }
    return a;
}

// Resolves a tone against the given palette at the time of the call, so callers must ask again
// after a palette change. A value outside the enum yields an invalid QColor.
QColor SidebarFoot::toneColor(FootTone tone, const QPalette &palette)
{
    switch (tone) {
    case FootTone::green:
        return SystemColors::color(SystemColor::green, palette);
    case FootTone::red:
        return SystemColors::color(SystemColor::red, palette);
    case FootTone::blue:
        return SystemColors::color(SystemColor::blue, palette);
    case FootTone::orange:
        return SystemColors::color(SystemColor::orange, palette);
    case FootTone::secondary:
        return SystemColors::secondary(palette);
    }
    return {};
}

// Builds the status line above the button, then follows the manager's signals. The manager is held
// by reference and must outlive this widget.
SidebarFoot::SidebarFoot(ServiceManager &services, QWidget *parent)
    : QWidget(parent)
    , m_services(services)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);

    auto *status = new QHBoxLayout;
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    m_statusSpinner = new Spinner(14, this);
    m_statusSpinner->setObjectName(QStringLiteral("statusSpinner"));
    m_dot = new ColorDot(8, this);
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_statusText = new ElidingLabel(this);
    m_statusText->setObjectName(QStringLiteral("statusText"));
    m_statusText->setFont(AppFont::regular11());
    // One line: a long download status is cut rather than widening the sidebar.
    m_statusText->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(m_statusSpinner, 0, Qt::AlignVCenter);
    status->addWidget(m_dot, 0, Qt::AlignVCenter);
    status->addWidget(m_statusText, 1, Qt::AlignVCenter);
    column->addLayout(status);

    auto *button = new FootButton(this);
    m_button = button;
    m_button->setObjectName(QStringLiteral("toggleButton"));
    m_button->setAccessibleDescription(
        tr("Toggles background development services including Nginx, PHP-FPM, and Dnsmasq"));
    auto *label = new QHBoxLayout(button);
    label->setContentsMargins(8, 6, 8, 6);
    // This stretch and the matching one after the loop centre the spinner, symbol and text as a
    // group.
    label->addStretch(1);
    m_buttonSpinner = new Spinner(14, button);
    m_buttonSpinner->setObjectName(QStringLiteral("toggleSpinner"));
    m_buttonSymbol = new QLabel(button);
    m_buttonSymbol->setObjectName(QStringLiteral("toggleSymbol"));
    m_buttonText = new QLabel(button);
    m_buttonText->setObjectName(QStringLiteral("toggleText"));
    m_buttonText->setFont(AppFont::semibold11());
    for (QWidget *part :
         {static_cast<QWidget *>(m_buttonSpinner), static_cast<QWidget *>(m_buttonSymbol),
          static_cast<QWidget *>(m_buttonText)}) {
        // Without this the child labels would be the target of mouse events over them; now presses
        // anywhere on the bar reach the button.
        part->setAttribute(Qt::WA_TransparentForMouseEvents);
        label->addWidget(part, 0, Qt::AlignVCenter);
    }
    label->addStretch(1);
    column->addWidget(m_button);

    // The foot only forwards the click as a signal; it starts or stops nothing itself.
    connect(m_button, &QAbstractButton::clicked, this, &SidebarFoot::toggleRequested);
    connect(&m_services, &ServiceManager::globalStateChanged, this, &SidebarFoot::refresh);
    connect(&m_services, &ServiceManager::servicesChanged, this, &SidebarFoot::refresh);
    connect(&m_services, &ServiceManager::isProvisioningChanged, this, &SidebarFoot::refresh);
    connect(&m_services, &ServiceManager::isDownloadingChanged, this, &SidebarFoot::refresh);
    connect(&m_services, &ServiceManager::provisioningStatusChanged, this, &SidebarFoot::refresh);
    // Fills in the initial state. It must come after all the widgets exist, as present() writes to
    // each of them.
    refresh();
}

QColor SidebarFoot::dotColor() const
{
    return m_dot->color();
}

// The cast holds because the constructor assigns nothing but a FootButton to m_button.
QColor SidebarFoot::buttonColor() const
{
    return static_cast<FootButton *>(m_button)->color();
}

// Each of the connected signals lands here, and the whole appearance is recomputed from the
// manager's current values, so the order in which they arrive does not matter.
void SidebarFoot::refresh()
{
    QStringList down;
    for (const QString &name : {ServiceManager::nginxName, ServiceManager::phpFpmName}) {
        // A service the manager does not list is skipped rather than reported as stopped, and so
        // is one whose state is unknown.
        const std::optional<ServiceInfo> info = m_services.service(name);
        if (!info || (info->state != ServiceState::stopped && info->state != ServiceState::error))
            continue;
        // While some pools serve, the foot names those that do not.
        const QString pools = name == ServiceManager::phpFpmName
            ? m_services.phpVersionsDownBesideOthers()
            : QString();
        // An empty `pools` means there is no partial outage to name, so the service's own name is
        // listed.
        down << (pools.isEmpty() ? name : pools);
    }
    present(SidebarFootAppearance::of(m_services.globalState(), m_services.isProvisioning(),
                                      m_services.isDownloading(), m_services.provisioningStatus(),
                                      down, m_services.startWarnings(),
                                      m_services.runningOutsideStart()));
}

// Applies texts, visibility and enabled state, then colours. The appearance is stored first
// because applyColors() reads it from the member.
void SidebarFoot::present(const SidebarFootAppearance &appearance)
{
    m_appearance = appearance;
    m_statusSpinner->setVisible(appearance.provisioning);
    m_dot->setVisible(!appearance.provisioning);
    m_statusText->setText(appearance.statusText);
    // While provisioning, the tooltip carries the full status, since the label may show it cut.
    m_statusText->setToolTip(appearance.provisioning ? appearance.statusText
                                                     : appearance.statusToolTip);
    m_buttonSpinner->setVisible(appearance.provisioning);
    m_buttonSymbol->setVisible(!appearance.buttonSymbol.isEmpty());
    m_buttonText->setText(appearance.buttonText);
    // FootButton never paints this text; the visible copy is the child label set just before, and
    // the two must stay the same.
    m_button->setText(appearance.buttonText);
    m_button->setEnabled(appearance.buttonEnabled);
    m_button->setAccessibleName(appearance.accessibleName);
    applyColors();
}

// Recolours from the stored appearance alone, so a palette change needs no new query to the
// manager.
void SidebarFoot::applyColors()
{
    const QPalette pal = palette();
    m_dot->setColor(toneColor(m_appearance.dotTone, pal));
    m_statusSpinner->setColor(toneColor(FootTone::blue, pal));
    setTextColor(m_statusText, toneColor(m_appearance.statusTone, pal));

    const QColor tone = toneColor(m_appearance.buttonTone, pal);
    static_cast<FootButton *>(m_button)->setColor(tone);
    m_buttonSpinner->setColor(tone);
    // The tone as text on its own light wash: made readable on the window by a margin.
    setTextColor(m_buttonText, SystemColors::readableOn(tone, pal.color(QPalette::Window), 6.0));
    // With no symbol the label is hidden by present(), so its old pixmap can stay.
    if (!m_appearance.buttonSymbol.isEmpty()) {
        const int extent = AppFont::pixelSize(AppFont::semibold10());
        // The pixmap is rendered for the screen's pixel ratio, while `extent` also fixes the
        // label's size in logical pixels.
        m_buttonSymbol->setPixmap(
            Icons::pixmap(m_appearance.buttonSymbol, tone, extent, devicePixelRatioF()));
        m_buttonSymbol->setFixedSize(extent, extent);
    }
}

void SidebarFoot::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), SystemColors::withOpacity(palette().color(QPalette::Base), 0.3));
}

// The tones are resolved colours written into child palettes and a pixmap, so they do not follow a
// theme switch by themselves and are applied again here. The palettes set by applyColors() belong
// to the children, so this does not trigger itself.
void SidebarFoot::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}
