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
#include "ui/toastoverlayview.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"
#include "webstack/certificateauthoritymanager.h"

#include <QEvent>
#include <QFileDialog>
#include <QFrame>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QShowEvent>
#include <QStackedWidget>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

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
        // A step whose content changes (a card's text, a line shown) asks for a new height.
        holder->installEventFilter(this);
        m_steps->addWidget(scroller);
    }
    stack->addWidget(m_steps, 1);
    stack->addWidget(divider(this));
    // Where the toasts lie while there are any: the sheet grows by their height, so that they
    // cover none of the step (its red feedback line, say) and none of the buttons.
    m_toastRoom = new QWidget(this);
    m_toastRoom->setObjectName(u"toastRoom"_s);
    m_toastRoom->hide();
    stack->addWidget(m_toastRoom);
    QWidget *foot = buildFoot();
    stack->addWidget(foot);
    // The sheet lies over the main window, and with it the toasts the main window would show: a
    // step that fails, a service that stops. They show here meanwhile.
    auto *toasts = new ToastOverlayView(deps.presenter, this);
    toasts->keepAbove(foot);
    connect(toasts, &ToastOverlayView::stackHeightChanged, this, [this](int height) {
        m_toastRoom->setFixedHeight(height);
        m_toastRoom->setVisible(height > 0);
        fitHeight();
    });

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
    if (m_spinnerTimer && event->type() == QEvent::FontChange)
        fitHeight();
}

bool OnboardingView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest && m_spinnerTimer && watched->isWidgetType()
        && static_cast<QWidget *>(watched)->parentWidget()
        && static_cast<QWidget *>(watched)->parentWidget()->parentWidget()
            == m_steps->currentWidget())
        fitHeight();
    return QWidget::eventFilter(watched, event);
}

int OnboardingView::neededHeight() const
{
    // The header, the foot, the dividers, the gaps between them and the margins...
    const auto *stack = static_cast<const QVBoxLayout *>(layout());
    const QMargins margins = stack->contentsMargins();
    int height = margins.top() + margins.bottom();
    int shown = 0;
    for (int i = 0; i < stack->count(); ++i) {
        QLayoutItem *item = stack->itemAt(i);
        if (item->isEmpty())
            continue;
        ++shown;
        if (item->widget() != m_steps)
            height += item->sizeHint().height();
    }
    height += stack->spacing() * std::max(0, shown - 1);
    // ...and the shown step, its lines wrapped at the sheet's width less a scroll bar's: a page
    // laid out beside a scroll bar keeps it unless it fits there too.
    if (const auto *scroller = qobject_cast<const QScrollArea *>(m_steps->currentWidget());
        scroller && scroller->widget()) {
        const QWidget *page = scroller->widget();
        const int width = sheetWidth - 2 * scroller->frameWidth()
            - scroller->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, scroller);
        const int forWidth = page->heightForWidth(width);
        height
            += (forWidth > 0 ? forWidth : page->sizeHint().height()) + 2 * scroller->frameWidth();
    }
    return height;
}

