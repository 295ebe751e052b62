// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/statustab.h"

#include "core/configstore.h"
#include "core/domainerror.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "core/settingschange.h"
#include "services/servicemanager.h"
#include "settings/views/networkingresetsection.h"
#include "settings/views/settingspage.h"
#include "ui/appfont.h"
#include "ui/copybutton.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "updates/updatemanager.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Builds the status page and keeps it in step with shared objects: the stored configuration, the
// service manager, the logger and the updater. The constructor lays out the groups, ties each
// manager's change signal to one "show" method, and then runs the loaders once. Each "show" method
// reads the manager's current state afresh instead of taking it from the signal, so repeated calls
// do no harm. Worker changes and update operations run as static coroutines that do not rely on
// the page, since it may be destroyed while they wait. Their results return through the managers'
// signals or a guarded pointer.
QColor stateColor(ServiceState state, const QPalette &palette)
{
    switch (state) {
    case ServiceState::running:
        return SystemColors::color(SystemColor::green, palette);
    case ServiceState::stopped:
        return SystemColors::secondary(palette);
    case ServiceState::error:
        return SystemColors::color(SystemColor::red, palette);
    case ServiceState::unknown:
        break;
    }
    return SystemColors::color(SystemColor::orange, palette);
}

// The unknown state leaves the switch by a break, so it shares the final return with any value
// outside the enumeration. The word and the colour from stateColor must be kept in step, since a
// row shows both.
QString stateWord(ServiceState state)
{
    switch (state) {
    case ServiceState::running:
        return u"Running"_s;
    case ServiceState::stopped:
        return u"Stopped"_s;
    case ServiceState::error:
        return u"Error"_s;
    case ServiceState::unknown:
        break;
    }
    return u"Unknown"_s;
}

// A faint disc with a small full-coloured dot in its middle.
class StatusDisc final : public QWidget
{
public:
    // The colour is fixed for the disc's lifetime. A changed state gets a new disc, because
    // showServices rebuilds the rows.
    explicit StatusDisc(const QColor &color) : m_color(color) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Without this both ellipses would get an outline in the default pen.
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::withOpacity(m_color, 0.2));
        painter.drawEllipse(rect());
        painter.setBrush(m_color);
        // The dot is centred in the 24-pixel square: 8.5 + 7 + 8.5 = 24.
        painter.drawEllipse(QRectF(8.5, 8.5, 7, 7));
    }

private:
    QColor m_color;
};

} // namespace

