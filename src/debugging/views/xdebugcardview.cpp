// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/views/xdebugcardview.h"

#include "core/configstore.h"
#include "debugging/views/cardparts.h"
#include "debugging/xdebugmanager.h"
#include "ui/appfont.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Builds the card's widgets once and from then on only repaints them from the manager's state.
// Switch and buttons call the manager; its change signals run refresh(), which gathers the inputs
// for the current site, has xdebugCardLook() turn them into a look and applies that look to the
// widgets. Runtime checks are asked for separately: when the card is shown, when setSite() changes
// the PHP version of a visible card, and by the recovery object followPools() creates.
XdebugCardView::XdebugCardView(XdebugManager &xdebug, const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_xdebug(xdebug)
    , m_site(site)
    , m_progress(new CardParts::ProgressRow(QStringLiteral("xdebug")))
    , m_switch(new QCheckBox)
    , m_install(new QPushButton)
    , m_test(new QPushButton(DebuggerCardText::testRuntime))
    , m_offText(new WrappingLabel)
    , m_message(new CardParts::MessageLine(QStringLiteral("xdebugMessageLine")))
    , m_failure(new WrappingLabel)
{
    setObjectName(QStringLiteral("xdebugCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    // header() hands the row layout back through this pointer, so it has to run before the
    // progress line and the switch are added to that row.
    QHBoxLayout *controls = nullptr;
    layout->addWidget(CardParts::header(QStringLiteral("xdebug"), DebuggerCardText::xdebugTitle,
                                        DebuggerCardText::xdebugSubtitle, &controls));
    m_switch->setObjectName(QStringLiteral("xdebugSwitch"));
    m_switch->setAccessibleName(QStringLiteral("Xdebug"));
    controls->addWidget(m_progress);
    controls->addWidget(m_switch);

    m_install->setObjectName(QStringLiteral("xdebugInstall"));
    Ui::useButtonFont(m_install);
    m_install->setDefault(true);
    m_install->setIcon(Icons::icon(QStringLiteral("arrow.down.circle.fill"),
                                   SystemColors::color(SystemColor::blue, palette())));
    m_test->setObjectName(QStringLiteral("xdebugTest"));
    Ui::useButtonFont(m_test);
    m_test->setIcon(Icons::icon(QStringLiteral("checkmark.shield.fill"),
                                SystemColors::color(SystemColor::green, palette())));
    // Both buttons share a line where there is room for both.
    auto *buttons = new FlowLayout(nullptr, 6, 6);
    buttons->addWidget(m_install);
    buttons->addWidget(m_test);
    layout->addLayout(buttons);
    m_offText->setObjectName(QStringLiteral("xdebugOffText"));
    m_offText->setFont(AppFont::regular10());
    m_offText->setMaximumLineCount(0);
    layout->addWidget(m_offText);
    layout->addWidget(m_message);
    m_failure->setObjectName(QStringLiteral("xdebugFailureLine"));
    m_failure->setFont(AppFont::regular10());
    m_failure->setMaximumLineCount(0);
    m_failure->setContentsMargins(0, 4, 0, 0);
    layout->addWidget(m_failure);

    // On the switch's state, not on a click: an assistive tool's toggle sends none. The state
    // refresh() gives it is the manager's, which asks for nothing.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool checked) {
        // m_site is read when the signal arrives. If the manager lists the site and refresh()
        // checks the switch, true != true is false and nothing is called; if the user then
        // unchecks it, false != true asks for setEnabled(false).
        if (checked != m_xdebug.enabledSiteNames().contains(m_site.name))
            m_xdebug.setEnabled(checked, m_site);
    });
    // installXdebug() takes the site by value, so a later setSite() does not change which site a
    // running install is for.
    connect(m_install, &QPushButton::clicked, this, [this] { m_xdebug.installXdebug(m_site); });
    connect(m_test, &QPushButton::clicked, this, [this] { m_xdebug.testWebRuntime(m_site); });
    // The braced list gives `signal` one type, so only signals with the same parameter list can
    // join it; one with other parameters needs its own connect().
    for (auto signal :
         {&XdebugManager::enabledSiteNamesChanged, &XdebugManager::runtimeStatesChanged,
          &XdebugManager::siteOperationsChanged, &XdebugManager::installingVersionsChanged,
          &XdebugManager::lastErrorChanged, &XdebugManager::lastSuccessChanged})
        connect(&m_xdebug, signal, this, &XdebugCardView::refresh);
    // Last, because refresh() touches every widget created above.
    refresh();
}

// The versions are compared before m_site is overwritten. A hidden card going from 8.2 to 8.3 only
// repaints here; its check waits for showEvent().
void XdebugCardView::setSite(const Site &site)
{
    const bool versionChanged = site.phpVersion != m_site.phpVersion;
    m_site = site;
    // m_site is already the new site here, so a toggle this repaint causes is compared against the
    // new site's state and not the old one's.
    refresh();
    if (versionChanged && isVisible())
        refreshRuntime();
}

// Returns nothing: what the check finds reaches the card through runtimeStatesChanged and
// refresh().
void XdebugCardView::refreshRuntime()
{
    m_xdebug.refreshRuntime(m_site.phpVersion);
}

// Each call adds another recovery object, owned by the card, and none replaces an earlier one, so
// call it once per card. The version list is built from m_site at each use, so it follows
// setSite().
void XdebugCardView::followPools(PhpPoolStatus pools)
{
    new XdebugPoolRecovery(
        m_xdebug, std::move(pools), [this] { return QList<PhpVersion> {m_site.phpVersion}; }, this);
}

void XdebugCardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshRuntime();
}

