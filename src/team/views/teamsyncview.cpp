// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/views/teamsyncview.h"

#include "core/configstore.h"
#include "core/filelogger.h"
#include "platform/desktop.h"
#include "sites/sitemanager.h"
#include "team/views/teamviewparts.h"
#include "ui/appfont.h"
#include "ui/pickerfolder.h"
#include "ui/spinner.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <QCoroTask>

namespace {

// Exports a site's team file, and imports one in two steps: review, then apply. loadImportFile
// parses the chosen file, refreshReview combines it with the selected site and the preserve toggle
// into a preview, and applyReviewedConfig hands the path and the reviewed digest to the manager.
// Two coroutines run the manager's tasks, turn exceptions into error texts and report back only
// while the window exists. Handlers change the members first and then call refresh, which redraws
// from them. m_isWorking keeps a second operation from starting meanwhile.
std::optional<QString> openTeamFile(QWidget *parent)
{
    QFileDialog dialog(parent,
                       QStringLiteral("Choose a Calvora team configuration to review "
                                      "before applying."),
                       pickerStartFolder());
    dialog.setFileMode(QFileDialog::ExistingFile);
    // The second filter lets a file with another suffix be picked; loadConfig still checks
    // whatever is chosen.
    dialog.setNameFilter(QStringLiteral("Calvora team config (*.calvora);;All files (*)"));
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Review Import"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

// Takes its arguments by value because they must survive suspension; a reference to the caller's
// locals would dangle. The QPointer turns null when the window is destroyed, and the plain manager
// pointer stays valid because the window's destructor releases the manager while work is running.
QCoro::Task<void>
exportTask(QPointer<TeamSyncView> view, TeamSyncManager *manager, Site site,
           std::function<void(std::optional<QString>, std::optional<QString>)> done)
{
    std::optional<QString> path;
    std::optional<QString> error;
    try {
        // Started inside the try block, so an exception from the call and one from the awaited
        // task end in the same handler.
        QCoro::Task<QString> run = manager->exportSite(site);
        path = co_await std::move(run);
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    // `done` holds a plain pointer to the window, so it may be called only while the window
    // exists. The manager is then still the window's child and must not be deleted here.
    if (view) {
        done(path, error);
        co_return;
    }
    // The window that would show the outcome is gone: a failure must not go unsaid.
    if (error)
        logDebug(QStringLiteral("Team export of ") + site.name
                 + QStringLiteral(" failed after its window closed: ") + *error);
    // The closed window gave up ownership, so this frees the manager. Deletion waits for the event
    // loop, in case the manager's own code is still on the call stack.
    manager->deleteLater();
}

// Follows exportTask, with an error as the only outcome. The digest is a copy of the one reviewed,
// so a later change to the pending file's record cannot alter what is being applied.
QCoro::Task<void> applyTask(QPointer<TeamSyncView> view, TeamSyncManager *manager, QString path,
                            Site site, bool preserve, QByteArray digest,
                            std::function<void(std::optional<QString>)> done)
{
    std::optional<QString> error;
    try {
        QCoro::Task<void> run = manager->apply(path, site, preserve, digest);
        co_await std::move(run);
    } catch (const std::exception &failure) {
        error = QString::fromUtf8(failure.what());
    }
    if (view) {
        done(error);
        co_return;
    }
    if (error)
        logDebug(QStringLiteral("Team configuration for ") + site.name
                 + QStringLiteral(" failed after its window closed: ") + *error);
    // As in exportTask, the manager has no parent any more on this path.
    manager->deleteLater();
}

} // namespace

// Builds all sections once, including those that start hidden; refresh later only shows, hides and
// fills them. The preview rows are the exception and are rebuilt by refreshReview.
TeamSyncView::TeamSyncView(SiteManager &sites, ConfigStore &config, Desktop &desktop,
                           TeamSyncManager *manager, QWidget *parent)
    : QWidget(parent)
    , chooseFile(openTeamFile)
    , m_sites(sites)
    , m_config(config)
    , m_desktop(desktop)
    , m_manager(manager)
{
    // The window owns the manager from here on, unless it is closed during an operation.
    m_manager->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new StableScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    outer->addWidget(scroll);
    auto *content = new QWidget;
    scroll->setWidget(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *title = new QLabel(QStringLiteral("Team Sync"));
    QFont titleFont = title->font();
    // Scaled from the label's own font, so the title follows the user's font size: 10 points
    // become 14.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.4);
    titleFont.setWeight(QFont::DemiBold);
    title->setFont(titleFont);
    column->addWidget(title);
    column->addWidget(TeamViewParts::caption(
        QStringLiteral("Share a reviewed project runtime recipe without copying source code, "
                       "credentials, or an existing .env file."),
        AppFont::regular11()));

    auto *target = TeamViewParts::groupBox(QStringLiteral("Target Project"));
    auto *targetLayout = new QVBoxLayout(target);
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("sitePicker"));
    targetLayout->addWidget(m_picker);
    column->addWidget(target);

    auto *actions = new QHBoxLayout;
    m_export = new QPushButton(QStringLiteral("Export Team Config"));
    m_export->setObjectName(QStringLiteral("exportButton"));
    m_export->setDefault(true);
    m_import = new QPushButton(QStringLiteral("Import Team Config"));
    m_import->setObjectName(QStringLiteral("importButton"));
    m_spinner = new Spinner(14);
    m_spinner->setObjectName(QStringLiteral("progress"));
    actions->addWidget(m_export);
    actions->addWidget(m_import);
    actions->addWidget(m_spinner);
    actions->addStretch();
    column->addLayout(actions);

    m_review = TeamViewParts::groupBox(QStringLiteral("Review Import Before Applying"));
    m_review->setObjectName(QStringLiteral("reviewPanel"));
    auto *review = new QVBoxLayout(m_review);
    m_recipe = new QLabel;
    m_recipe->setObjectName(QStringLiteral("recipeLine"));
    m_recipe->setFont(AppFont::semibold11());
    m_recipe->setWordWrap(true);
    review->addWidget(m_recipe);
    m_preserveToggle = new QCheckBox(QStringLiteral("Preserve this target's APP_NAME and APP_URL"));
    m_preserveToggle->setObjectName(QStringLiteral("preserveToggle"));
    m_preserveToggle->setFont(AppFont::regular11());
    review->addWidget(m_preserveToggle);
    review->addWidget(TeamViewParts::caption(
        QStringLiteral("Enabled by default. Turn this off only when you intentionally want the "
                       "source project's identity."),
        AppFont::regular10()));
    auto *runtime = new QWidget;
    runtime->setObjectName(QStringLiteral("runtimeSection"));
    // This layout holds only preview rows, so refreshReview can clear it without losing the rest
    // of the panel. The environment rows below get their own for the same reason.
    m_runtimeRows = new QVBoxLayout(runtime);
    m_runtimeRows->setContentsMargins(0, 0, 0, 0);
    review->addWidget(runtime);
    auto *heading = new QLabel(QStringLiteral("Environment preview"));
    heading->setFont(AppFont::semibold10());
    review->addWidget(heading);
    auto *environment = new QWidget;
    environment->setObjectName(QStringLiteral("environmentSection"));
    m_environmentRows = new QVBoxLayout(environment);
    m_environmentRows->setContentsMargins(0, 0, 0, 0);
    review->addWidget(environment);
    auto *reviewButtons = new QHBoxLayout;
    m_apply = new QPushButton(QStringLiteral("Apply Reviewed Configuration"));
    m_apply->setObjectName(QStringLiteral("applyButton"));
    auto *cancel = new QPushButton(QStringLiteral("Cancel"));
    cancel->setObjectName(QStringLiteral("cancelButton"));
    reviewButtons->addWidget(m_apply);
    reviewButtons->addWidget(cancel);
    reviewButtons->addStretch();
    review->addLayout(reviewButtons);
    column->addWidget(m_review);

    m_lastExport = TeamViewParts::groupBox(QStringLiteral("Last Export"));
    m_lastExport->setObjectName(QStringLiteral("lastExport"));
    auto *exportRow = new QHBoxLayout(m_lastExport);
    m_exportPath = new QLabel;
    m_exportPath->setObjectName(QStringLiteral("exportPath"));
    m_exportPath->setFont(AppFont::monoRegular10());
    m_exportPath->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_exportPath->setWordWrap(true);
    auto *reveal = new QPushButton(QStringLiteral("Reveal"));
    reveal->setObjectName(QStringLiteral("revealExport"));
    exportRow->addWidget(m_exportPath, 1);
    exportRow->addWidget(reveal);
    column->addWidget(m_lastExport);

    m_status = new QLabel;
    m_status->setObjectName(QStringLiteral("statusLine"));
    m_status->setFont(AppFont::regular11());
    m_status->setWordWrap(true);
    SystemColors::setTextColor(m_status, SystemColors::color(SystemColor::green, palette()));
    column->addWidget(m_status);
    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("errorLine"));
    m_error->setFont(AppFont::regular11());
    m_error->setWordWrap(true);
    m_error->setTextInteractionFlags(Qt::TextSelectableByMouse);
    SystemColors::setTextColor(m_error, SystemColors::color(SystemColor::red, palette()));
    column->addWidget(m_error);
    column->addSpacing(6);
    column->addWidget(TeamViewParts::caption(
        QStringLiteral("Import note: the selected config's local domain suffix is a global "
                       "Calvora setting. You will see the exact change before import; running "
                       "DNS and Nginx services are reconfigured automatically."),
        AppFont::regular10()));
    // Takes up spare height, so the sections stay together at the top of a tall window.
    column->addStretch();

    connect(m_picker, &QComboBox::currentIndexChanged, this, [this](int index) {
        // rebuildPicker empties and refills the box, which changes its index; taken as a user's
        // choice, that would replace the selected site.
        if (m_updatingPicker)
            return;
        const QVariant id = m_picker->itemData(index);
        // The first entry, "Choose a site…", carries no id, so choosing it clears the selection.
        setSelectedSiteId(id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt);
    });
    connect(m_export, &QPushButton::clicked, this, &TeamSyncView::exportConfig);
    connect(m_import, &QPushButton::clicked, this, &TeamSyncView::chooseImportFile);
    connect(m_apply, &QPushButton::clicked, this, &TeamSyncView::applyReviewedConfig);
    connect(cancel, &QPushButton::clicked, this, &TeamSyncView::cancelReview);
    // The toggle is part of the preview key, so this refresh computes a new preview.
    connect(m_preserveToggle, &QCheckBox::toggled, this, [this](bool on) {
        m_preserve = on;
        refresh();
    });
    connect(reveal, &QPushButton::clicked, this, [this] {
        if (m_exportedPath)
            m_desktop.revealInFileManager(*m_exportedPath);
    });
    // No key reset is needed here: the key contains the site itself, so a changed site no longer
    // matches it.
    connect(&m_sites, &SiteManager::sitesChanged, this, [this] {
        rebuildPicker();
        refresh();
    });
    connect(&m_config, &ConfigStore::configChanged, this, [this] {
        rebuildPicker();
        // The settings are not part of the key. Without this reset the review would go on showing
        // changes measured against the old settings, such as the previous local domain.
        m_previewKey.reset();
        refresh();
    });
    rebuildPicker();
    refresh();
}

// When idle, the manager is deleted as a child. When working, it is released here, and the running
// coroutine deletes it once it finds the window gone.
TeamSyncView::~TeamSyncView()
{
    // An export or an import runs to its end: the manager outlives a window closed meanwhile.
    if (m_isWorking)
        m_manager->setParent(nullptr);
}

// Picks a default each time the window is shown, so sites that were added after construction are
// taken into account.
void TeamSyncView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    selectDefaultSite();
}

