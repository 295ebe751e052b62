// SPDX-License-Identifier: GPL-3.0-or-later
// The four steps of the first-run sheet: how each pane is built and how it shows the model's
// state. The sheet around them (header, foot, spinner, alert) lives in onboardingview.cpp.
#include "app/onboarding/onboardingview.h"
#include "app/onboarding/onboardingwidgets.h"

#include "services/servicemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

using namespace Qt::StringLiterals;
using namespace OnboardingWidgets;

namespace {

QWidget *stepTitle(const QString &text, QLabel **symbol, QWidget *parent)
{
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    *symbol = new QLabel(box);
    row->addWidget(*symbol);
    auto *label = new QLabel(text, box);
    label->setFont(AppFont::semibold12());
    row->addWidget(label);
    row->addStretch(1);
    return box;
}

WrappingLabel *secondaryText(const QString &text, const QFont &font, QWidget *parent)
{
    auto *label = new WrappingLabel(text, parent);
    label->setFont(font);
    return label;
}

} // namespace

// Every step opens the same way: its numbered title with a symbol, then what the step does.
QVBoxLayout *OnboardingView::beginStep(QWidget *pane, const QString &title,
                                       const QString &symbolName, const QString &introText,
                                       WrappingLabel **intro)
{
    auto *column = new QVBoxLayout(pane);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(paneSpacing);
    QLabel *symbol = nullptr;
    column->addWidget(stepTitle(title, &symbol, pane));
    symbol->setProperty("symbol", symbolName);
    m_titleSymbols << symbol;
    WrappingLabel *text = secondaryText(introText, AppFont::regular12(), pane);
    m_secondaryTexts << text;
    column->addWidget(text);
    if (intro)
        *intro = text;
    return column;
}

QWidget *OnboardingView::buildWebrootStep()
{
    auto *pane = new QWidget(this);
    QVBoxLayout *column = beginStep(
        pane, u"1. Choose Sites Folder"_s, u"folder.fill"_s,
        u"Select the directory where your local development projects live (e.g. ~/Sites or "
        "~/Code). Calvora will automatically scan and serve every project."_s);

    auto *row = new QHBoxLayout;
    m_webrootField = new QLineEdit(pane);
    m_webrootField->setObjectName(u"webrootField"_s);
    m_webrootField->setAccessibleName(u"Sites folder"_s);
    m_webrootField->setPlaceholderText(u"Sites folder"_s);
    m_webrootField->setFont(AppFont::monoRegular11());
    connect(m_webrootField, &QLineEdit::textEdited, &m_model, &OnboardingModel::setSelectedWebroot);
    // Enter here reaches the sheet, whose default button is Continue: a step taken here as well
    // would go on twice and pass the trust step by unseen.
    row->addWidget(m_webrootField, 1);
    m_browseButton = new QPushButton(u"Browse..."_s, pane);
    m_browseButton->setAutoDefault(false);
    connect(m_browseButton, &QPushButton::clicked, &m_model, &OnboardingModel::chooseWebrootFolder);
    row->addWidget(m_browseButton);
    column->addLayout(row);

    m_webrootError = new FeedbackLine(pane);
    column->addWidget(m_webrootError);
    return pane;
}

// Steps 2 and 3 share one shape: a title, what the step does, that it may be skipped, its one
// button and the line that reports how the button's work went.
QWidget *OnboardingView::buildOptionalStep(const OptionalStep &step, WrappingLabel **intro,
                                           QPushButton **button, FeedbackLine **feedback)
{
    auto *pane = new QWidget(this);
    QVBoxLayout *column = beginStep(pane, step.title, step.symbol, step.intro, intro);
    auto *optional = secondaryText(step.optionalText, AppFont::regular11(), pane);
    m_secondaryTexts << optional;
    column->addWidget(optional);
    *button = new QPushButton(pane);
    (*button)->setObjectName(step.buttonName);
    // The step opens with the focus on its button: Enter there presses it, as its focus ring
    // says, not the sheet's "Skip … for Now"; elsewhere Enter still takes the way forward.
    (*button)->setAutoDefault(true);
    column->addWidget(*button, 0, Qt::AlignLeading);
    *feedback = new FeedbackLine(pane);
    column->addWidget(*feedback);
    return pane;
}

