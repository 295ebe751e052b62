// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/onboarding/onboardingview.h"
#include "app/onboarding/onboardingwidgets.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/errorpresenter.h"
#include "platform/userdefaults.h"
#include "provisioning/binarydownloadmanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/pickerfolder.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"
#include "webstack/certificateauthoritymanager.h"

#include <QEvent>
#include <QFileDialog>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

using namespace OnboardingWidgets;


using namespace OnboardingWidgets;

namespace {

OnboardingDependencies withFolderDialog(OnboardingDependencies deps, QWidget *parent)
{
    if (!deps.chooseFolder)
        deps.chooseFolder = [parent] {
            return QFileDialog::getExistingDirectory(
                parent, u"Choose Sites Folder"_s, pickerStartFolder(), QFileDialog::ShowDirsOnly);
        };
    return deps;
}

} // namespace

OnboardingView::OnboardingView(OnboardingDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_model(withFolderDialog(deps, this))
{
    setFixedSize(sheetWidth, sheetHeight);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Window);

    auto *stack = new QVBoxLayout(this);
    // The system font here is larger than the sizes the sheet was drawn for; tighter gaps around
    // the dividers keep every step's content inside the fixed sheet.
    stack->setContentsMargins(0, 20, 0, 20);
    stack->setSpacing(sectionGap);
    stack->addWidget(buildHeader());
    stack->addWidget(divider(this));

    m_steps = new QStackedWidget(this);
    for (QWidget *pane :
         {buildWebrootStep(), buildTrustStep(), buildLinkStep(), buildStartStep()}) {
        // Each pane's content sits centred in the space between the dividers; a long path or
        // error text scrolls instead of being cut off by the fixed sheet.
        auto *scroller = new StableScrollArea(m_steps);
        scroller->setFrameShape(QFrame::NoFrame);
        scroller->setWidgetResizable(true);
        scroller->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        scroller->viewport()->setAutoFillBackground(false);
        auto *holder = new QWidget(scroller);
        holder->setAutoFillBackground(false);
        auto *column = new QVBoxLayout(holder);
        column->setContentsMargins(sidePadding, 0, sidePadding, 0);
        column->addStretch(1);
        pane->setParent(holder);
        column->addWidget(pane);
        column->addStretch(1);
        scroller->setWidget(holder);
        m_steps->addWidget(scroller);
    }
    stack->addWidget(m_steps, 1);
    stack->addWidget(divider(this));
    stack->addWidget(buildFoot());

    m_spinnerTimer = new QTimer(this);
    m_spinnerTimer->setInterval(80);
    connect(m_spinnerTimer, &QTimer::timeout, this, &OnboardingView::tickSpinner);

    connect(&m_model, &OnboardingModel::changed, this, &OnboardingView::refresh);
    connect(&m_model, &OnboardingModel::finished, this, &OnboardingView::finished);
    connect(&deps.services, &ServiceManager::provisioningStatusChanged, this,
            &OnboardingView::refreshStartStep);
    connect(&deps.services, &ServiceManager::provisioningProgressChanged, this,
            &OnboardingView::refreshStartStep);
    m_services = &deps.services;
    refresh();
}

OnboardingView::~OnboardingView() = default;

OnboardingView *OnboardingView::createShared(QWidget *parent)
{
    return new OnboardingView(
        OnboardingDependencies {
            .config = ConfigStore::shared(),
            .services = ServiceManager::shared(),
            .sites = SiteManager::shared(),
            .certificates = CertificateAuthorityManager::shared(),
            .downloads = BinaryDownloadManager::shared(),
            .binaries = BinaryManager::shared(),
            .defaults = UserDefaults::shared(),
            .presenter = ErrorPresenter::shared(),
        },
        parent);
}