// Looks the site up by id on each call, so callers get its current settings. A selected site that
// is no longer served gives nothing, which disables the buttons and hides the review; its id is
// kept, so it is selected again if it returns.
std::optional<Site> TeamSyncView::selectedSite() const
{
    if (!m_selectedSiteId)
        return std::nullopt;
    for (const Site &site : m_sites.servedSites()) {
        if (site.id == *m_selectedSiteId)
            return site;
    }
    return std::nullopt;
}

void TeamSyncView::setSelectedSiteId(const std::optional<QUuid> &id)
{
    // Choosing the same site again does no work. A real change keeps the pending file, and refresh
    // previews it against the new site.
    if (id == m_selectedSiteId)
        return;
    m_selectedSiteId = id;
    rebuildPicker();
    refresh();
}

void TeamSyncView::selectDefaultSite()
{
    const QList<Site> sites = m_sites.servedSites();
    // Leaves an existing selection alone, even when that site is not being served at the moment.
    if (!m_selectedSiteId && !sites.isEmpty())
        setSelectedSiteId(sites.constFirst().id);
}

void TeamSyncView::rebuildPicker()
{
    // Covers the whole rebuild: clearing, adding the first entry and setting the index can each
    // emit currentIndexChanged.
    m_updatingPicker = true;
    m_picker->clear();
    m_picker->addItem(QStringLiteral("Choose a site\u2026"));
    // Index 0 is the "Choose a site…" entry; it stays current when the selected id is not among
    // the served sites.
    int current = 0;
    // Only sites a server block answers for: the others have no address to share.
    for (const Site &site : m_sites.servedSites()) {
        m_picker->addItem(site.domain(m_config.config()), site.id);
        if (m_selectedSiteId == site.id)
            current = m_picker->count() - 1;
    }
    m_picker->setCurrentIndex(current);
    m_updatingPicker = false;
}