QWidget *OnboardingView::buildTrustStep()
{
    QWidget *pane = buildOptionalStep(
        {u"2. Trust HTTPS Certificate Authority"_s, u"lock.shield.fill"_s, QString(),
         u"Optional: you can skip this step and trust the certificate later from Settings → PHP."_s,
         u"trustButton"_s},
        &m_trustText, &m_trustButton, &m_caFeedback);
    connect(m_trustButton, &QPushButton::clicked, &m_model, &OnboardingModel::trustRootCertificate);
    return pane;
}

QWidget *OnboardingView::buildLinkStep()
{
    WrappingLabel *intro = nullptr;
    QWidget *pane = buildOptionalStep(
        {u"3. Install CLI Companion"_s, u"terminal.fill"_s,
         // The command's name reads as a word, and its path is never broken across lines
         // (word joiners after the slashes).
         u"Symlink the calvora command-line companion into ~/\u2060bin/\u2060calvora so you can "
         "open sites, tail logs, and inspect services directly from your terminal."_s,
         u"Optional: the desktop app works without the CLI, and you can install it later from "
         "Settings → PHP."_s,
         u"cliButton"_s},
        &intro, &m_cliButton, &m_cliFeedback);
    connect(m_cliButton, &QPushButton::clicked, &m_model, &OnboardingModel::installCommandLineLink);
    return pane;
}

QWidget *OnboardingView::buildStartStep()
{
    auto *pane = new QWidget(this);
    QVBoxLayout *column = beginStep(
        pane, u"4. Provision Core Binaries & PHP"_s, u"arrow.down.square.fill"_s,
        u"Calvora first checks what is already installed. It downloads only missing components, "
        "then starts and verifies the local services."_s);

    auto *feedback = new QVBoxLayout;
    feedback->setSpacing(12);
    m_statusCard = new StatusCard(pane);
    feedback->addWidget(m_statusCard);
    m_progressCard = new ProgressCard(pane);
    feedback->addWidget(m_progressCard);
    m_resolverCard = new StatusCard(pane);
    m_resolverCard->setObjectName(u"resolverCard"_s);
    feedback->addWidget(m_resolverCard);
    // The step's action (start, or retry after a failure) sits in the foot, not here: the cards
    // above may be taller than the sheet, and the action stays in view below them.
    column->addLayout(feedback);
    return pane;
}