void OnboardingView::fitHeight()
{
    QWidget *sheet = window();
    // What the sheet's window puts around the view: its frame, and its own margins if any.
    const int around = sheet == this ? 0 : sheet->height() - height();
    const int frame = sheet->frameGeometry().height() - sheet->height();
    int height = std::max(int(sheetHeight), neededHeight());
    if (const QScreen *shown = screen())
        height = std::min(height, shown->availableGeometry().height() - frame - around);
    // Nor taller than the window it belongs to: where the sheet cannot be moved back onto the
    // screen (a Wayland compositor places it, over its window), growing past the window's height
    // would take its foot off the screen. Its step scrolls instead.
    if (const QWidget *owner = sheet->parentWidget() ? sheet->parentWidget()->window() : nullptr;
        owner && owner->isVisible())
        height = std::min(height, std::max(int(sheetHeight), owner->height() - around));
    // A Wayland compositor places a window once, where it fits at the size it first shows at,
    // and the sheet cannot move itself back: grown after that, it would reach past the bottom of
    // the output, its foot with it. There its step scrolls instead.
    if (sheet->isVisible() && QGuiApplication::platformName().startsWith(u"wayland"))
        height = std::min(height, this->height());
    height = std::max(height, 1);
    if (height == this->height() && minimumHeight() == height)
        return;
    if (sheet != this)
        sheet->setFixedHeight(height + around);
    setFixedHeight(height);
    // Grown past the screen's bottom edge, the sheet moves up.
    if (const QScreen *shown = screen(); shown && sheet->isVisible()) {
        const QRect area = shown->availableGeometry();
        const QRect outer(sheet->frameGeometry().topLeft(),
                          QSize(sheet->frameGeometry().width(), height + around + frame));
        if (outer.bottom() > area.bottom())
            sheet->move(sheet->x(), std::max(area.top(), area.bottom() + 1 - outer.height()));
    }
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
    const bool openAppears = lastStep && succeeded && m_openButton->isHidden();
    m_openButton->setVisible(lastStep && succeeded);
    // Enter takes the step's way forward: on the last step the start, its retry or Open Calvora,
    // whichever the step offers. All are unset first: set again, a button that is already the
    // default would not become the sheet's own default, which the default goes back to when
    // the focus leaves a button.
    QPushButton *forward = m_primaryButton;
    if (lastStep)
        forward = !m_openButton->isHidden() ? m_openButton
            : !m_retryButton->isHidden()    ? m_retryButton
                                            : m_startButton;
    for (QPushButton *button : {m_primaryButton, m_startButton, m_retryButton, m_openButton})
        button->setDefault(false);
    forward->setDefault(true);
    // The start's button it replaces had the focus, which would otherwise go nowhere.
    if (openAppears && isVisible())
        m_openButton->setFocus(Qt::OtherFocusReason);
    m_startingRow->setVisible(lastStep && !succeeded && startup.isDownloadingComponents());

    const bool spinning = m_model.isCheckingCa() || m_model.isTrustingCa()
        || m_model.isCheckingCli() || m_model.isInstallingCli() || !m_startingRow->isHidden();
    if (spinning && !m_spinnerTimer->isActive())
        m_spinnerTimer->start();
    else if (!spinning)
        m_spinnerTimer->stop();
    tickSpinner();
    refreshAlert();
    fitHeight();
}

void OnboardingView::refreshAlert()
{
    if (!m_model.showingCreateWebrootConfirmation() || m_alert)
        return;
    auto *alert = new QMessageBox(this);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // open() makes it modal to the sheet alone. Made window-modal beforehand, a message box turns
    // itself into a sheet-type window, one a Wayland compositor shows with no frame or title.
    alert->setIcon(QMessageBox::Question);
    alert->setWindowTitle(u"Create Sites Folder?"_s);
    alert->setText(u"Create Sites Folder?"_s);
    alert->setInformativeText(
        u"The selected folder does not exist. Calvora can create it before continuing:\n"_s
        + m_model.selectedWebrootURL());
    QPushButton *create = alert->addButton(u"Create Folder"_s, QMessageBox::AcceptRole);
    alert->addButton(u"Cancel"_s, QMessageBox::RejectRole);
    alert->setDefaultButton(create);
    // A message box is as narrow as its longest word lets it be: the path on a line of its own,
    // whole, and the title in the window's frame need the room of a sentence.
    if (auto *message = alert->findChild<QLabel *>(u"qt_msgbox_informativelabel"_s)) {
        const QFontMetrics metrics(message->font());
        int width = std::max(metrics.horizontalAdvance(m_model.selectedWebrootURL()),
                             metrics.averageCharWidth() * 50);
        if (const QScreen *shown = screen())
            width = std::min(width, shown->availableGeometry().width() * 3 / 4);
        message->setMinimumWidth(width);
    }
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
    const int extent = AppFont::pixelSize(AppFont::semibold12());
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