// Redraws at once, so callers set messages and pending data before calling it.
void TeamSyncView::setWorking(bool working)
{
    m_isWorking = working;
    refresh();
}

// Redraws the window from the members and can be called at any time; refreshReview skips the
// costly part when nothing relevant has changed.
void TeamSyncView::refresh()
{
    const bool hasSite = selectedSite().has_value();
    m_export->setEnabled(hasSite && !m_isWorking);
    m_import->setEnabled(hasSite && !m_isWorking);
    m_spinner->setVisible(m_isWorking);
    m_lastExport->setVisible(m_exportedPath.has_value());
    m_exportPath->setText(m_exportedPath.value_or(QString()));
    m_status->setVisible(m_statusMessage.has_value());
    m_status->setText(m_statusMessage.value_or(QString()));
    m_error->setVisible(m_errorMessage.has_value());
    m_error->setText(m_errorMessage.value_or(QString()));
    // Has to run before the next line, because it computes or clears the m_preview that decides
    // about Apply. A refused import stays on screen with Apply disabled.
    refreshReview();
    m_apply->setEnabled(!m_isWorking && m_preview && !m_preview->refusal);
}

void TeamSyncView::refreshReview()
{
    const std::optional<Site> site = selectedSite();
    // Without both a file and a site there is nothing to compare. Dropping the preview also
    // disables Apply, and dropping the key forces a new preview next time.
    if (!m_pendingConfig || !site) {
        m_review->setVisible(false);
        m_preview.reset();
        m_previewKey.reset();
        return;
    }
    // File digest, site and toggle identify a preview. While they stay the same, a refresh for a
    // message or the spinner neither reads the .env again nor rebuilds the rows.
    const PreviewKey key {m_pendingConfig->contentDigest, *site, m_preserve};
    if (m_previewKey == key && m_preview) {
        m_review->setVisible(true);
        return;
    }
    m_previewKey = key;
    m_preview = m_manager->previewImport(*m_pendingConfig, *site, m_preserve);

    const QString url = m_pendingConfig->sourceAppURL.isEmpty()
        ? QStringLiteral("source URL unavailable")
        : m_pendingConfig->sourceAppURL;
    m_recipe->setText(QStringLiteral("Recipe from ") + m_pendingConfig->sourceAppName
                      + QStringLiteral(" (") + url + u')');
    {
        // loadImportFile sets m_preserve without touching the box, so the box is brought in line
        // here. Unblocked, its signal would start a nested refresh in the middle of this rebuild.
        const QSignalBlocker blocker(m_preserveToggle);
        m_preserveToggle->setChecked(m_preserve);
    }

    TeamViewParts::clear(m_runtimeRows);
    if (m_preview->runtimeChanges.isEmpty()) {
        m_runtimeRows->addWidget(
            TeamViewParts::symbolLabel(QStringLiteral("checkmark.circle.fill"),
                                       QStringLiteral("Runtime settings already match"),
                                       SystemColor::green, AppFont::regular10()));
    } else {
        auto *heading = new QLabel(QStringLiteral("Runtime changes"));
        heading->setFont(AppFont::semibold10());
        m_runtimeRows->addWidget(heading);
        for (const QString &line : m_preview->runtimeChanges) {
            auto *row = new QLabel(QStringLiteral("\u2022 ") + line);
            row->setFont(AppFont::monoRegular10());
            m_runtimeRows->addWidget(row);
        }
    }
    // Added below the list of changes rather than in its place, so the reason can be read next to
    // the setting it concerns.
    if (m_preview->refusal) {
        QWidget *refusal
            = TeamViewParts::symbolLabel(QStringLiteral("xmark.octagon.fill"), *m_preview->refusal,
                                         SystemColor::red, AppFont::regular10());
        refusal->setObjectName(QStringLiteral("refusalRow"));
        m_runtimeRows->addWidget(refusal);
    }

    TeamViewParts::clear(m_environmentRows);
    // Keeping the file is checked first and wins over any listed changes; "No environment
    // changes." is left for a .env that is not being kept but has nothing to alter.
    if (m_preview->keepsExistingEnvFile) {
        m_environmentRows->addWidget(TeamViewParts::symbolLabel(
            QStringLiteral("lock.shield.fill"),
            QStringLiteral("Existing .env values, including APP_NAME and APP_URL, will not be "
                           "changed."),
            SystemColor::green, AppFont::regular10()));
    } else if (!m_preview->environmentChanges.isEmpty()) {
        for (const TeamEnvironmentChange &change : m_preview->environmentChanges) {
            // A variable that does not exist and one that is empty look different: no current
            // value reads "(missing)", as in "APP_DEBUG: (missing) → true". A proposed empty value
            // reads "(empty)", so the line never ends at the arrow.
            auto *row = new QLabel(change.key + QStringLiteral(": ")
                                   + change.currentValue.value_or(QStringLiteral("(missing)"))
                                   + QStringLiteral(" \u2192 ")
                                   + (change.proposedValue.isEmpty() ? QStringLiteral("(empty)")
                                                                     : change.proposedValue));
            row->setFont(AppFont::monoRegular10());
            row->setTextInteractionFlags(Qt::TextSelectableByMouse);
            // The values come from files. By default a label guesses the format, and a value that
            // looks like markup would be rendered instead of shown as written.
            row->setTextFormat(Qt::PlainText);
            m_environmentRows->addWidget(row);
        }
    } else {
        m_environmentRows->addWidget(TeamViewParts::caption(
            QStringLiteral("No environment changes."), AppFont::regular10()));
    }
    // Shown last, once the rows are complete.
    m_review->setVisible(true);
}