QWidget *OnboardingView::buildHeader()
{
    auto *header = new QWidget(this);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    row->setSpacing(12);
    row->addWidget(new MarkTile(header), 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new QLabel(u"Welcome to Calvora"_s, header);
    QFont titleFont;
    titleFont.setPointSizeF(18);
    titleFont.setBold(true);
    title->setFont(titleFont);
    texts->addWidget(title);
    m_stepLabel = new QLabel(header);
    m_stepLabel->setFont(AppFont::regular11());
    texts->addWidget(m_stepLabel);
    row->addLayout(texts);
    row->addStretch(1);
    return header;
}

QWidget *OnboardingView::buildFoot()
{
    auto *foot = new QWidget(this);
    auto *row = new QHBoxLayout(foot);
    row->setContentsMargins(sidePadding, 0, sidePadding, 0);
    m_previousButton = new QPushButton(u"Previous"_s, foot);
    m_previousButton->setAutoDefault(false);
    connect(m_previousButton, &QPushButton::clicked, &m_model, &OnboardingModel::goBack);
    row->addWidget(m_previousButton);
    row->addStretch(1);

    m_primaryButton = new QPushButton(foot);
    m_primaryButton->setObjectName(u"primaryButton"_s);
    m_primaryButton->setDefault(true);
    connect(m_primaryButton, &QPushButton::clicked, &m_model,
            &OnboardingModel::continueFromCurrentStep);
    row->addWidget(m_primaryButton);

    m_startButton = new QPushButton(foot);
    m_startButton->setObjectName(u"startButton"_s);
    m_startButton->setAutoDefault(false);
    connect(m_startButton, &QPushButton::clicked, &m_model.startup(),
            &OnboardingStartup::startProvisioning);
    row->addWidget(m_startButton);
    m_retryButton = new QPushButton(u"Retry Startup"_s, foot);
    m_retryButton->setObjectName(u"retryButton"_s);
    m_retryButton->setAutoDefault(false);
    connect(m_retryButton, &QPushButton::clicked, &m_model.startup(),
            &OnboardingStartup::startProvisioning);
    row->addWidget(m_retryButton);

    m_openButton = new QPushButton(u"Open Calvora"_s, foot);
    m_openButton->setObjectName(u"openButton"_s);
    connect(m_openButton, &QPushButton::clicked, &m_model, &OnboardingModel::finishOnboarding);
    row->addWidget(m_openButton);

    m_startingRow = new QWidget(foot);
    auto *starting = new QHBoxLayout(m_startingRow);
    starting->setContentsMargins(0, 0, 0, 0);
    starting->setSpacing(7);
    m_startingSpinner = new QLabel(m_startingRow);
    starting->addWidget(m_startingSpinner);
    m_startingText = new QLabel(u"Starting Calvora..."_s, m_startingRow);
    m_startingText->setFont(AppFont::semibold12());
    starting->addWidget(m_startingText);
    row->addWidget(m_startingRow);
    return foot;
}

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
    m_webrootField->setPlaceholderText(u"Sites folder"_s);
    m_webrootField->setFont(AppFont::monoRegular11());
    connect(m_webrootField, &QLineEdit::textEdited, &m_model, &OnboardingModel::setSelectedWebroot);
    connect(m_webrootField, &QLineEdit::returnPressed, this, [this] {
        if (m_model.isPrimaryButtonEnabled())
            m_model.continueFromCurrentStep();
    });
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
    (*button)->setAutoDefault(false);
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
    connect(m_cliButton, &QPushButton::clicked, &m_model,
            &OnboardingModel::installCommandLineLink);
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

void OnboardingView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_model.appear();
}

void OnboardingView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // The constructor's own palette settings arrive before the parts exist.
    if (m_spinnerTimer
        && (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange))
        refresh();
}

void OnboardingView::refresh()
{
    const int step = m_model.currentStep();
    m_stepLabel->setText(u"Step "_s + QString::number(step + 1) + u" of 4"_s);
    m_steps->setCurrentIndex(step);
    applyColors();

    // Step 1.
    if (m_webrootField->text() != m_model.selectedWebroot())
        m_webrootField->setText(m_model.selectedWebroot());
    const std::optional<QString> error = m_model.webrootError();
    m_webrootError->setVisible(error.has_value());
    if (error)
        m_webrootError->set(u"exclamationmark.triangle.fill"_s,
                            SystemColors::color(SystemColor::red, palette()), *error);

    refreshTrustAndLink();
    refreshStartStep();

    // Foot.
    const OnboardingStartup &startup = m_model.startup();
    const bool lastStep = step == OnboardingModel::stepCount - 1;
    const bool succeeded
        = startup.startupFeedback().kind == OnboardingStartupFeedback::Kind::succeeded;
    const QColor blue = SystemColors::color(SystemColor::blue, palette());
    Ui::setProminentTint(m_primaryButton, blue);
    Ui::setProminentTint(m_openButton, blue);
    m_previousButton->setVisible(m_model.isPreviousButtonVisible());
    m_primaryButton->setVisible(!lastStep);
    setButtonTitle(m_primaryButton, m_model.primaryButtonTitle());
    m_primaryButton->setEnabled(m_model.isPrimaryButtonEnabled());
    m_openButton->setVisible(lastStep && succeeded);
    m_startingRow->setVisible(lastStep && !succeeded && startup.isDownloadingComponents());

    const bool spinning = m_model.isCheckingCa() || m_model.isTrustingCa()
        || m_model.isCheckingCli() || m_model.isInstallingCli() || !m_startingRow->isHidden();
    if (spinning && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!spinning)
        m_spinnerTimer->stop();
    tickSpinner();
    refreshAlert();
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
    case Kind::succeeded:
        // Ready only when the sites open by name; else the headline warns, above the card that
        // says what the system lacks.
        if (resolverProblem.isEmpty())
            m_statusCard->set(u"checkmark.circle.fill"_s,
                              SystemColors::color(SystemColor::green, pal), u"Calvora is ready"_s,
                              feedback.message);
        else
            m_statusCard->set(u"exclamationmark.triangle.fill"_s,
                              SystemColors::color(SystemColor::orange, pal),
                              startedWithoutNamesTitle.toString(), feedback.message);
        break;
    }
}