StatusTab::StatusTab(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"statusTab"_s);
    QVBoxLayout *column
        = SettingsPage::build(this, u"Status"_s, u"Service health and configuration"_s);
    const QColor red = SystemColors::color(SystemColor::red, palette());

    QVBoxLayout *nginx = SettingsPage::addGroup(column, u"server.rack"_s, u"Nginx"_s);
    auto *workerRow = new QHBoxLayout;
    workerRow->addWidget(SettingsPage::text(u"Worker Processes"_s, AppFont::regular12()));
    workerRow->addStretch();
    m_workers = new QSpinBox;
    m_workers->setObjectName(u"workerStepper"_s);
    m_workers->setAccessibleName(u"Worker Processes"_s);
    // The spin box clamps whatever it is given to this range. A stored count of 12 would show as
    // 8, and since 8 differs from 12 the save button would then be enabled.
    m_workers->setRange(1, 8);
    m_workers->setValue(1);
    m_workers->setFont(AppFont::monoRegular11());
    workerRow->addWidget(m_workers);
    // The doubled ampersand shows as a single one; alone it would mark a keyboard shortcut.
    m_saveWorkers = new QPushButton(u"Save && Reload"_s);
    m_saveWorkers->setObjectName(u"saveWorkers"_s);
    workerRow->addWidget(m_saveWorkers);
    nginx->addLayout(workerRow);
    m_workerError = SettingsPage::text(QString(), AppFont::regular10());
    m_workerError->setObjectName(u"workerError"_s);
    SettingsPage::setColor(m_workerError, red);
    m_workerError->setWordWrap(true);
    m_workerError->hide();
    nginx->addWidget(m_workerError);
    // Connected only after the first setValue and after the button and error label exist, because
    // showWorkerState uses all three.
    connect(m_workers, &QSpinBox::valueChanged, this, &StatusTab::showWorkerState);
    connect(m_saveWorkers, &QPushButton::clicked, this, &StatusTab::applyWorkerCount);
    // A configuration change from elsewhere re-evaluates the button but leaves the stepper alone,
    // so a number being edited is not lost.
    connect(&m_deps.config, &ConfigStore::configChanged, this, &StatusTab::showWorkerState);

    // Kept as a member because showServices empties and refills this layout on every service
    // change.
    m_serviceRows = SettingsPage::addGroup(column, u"heart.fill"_s, u"Service Health"_s, 0);
    connect(&m_deps.services, &ServiceManager::servicesChanged, this, &StatusTab::showServices);

    QVBoxLayout *log
        = SettingsPage::addGroup(column, u"doc.text.fill"_s, u"Calvora Debug Log File"_s);
    // Read once, so the label and the copy button hold the same path for the life of the page.
    const QString logPath = m_deps.logger.logFilePath();
    QLabel *path = SettingsPage::text(logPath, AppFont::monoRegular10(), true);
    path->setObjectName(u"logPath"_s);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path->setWordWrap(true);
    log->addWidget(path);
    auto *logRow = new QHBoxLayout;
    logRow->setSpacing(8);
    auto *open = new QPushButton(Icons::icon(u"folder"_s, palette().color(QPalette::ButtonText)),
                                 u"Open Debug Log File"_s);
    open->setObjectName(u"openLog"_s);
    connect(open, &QPushButton::clicked, this, [this] { m_deps.logger.openLogFile(); });
    logRow->addWidget(open);
    auto *copy = new CopyButton(logPath, u"Copy Log Path"_s);
    copy->setObjectName(u"copyLogPath"_s);
    logRow->addWidget(copy);
    logRow->addStretch();
    log->addLayout(logRow);

    QVBoxLayout *updates
        = SettingsPage::addGroup(column, u"arrow.down.app"_s, u"Signed Automatic Updates"_s);
    QLabel *explanation = SettingsPage::text(
        u"Updates are accepted only when the release checksum and release signature match the "
        "feed metadata. A copy of the current app is retained before replacement for rollback."_s,
        AppFont::regular11(), true);
    explanation->setWordWrap(true);
    updates->addWidget(explanation);
    auto *updateRow = new QHBoxLayout;
    updateRow->setSpacing(8);
    // Created without text: showUpdates sets the caption, which depends on whether a check is
    // running.
    m_check = new QPushButton;
    m_check->setObjectName(u"checkUpdates"_s);
    m_check->setIcon(Icons::icon(u"arrow.clockwise"_s, palette().color(QPalette::ButtonText)));
    connect(m_check, &QPushButton::clicked, this,
            [this] { runUpdateOperation(&m_deps.updates, false); });
    m_install = new QPushButton;
    m_install->setObjectName(u"installUpdate"_s);
    m_install->setIcon(Icons::icon(u"arrow.down.app"_s, palette().color(QPalette::ButtonText)));
    connect(m_install, &QPushButton::clicked, this, &StatusTab::askToInstall);
    m_rollback = new QPushButton(u"Rollback"_s);
    m_rollback->setObjectName(u"rollbackUpdate"_s);
    connect(m_rollback, &QPushButton::clicked, this, &StatusTab::askToRollback);
    updateRow->addWidget(m_check);
    updateRow->addWidget(m_install);
    updateRow->addWidget(m_rollback);
    updateRow->addStretch();
    updates->addLayout(updateRow);
    m_updateStatus = SettingsPage::text(QString(), AppFont::regular10(), true);
    m_updateStatus->setObjectName(u"updateStatus"_s);
    m_updateStatus->setWordWrap(true);
    updates->addWidget(m_updateStatus);
    m_releaseNotes = SettingsPage::text(QString(), AppFont::regular10(), true);
    m_releaseNotes->setObjectName(u"releaseNotes"_s);
    m_releaseNotes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_releaseNotes->setWordWrap(true);
    updates->addWidget(m_releaseNotes);
    m_updateError = SettingsPage::text(QString(), AppFont::regular10());
    m_updateError->setObjectName(u"updateError"_s);
    m_updateError->setWordWrap(true);
    SettingsPage::setColor(m_updateError, red);
    updates->addWidget(m_updateError);
    // One signal covers checking, installing, rollback, notes and errors, so showUpdates sets the
    // whole group each time.
    connect(&m_deps.updates, &UpdateManager::stateChanged, this, &StatusTab::showUpdates);

    QVBoxLayout *live = SettingsPage::addGroup(column, u"text.alignleft"_s, u"Live Log"_s);
    m_liveLog = new QListWidget;
    m_liveLog->setAccessibleName(u"Live Log"_s);
    m_liveLog->setObjectName(u"liveLog"_s);
    m_liveLog->setFixedHeight(140);
    m_liveLog->setFont(AppFont::monoRegular10());
    m_liveLog->setFrameShape(QFrame::NoFrame);
    m_liveLog->setSelectionMode(QAbstractItemView::NoSelection);
    m_liveLog->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    live->addWidget(m_liveLog);
    connect(&m_deps.services, &ServiceManager::logMessagesChanged, this, &StatusTab::showLiveLog);

    QVBoxLayout *networking = SettingsPage::addGroup(column, u"network"_s, u"Networking"_s);
    m_networking = new NetworkingResetSection(m_deps);
    networking->addWidget(m_networking);

    // The signals report only later changes, so each part is filled once here. This has to come
    // after all the widgets are built, as these methods use them without null checks.
    loadWorkerCount();
    showServices();
    showUpdates();
    showLiveLog();
}