void TeamSyncView::exportConfig()
{
    const std::optional<Site> site = selectedSite();
    // Repeats the button's conditions for calls that do not come from the button.
    if (!site || m_isWorking)
        return;
    m_errorMessage.reset();
    // Set before the task starts: the coroutine runs at once up to its first suspension and could
    // even finish there, and finishExport's reset has to come after this.
    setWorking(true);
    const QString name = site->name;
    // The returned task is dropped on purpose; a QCoro coroutine runs on without its Task object.
    // The name is copied, so the message fits the exported site even if the selection changes
    // meanwhile.
    exportTask(this, m_manager, *site,
               [this, name](std::optional<QString> path, std::optional<QString> error) {
                   finishExport(path, name, error);
               });
}

// A failure leaves m_exportedPath alone, so "Last Export" goes on showing the last one that
// succeeded.
void TeamSyncView::finishExport(const std::optional<QString> &path, const QString &siteName,
                                const std::optional<QString> &error)
{
    if (error) {
        m_errorMessage = error;
    } else {
        m_exportedPath = path;
        m_statusMessage = QStringLiteral("Exported ") + siteName
            + QStringLiteral(".calvora without project source or credentials.");
    }
    setWorking(false);
    // Emitted after the redraw, so listeners find the window idle and its messages up to date.
    Q_EMIT operationFinished();
}