// refresh() reads isEnabled() for the off text, so a change of the enabled state, also one passed
// down from a parent widget, has to repaint the card.
void XdebugCardView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::EnabledChange)
        refresh();
}

void XdebugCardView::refresh()
{
    DebuggerCardInputs in;
    in.runtime = m_xdebug.runtimeState(m_site.phpVersion);
    in.enabled = m_xdebug.enabledSiteNames().contains(m_site.name);
    in.active = m_xdebug.isActive(m_site);
    in.busy = m_xdebug.isBusy(m_site);
    in.operationText = m_xdebug.operationStatusText(m_site);
    in.lastError = m_xdebug.lastErrorText(m_site);
    in.lastSuccess = m_xdebug.lastSuccessText(m_site);
    in.phpVersion = m_site.phpVersion.toString();
    in.domain = m_site.domain();
    m_look = xdebugCardLook(in);

    m_progress->setText(m_look.progressText);
    m_switch->setVisible(m_look.showSwitch);
    // Emits toggled synchronously when the state differs from the present one; the handler's
    // comparison keeps that from becoming a request to the manager.
    m_switch->setChecked(m_look.switchOn);
    // A switch the progress line stands in for keeps the focus the user gave it; disabled as
    // well, it would pass that focus on, and the pane would scroll to wherever it went.
    if (m_look.showSwitch)
        m_switch->setEnabled(m_look.switchEnabled);
    m_switch->setToolTip(m_look.switchToolTip);
    m_install->setVisible(m_look.installText.has_value());
    m_install->setText(m_look.installText.value_or(QString()));
    m_install->setEnabled(m_look.installEnabled);
    m_test->setVisible(m_look.showTest);
    m_test->setEnabled(m_look.testEnabled);
    // Its hint tells to turn on the switch, which a card the pane has disabled does not offer.
    CardParts::setLine(m_offText, isEnabled() ? m_look.offText : std::nullopt,
                       CardTone::secondary);
    m_message->setMessage(m_look.message);
    m_failure->setVisible(m_look.failureLine.has_value());
    m_failure->setText(m_look.failureLine.value_or(QString()));
    // Taken from the palette again at each refresh, unlike the button icons, which keep the colour
    // they got in the constructor.
    SystemColors::setTextColor(m_failure, SystemColors::color(SystemColor::red, palette()));
}