// Showing the page again drops an unsaved worker count. Spontaneous events come from the window
// system, for example when a minimised window is restored, and those leave the edit in place.
void StatusTab::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        loadWorkerCount();
}

void StatusTab::loadWorkerCount()
{
    m_workers->setValue(int(m_deps.config.config().nginxWorkers));
    // Called explicitly because setValue emits nothing when the number stays the same: with a
    // stored count of 1 the stepper already holds 1, and the button would not be updated.
    showWorkerState();
}

// Saving is possible only when the stepper differs from the stored count: with 4 stored, 4
// disables the button and 5 enables it. The last failure stays visible while the stepper moves,
// until a later apply succeeds.
void StatusTab::showWorkerState()
{
    m_saveWorkers->setEnabled(m_workers->value() != m_deps.config.config().nginxWorkers);
    m_workerError->setText(m_workerApplyError.value_or(QString()));
    m_workerError->setVisible(m_workerApplyError.has_value());
}

void StatusTab::applyWorkerCount()
{
    // The returned task is dropped on purpose of running on its own: a QCoro task starts at once
    // and continues without its handle.
    applyWorkerTask(this, m_deps, m_workers->value());
}

// Static, with its parameters held by value in the coroutine's frame, so nothing here goes through
// the page itself. The guarded pointer tells after the wait whether the page still exists.
QCoro::Task<void> StatusTab::applyWorkerTask(QPointer<StatusTab> tab, SettingsDependencies deps,
                                             qint64 workers)
{
    // Both copies come from the configuration as it is now, and only the worker count is altered,
    // so the change computed from the pair concerns no other setting.
    AppConfig base = deps.config.config();
    AppConfig edited = base;
    edited.nginxWorkers = workers;
    auto task = SettingsApply::apply(&deps.services, SettingsChange::between(base, edited));
    const std::optional<QString> failure = co_await std::move(task);
    // An empty result means success. This is reported before the page is checked, so the user
    // hears of it even after leaving the page. The ending follows the count: "1 worker process."
    // but "4 worker processes."
    if (!failure)
        deps.presenter.showSuccess(u"Nginx Updated"_s,
                                   u"Nginx is configured with "_s + QString::number(workers)
                                       + u" worker process"_s
                                       + (workers == 1 ? QString() : u"es"_s) + u'.');
    // The pointer becomes null when the page is destroyed, and everything below touches its
    // widgets.
    if (!tab)
        co_return;
    if (failure) {
        // After a failure the stepper goes back to what is really stored, and the message explains
        // why.
        tab->m_workers->setValue(int(deps.config.config().nginxWorkers));
        tab->m_workerApplyError = failure;
    } else {
        tab->m_workerApplyError.reset();
    }
    // Needed even though setValue may already have triggered it: the error was changed after that,
    // and on success the stepper does not move at all.
    tab->showWorkerState();
    // Emitted last, so a listener finds the stepper, the button and the error in their final
    // state.
    Q_EMIT tab->workerApplyFinished(!failure);
}

void StatusTab::showServices()
{
    // takeAt hands over the layout item but not its widget, so the two are disposed of separately.
    // It returns null once the layout is empty, which ends the loop.
    while (QLayoutItem *item = m_serviceRows->takeAt(0)) {
        SettingsPage::discard(item->widget());
        delete item;
    }
    const QList<ServiceInfo> &services = m_deps.services.services();
    for (qsizetype i = 0; i < services.size(); ++i) {
        const ServiceInfo &info = services.at(i);
        // Dividers go between rows only: three services get two, and a single one gets none.
        if (i > 0) {
            auto *divider = new QFrame;
            divider->setFrameShape(QFrame::HLine);
            divider->setObjectName(u"serviceDivider"_s);
            // Lines the divider up with the service's name: 8 of row margin, 24 of disc and 10 of
            // spacing make 42.
            divider->setContentsMargins(42, 0, 0, 0);
            m_serviceRows->addWidget(divider);
        }
        auto *row = new QWidget;
        row->setObjectName(u"serviceRow-"_s + info.name);
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(10);
        const QColor color = stateColor(info.state, palette());
        layout->addWidget(new StatusDisc(color));
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(
            SettingsPage::text(ServiceManager::displayName(info.name), AppFont::semibold12()));
        // The message depends only on being present, not on the state, and is red in either case.
        if (info.message) {
            QLabel *message = SettingsPage::text(*info.message, AppFont::regular10());
            message->setObjectName(u"serviceMessage"_s);
            message->setWordWrap(true);
            SettingsPage::setColor(message, SystemColors::color(SystemColor::red, palette()));
            texts->addWidget(message);
        }
        // The stretch gives the texts all spare width, which pushes the state and the port to the
        // right edge.
        layout->addLayout(texts, 1);
        QLabel *state = SettingsPage::text(stateWord(info.state), AppFont::regular11());
        state->setObjectName(u"serviceState"_s);
        SettingsPage::setColor(state, color);
        layout->addWidget(state);
        // A service without a port gets no label at all. Port 8080 would read ":8080".
        if (info.port) {
            QLabel *port = SettingsPage::text(u":"_s + QString::number(*info.port),
                                              AppFont::monoRegular11(), true);
            port->setObjectName(u"servicePort"_s);
            layout->addWidget(port);
        }
        m_serviceRows->addWidget(row);
    }
}