void OnboardingView::refreshTrustAndLink()
{
    const QPalette pal = palette();
    const QColor green = SystemColors::color(SystemColor::green, pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    const QColor red = SystemColors::color(SystemColor::red, pal);

    m_trustText->setText(u"Install Calvora's Local Root CA into your system trust store to get "
                         "trusted green HTTPS badges ("_s
                         + m_model.wildcardSiteURL() + u") without security warnings."_s);
    const bool trusted = m_model.isCaTrusted();
    Ui::setProminentTint(m_trustButton, trusted ? green : blue);
    m_trustButton->setEnabled(!m_model.isCheckingCa() && !m_model.isTrustingCa());
    setButtonTitle(m_trustButton,
                   m_model.isTrustingCa() ? u"Installing and verifying…"_s
                       : trusted          ? u"Root CA Installed & Trusted"_s
                                          : u"Trust Root CA in System Trust Store"_s);
    if (!m_model.isCheckingCa() && !m_model.isTrustingCa())
        m_trustButton->setIcon(
            Icons::icon(trusted ? u"checkmark.circle.fill"_s : u"key.fill"_s, Qt::white));
    m_caFeedback->setVisible(m_model.caFeedback().has_value());
    if (const auto text = m_model.caFeedback())
        m_caFeedback->set(trusted ? u"checkmark.circle"_s : u"exclamationmark.triangle"_s,
                          trusted ? green : red, *text);

    const bool linked = m_model.isCliInstalled();
    Ui::setProminentTint(m_cliButton, linked ? green : blue);
    m_cliButton->setEnabled(!m_model.isCheckingCli() && !m_model.isInstallingCli());
    setButtonTitle(m_cliButton,
                   m_model.isInstallingCli() ? u"Installing and verifying…"_s
                       : linked              ? u"CLI Installed (~/bin/calvora)"_s
                                             : u"Install calvora CLI Symlink"_s);
    if (!m_model.isCheckingCli() && !m_model.isInstallingCli())
        m_cliButton->setIcon(Icons::icon(
            linked ? u"checkmark.circle.fill"_s : u"arrow.down.circle.fill"_s, Qt::white));
    m_cliFeedback->setVisible(m_model.cliFeedback().has_value());
    if (const auto text = m_model.cliFeedback())
        m_cliFeedback->set(linked ? u"checkmark.circle"_s : u"exclamationmark.triangle"_s,
                           linked ? green : red, *text);

    // Its work done, a step's button leaves Enter to the way forward and hands it the focus:
    // pressed again it would do the work again, the trust behind another administrator prompt.
    for (const auto &[button, done] :
         {std::pair {m_trustButton, trusted}, std::pair {m_cliButton, linked}}) {
        button->setAutoDefault(!done);
        if (done && button->hasFocus() && m_primaryButton->isVisible()
            && m_primaryButton->isEnabled())
            m_primaryButton->setFocus(Qt::OtherFocusReason);
    }
}

void OnboardingView::refreshStartStep()
{
    const QPalette pal = palette();
    const OnboardingStartup &startup = m_model.startup();
    const OnboardingStartupFeedback &feedback = startup.startupFeedback();
    using Kind = OnboardingStartupFeedback::Kind;

    m_progressCard->setVisible(feedback.kind == Kind::starting);
    m_statusCard->setVisible(feedback.kind != Kind::starting);
    const bool lastStep = m_model.currentStep() == OnboardingModel::stepCount - 1;
    m_startButton->setVisible(lastStep && feedback.kind == Kind::idle);
    m_retryButton->setVisible(lastStep && feedback.kind == Kind::failed);

    // Running services do not make the sites reachable by name: said in every state, so that
    // "Calvora is ready" never stands alone while the names resolve nowhere.
    const QString resolverProblem = startup.resolverProblem();
    m_resolverCard->setVisible(!resolverProblem.isEmpty());
    if (!resolverProblem.isEmpty())
        m_resolverCard->set(u"exclamationmark.triangle.fill"_s,
                            SystemColors::color(SystemColor::orange, pal),
                            startup.resolverProblemTitle(), resolverProblem);

    switch (feedback.kind) {
    case Kind::idle: {
        const bool all = startup.allRequiredComponentsInstalled();
        const QColor tint = SystemColors::color(all ? SystemColor::green : SystemColor::blue, pal);
        // Until the check answers, nothing is known to be found or required.
        if (startup.isCheckingComponents())
            m_statusCard->set(u"magnifyingglass"_s, SystemColors::color(SystemColor::blue, pal),
                              u"Checking components"_s, startup.componentStatus());
        else
            m_statusCard->set(all ? u"checkmark.seal.fill"_s : u"shippingbox.fill"_s, tint,
                              all ? u"Core components found"_s : u"Components required"_s,
                              startup.componentStatus());
        m_startButton->setEnabled(!startup.isCheckingComponents());
        Ui::setProminentTint(m_startButton, SystemColors::color(SystemColor::blue, pal));
        m_startButton->setIcon(
            Icons::icon(all ? u"checkmark.circle.fill"_s : u"cloud.arrow.down.fill"_s, Qt::white));
        setButtonTitle(m_startButton,
                       all ? u"Verify Installed Components & Start"_s
                           : u"Download Missing Components & Start"_s);
        break;
    }
    case Kind::starting:
        m_progressCard->set(m_services->provisioningStatus(), m_services->provisioningProgress());
        break;
    case Kind::failed:
        m_statusCard->set(u"exclamationmark.triangle.fill"_s,
                          SystemColors::color(SystemColor::red, pal), u"Calvora could not start"_s,
                          feedback.message);
        Ui::setProminentTint(m_retryButton, SystemColors::color(SystemColor::blue, pal));
        m_retryButton->setIcon(Icons::icon(u"arrow.clockwise"_s, Qt::white));
        break;
    case Kind::succeeded: {
        // Ready only when the sites open by name and the start had nothing to warn of (port 80
        // not routed to nginx, a pool that did not start); else the headline warns, and the
        // card says what.
        const QStringList warnings = m_services->startWarnings();
        QString message = feedback.message;
        if (!warnings.isEmpty())
            message += u"\n\n"_s + warnings.join(u"\n"_s);
        if (resolverProblem.isEmpty() && warnings.isEmpty())
            m_statusCard->set(u"checkmark.circle.fill"_s,
                              SystemColors::color(SystemColor::green, pal), u"Calvora is ready"_s,
                              message);
        else
            m_statusCard->set(u"exclamationmark.triangle.fill"_s,
                              SystemColors::color(SystemColor::orange, pal),
                              resolverProblem.isEmpty() ? u"Calvora is running with warnings"_s
                                                        : startedWithoutNamesTitle.toString(),
                              message);
        break;
    }
    }
}