void OnboardingView::refreshAlert()
{
    if (!m_model.showingCreateWebrootConfirmation() || m_alert)
        return;
    auto *alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(u"Create Sites Folder?"_s);
    alert->setText(u"Create Sites Folder?"_s);
    alert->setInformativeText(
        u"The selected folder does not exist. Calvora can create it before continuing:\n"_s
        + m_model.selectedWebrootURL());
    QPushButton *create = alert->addButton(u"Create Folder"_s, QMessageBox::AcceptRole);
    alert->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    alert->setDefaultButton(create);
    // Either button closes the alert; closing it any other way counts as Cancel.
    connect(alert, &QMessageBox::buttonClicked, this, [this, create](QAbstractButton *button) {
        if (button == create)
            m_model.createWebrootFolder();
        else
            m_model.cancelCreateWebrootFolder();
    });
    connect(alert, &QMessageBox::finished, &m_model, &OnboardingModel::cancelCreateWebrootFolder);
    m_alert = alert;
    alert->open();
}

void OnboardingView::applyColors()
{
    const QPalette pal = palette();
    const int extent = symbolExtent(AppFont::semibold12());
    for (QLabel *symbol : std::as_const(m_titleSymbols))
        setSymbol(symbol, symbol->property("symbol").toString(), pal.color(QPalette::WindowText),
                  extent);
    const QColor secondary = SystemColors::secondary(pal);
    for (WrappingLabel *text : std::as_const(m_secondaryTexts))
        setTextColor(text, QPalette::WindowText, secondary);
    setTextColor(m_stepLabel, QPalette::WindowText, secondary);
    setTextColor(m_startingText, QPalette::WindowText, secondary);
}

void OnboardingView::tickSpinner()
{
    if (m_spinnerTimer->isActive())
        m_spinnerAngle = (m_spinnerAngle + 30) % 360;
    const qreal dpr = devicePixelRatioF();
    const int extent = 14;
    const QIcon spinner(spinnerPixmap(m_spinnerAngle, Qt::white, extent, dpr));
    if (m_model.isCheckingCa() || m_model.isTrustingCa())
        m_trustButton->setIcon(spinner);
    if (m_model.isCheckingCli() || m_model.isInstallingCli())
        m_cliButton->setIcon(spinner);
    if (!m_startingRow->isHidden())
        m_startingSpinner->setPixmap(
            spinnerPixmap(m_spinnerAngle, SystemColors::secondary(palette()), extent, dpr));
}

QString OnboardingView::webrootErrorText() const
{
    return !m_webrootError->isHidden() ? m_webrootError->text() : QString();
}

QString OnboardingView::caFeedbackText() const
{
    return !m_caFeedback->isHidden() ? m_caFeedback->text() : QString();
}

QString OnboardingView::cliFeedbackText() const
{
    return !m_cliFeedback->isHidden() ? m_cliFeedback->text() : QString();
}

QString OnboardingView::trustDescription() const
{
    return m_trustText->text();
}

QString OnboardingView::cardTitle() const
{
    return !m_statusCard->isHidden() ? m_statusCard->title() : QString();
}

QString OnboardingView::cardDetail() const
{
    return !m_statusCard->isHidden() ? m_statusCard->detail() : QString();
}

QString OnboardingView::resolverCardTitle() const
{
    return !m_resolverCard->isHidden() ? m_resolverCard->title() : QString();
}

QString OnboardingView::resolverCardDetail() const
{
    return !m_resolverCard->isHidden() ? m_resolverCard->detail() : QString();
}

bool OnboardingView::isProgressCardVisible() const
{
    return !m_progressCard->isHidden();
}

QString OnboardingView::progressStatusText() const
{
    return m_progressCard->status();
}

QString OnboardingView::progressPercentText() const
{
    return m_progressCard->percent();
}

double OnboardingView::progressBarFraction() const
{
    return m_progressCard->fraction();
}