void StatusTab::showLiveLog()
{
    const QStringList lines = m_deps.services.logMessages();
    m_liveLog->clear();
    // Walks back from the end of the list, so the last entry appears on top. With 100 lines it
    // starts at index 99 and stops after index 60, where 100 - 60 = 40 reaches the limit; with
    // five lines it ends at index 0.
    for (qsizetype i = lines.size() - 1; i >= 0 && lines.size() - i <= liveLogLines; --i)
        m_liveLog->addItem(lines.at(i));
}

void StatusTab::showUpdates()
{
    const UpdateManager &updates = m_deps.updates;
    m_check->setText(updates.isChecking() ? u"Checking…"_s : u"Check for Updates"_s);
    // A check cannot be started during another check or during an installation.
    m_check->setEnabled(!updates.isChecking() && !updates.isInstalling());
    // Hidden, not merely disabled, when there is nothing to install.
    m_install->setVisible(updates.updateAvailable());
    m_install->setText(updates.isInstalling() ? u"Installing…"_s : u"Download && Install"_s);
    m_install->setEnabled(!updates.isInstalling());
    m_rollback->setVisible(updates.rollbackAvailable());
    // Swapping the application back while an installation replaces it would leave neither.
    m_rollback->setEnabled(!updates.isInstalling());
    m_updateStatus->setText(updates.statusMessage());
    m_updateStatus->setVisible(!updates.statusMessage().isEmpty());
    const std::optional<AppRelease> &release = updates.latestRelease();
    // Notes need an available update, a known release and text that is more than white space. The
    // release is tested before it is dereferenced.
    const bool notes = updates.updateAvailable() && release
        && !release->releaseNotes.trimmed().isEmpty();
    if (notes) {
        // At most six lines, as received.
        const QStringList lines = release->releaseNotes.split(u'\n');
        // With fewer than six lines, mid returns them all. When there are no notes the old text
        // stays in the label, which is hidden below.
        m_releaseNotes->setText(lines.mid(0, 6).join(u'\n'));
    }
    m_releaseNotes->setVisible(notes);
    m_updateError->setText(updates.checkError().value_or(QString()));
    m_updateError->setVisible(updates.checkError().has_value());
}

// Static and given only the manager, so it can outlive the page. It returns nothing to the caller;
// progress and errors reach the page through stateChanged.
QCoro::Task<void> StatusTab::runUpdateOperation(UpdateManager *updates, bool install)
{
    auto task = install ? updates->downloadAndInstall() : updates->checkForUpdates();
    co_await std::move(task);
}

void StatusTab::askToInstall()
{
    const std::optional<AppRelease> &release = m_deps.updates.latestRelease();
    // Without a known release the question still reads as a sentence, with a general phrase in
    // place of the version.
    const QString version = release ? release->version : u"the available update"_s;
    if (m_deps.confirmFor(this, u"Install Calvora "_s + version + u'?',
                          u"Calvora will download and verify the signed update, preserve a "
                          "rollback copy, replace the current app, and relaunch."_s,
                          u"Download & Install"_s, false))
        runUpdateOperation(&m_deps.updates, true);
}

void StatusTab::askToRollback()
{
    // Holds the rule that the disabled button also expresses, and does so before any question is
    // put to the user.
    if (m_deps.updates.isInstalling())
        return;
    if (m_deps.confirmFor(this, u"Restore the previous Calvora version?"_s,
                          u"The current app will be replaced by the last verified rollback copy "
                          "and Calvora will relaunch. Local sites and application data are not "
                          "removed."_s,
                          u"Rollback"_s, true))
        m_deps.updates.rollback();
}
