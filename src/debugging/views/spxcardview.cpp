// SPDX-License-Identifier: GPL-3.0-or-later
#include "debugging/views/spxcardview.h"

#include "debugging/spxmanager.h"
#include "debugging/views/cardparts.h"
#include "ui/appfont.h"
#include "ui/spinner.h"
#include "ui/wrappinglabel.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

// Shows the SPX state of one site and turns its controls into calls on the manager. Data comes
// back through the manager: its signals run refresh(), which gathers the current state, lets
// spxCardLook() work out the appearance and applies it to the widgets. The runtime itself is
// looked up when the card is shown or when a visible card changes to another PHP version. The
// manager is held by reference and must outlive the card.
SpxCardView::SpxCardView(SpxManager &spx, const Site &site, QWidget *parent)
    : QWidget(parent)
    , m_spx(spx)
    , m_site(site)
    , m_progress(new CardParts::ProgressRow(QStringLiteral("spx")))
    , m_open(new QPushButton(DebuggerCardText::openProfiler))
    , m_switch(new QCheckBox)
    , m_install(new QPushButton)
    , m_pending(new Spinner(12))
    , m_status(new WrappingLabel)
    , m_message(new CardParts::MessageLine(QStringLiteral("spxMessageLine")))
{
    setObjectName(QStringLiteral("spxCard"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);
    QHBoxLayout *controls = nullptr;
    layout->addWidget(CardParts::header(QStringLiteral("spx"), DebuggerCardText::spxTitle,
                                        DebuggerCardText::spxSubtitle, &controls));
    m_open->setObjectName(QStringLiteral("spxOpenProfiler"));
    m_switch->setObjectName(QStringLiteral("spxSwitch"));
    m_switch->setAccessibleName(QStringLiteral("SPX"));
    m_install->setObjectName(QStringLiteral("spxInstall"));
    m_install->setDefault(true);
    m_pending->setObjectName(QStringLiteral("spxPending"));
    // The casts give the braced list a single element type; with the mixed widget pointers the
    // loop would not compile. Every control is added once, and refresh() later only changes which
    // of them are visible.
    for (QWidget *control : {static_cast<QWidget *>(m_progress), static_cast<QWidget *>(m_open),
                             static_cast<QWidget *>(m_switch), static_cast<QWidget *>(m_install),
                             static_cast<QWidget *>(m_pending)})
        controls->addWidget(control);
    m_status->setObjectName(QStringLiteral("spxStatusLine"));
    m_status->setFont(AppFont::regular10());
    m_status->setMaximumLineCount(0);
    layout->addWidget(m_status);
    layout->addWidget(m_message);

    // The returned task is not awaited. openProfiler() records its own failures, and its progress
    // and result reach the card through the manager's signals.
    connect(m_open, &QPushButton::clicked, this, [this] { m_spx.openProfiler(m_site); });
    // On the switch's state, not on a click: an assistive tool's toggle sends none. The state
    // refresh() gives it is the manager's, which asks for nothing.
    connect(m_switch, &QCheckBox::toggled, this, [this](bool checked) {
        if (checked != m_spx.enabledSiteNames().contains(m_site.name))
            m_spx.setEnabled(checked, m_site);
    });
    connect(m_install, &QPushButton::clicked, this, [this] { m_spx.install(m_site); });
    // These signals cover the sources that refresh() reads, from the enabled sites to the last
    // messages. A signal about another site also causes a refresh, which simply reads this site's
    // state again.
    for (auto signal : {&SpxManager::enabledSiteNamesChanged, &SpxManager::runtimeStatesChanged,
                        &SpxManager::siteOperationsChanged, &SpxManager::installingVersionsChanged,
                        &SpxManager::lastErrorChanged, &SpxManager::lastSuccessChanged})
        connect(&m_spx, signal, this, &SpxCardView::refresh);
    // The signals announce only later changes, so the present state has to be read once here.
    refresh();
}

// The versions are compared before m_site is overwritten, as the old one is lost afterwards. A
// hidden card skips the runtime lookup because showEvent() asks for it when the card appears.
void SpxCardView::setSite(const Site &site)
{
    const bool versionChanged = site.phpVersion != m_site.phpVersion;
    m_site = site;
    refresh();
    if (versionChanged && isVisible())
        refreshRuntime();
}

// Only starts the lookup. The states it passes through arrive later by runtimeStatesChanged, and
// the manager ignores the request while the same version is being checked.
void SpxCardView::refreshRuntime()
{
    m_spx.refreshRuntime(m_site.phpVersion);
}

// Asks again at each showing, so an SPX that was installed or removed while the card was hidden is
// noticed.
void SpxCardView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    refreshRuntime();
}

// Reads the whole state afresh instead of applying single changes, so it does not matter which
// signal called it or in what order the signals came.
void SpxCardView::refresh()
{
    DebuggerCardInputs in;
    in.runtime = m_spx.runtimeState(m_site.phpVersion);
    in.enabled = m_spx.enabledSiteNames().contains(m_site.name);
    in.active = m_spx.isActive(m_site);
    in.operationText = m_spx.statusText(m_site);
    in.lastError = m_spx.lastErrorText(m_site);
    in.lastSuccess = m_spx.lastSuccessText(m_site);
    in.phpVersion = m_site.phpVersion.toString();
    m_look = spxCardLook(in);

    m_progress->setText(m_look.progressText);
    m_open->setVisible(m_look.showOpenProfiler);
    m_switch->setVisible(m_look.showSwitch);
    m_switch->setChecked(m_look.switchOn);
    m_install->setVisible(m_look.installText.has_value());
    m_install->setText(m_look.installText.value_or(QString()));
    m_pending->setVisible(m_look.showPending);
    CardParts::setLine(m_status, m_look.statusLine, m_look.statusTone);
    m_message->setMessage(m_look.message);
}