// Checks before opening the dialog, so the user is not asked for a file that could not be used.
// Loading is a separate method that also works with a path from elsewhere.
void TeamSyncView::chooseImportFile()
{
    if (!selectedSite() || m_isWorking)
        return;
    if (const std::optional<QString> path = chooseFile(this))
        loadImportFile(*path);
}

void TeamSyncView::loadImportFile(const QString &path)
{
    try {
        // May throw, and then none of the assignments below has happened; the handler clears the
        // earlier file.
        m_pendingConfig = TeamSyncManager::loadConfig(path);
        m_pendingPath = path;
        // Each newly loaded file starts with the target's identity preserved, even if the toggle
        // was turned off for the one before.
        m_preserve = true;
        // Choosing an unchanged file again gives the same digest; without the reset the old
        // preview would be reused although the site's .env may have changed.
        m_previewKey.reset();
        m_errorMessage.reset();
    } catch (const std::exception &error) {
        // The review on screen is of another file: left there, it would read as this one's and
        // its Apply would import the earlier file.
        m_pendingPath.reset();
        m_pendingConfig.reset();
        m_errorMessage
            = QStringLiteral("Invalid team configuration: ") + QString::fromUtf8(error.what());
    }
    refresh();
}

void TeamSyncView::applyReviewedConfig()
{
    const std::optional<Site> site = selectedSite();
    // The same conditions that enable Apply, checked again so that nothing is applied without a
    // preview or against a refusal.
    if (!m_pendingPath || !m_pendingConfig || !site || m_isWorking || !m_preview
        || m_preview->refusal)
        return;
    m_errorMessage.reset();
    m_statusMessage.reset();
    setWorking(true);
    const Site target = *site;
    // Passes the digest of the reviewed record along with the path: the manager reads the file
    // again and refuses it if it has changed since the review.
    applyTask(this, m_manager, *m_pendingPath, target, m_preserve, m_pendingConfig->contentDigest,
              [this, target](std::optional<QString> error) { finishApply(target, error); });
}

// Success and failure both end the review, so after an error the file has to be chosen and
// reviewed again.
void TeamSyncView::finishApply(const Site &site, const std::optional<QString> &error)
{
    if (error)
        m_errorMessage = error;
    else
        m_statusMessage = QStringLiteral("Team configuration applied to ")
            + site.domain(m_config.config()) + u'.';
    // Cleared before setWorking redraws; otherwise that refresh would preview the same file again
    // and could enable Apply once more.
    m_pendingPath.reset();
    m_pendingConfig.reset();
    setWorking(false);
    Q_EMIT operationFinished();
}

// Clearing the pending file is enough: refreshReview then hides the panel and drops the preview
// and its key.
void TeamSyncView::cancelReview()
{
    m_pendingPath.reset();
    m_pendingConfig.reset();
    refresh();
}
