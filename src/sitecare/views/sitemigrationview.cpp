// SPDX-License-Identifier: GPL-3.0-or-later
#include "sitecare/views/sitemigrationview.h"

#include "core/configstore.h"
#include "sitecare/sitemigrationmanager.h"
#include "ui/appfont.h"
#include "ui/pickerfolder.h"
#include "ui/spinner.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Runs the import dialog: the user picks a folder, the manager scans it, and the ticked candidates
// are imported or the last import is undone. The manager's signals drive the display: new
// candidates or conflicts go to rebuild, which recreates the list, while scanning and message
// changes go to updateControls, which only adjusts widgets that exist. The selection lives in
// m_selected as a set of paths, and the checkboxes merely mirror it. m_applying is set while an
// import or an undo runs; it locks the controls and keeps the dialog from closing until the
// coroutine clears it.
QLabel *label(const QString &text, const QFont &font = {})
{
    auto *l = new QLabel(text);
    l->setTextFormat(Qt::PlainText);
    l->setWordWrap(true);
    // A caller that names no font leaves the label with the one it inherits.
    if (font != QFont())
        l->setFont(font);
    return l;
}

// Returns the label it was given, so that creating, colouring and adding one fits into a single
// expression.
QLabel *colored(QLabel *l, const QColor &color)
{
    SystemColors::setTextColor(l, color);
    return l;
}

} // namespace

// Takes over the manager, but only refers to the configuration, which must outlive the dialog. The
// folder and confirmation steps get default dialogs here, and the setters can replace them.
SiteMigrationView::SiteMigrationView(ConfigStore &config,
                                     std::unique_ptr<SiteMigrationManager> manager,
                                     QWidget *parent)
    : QDialog(parent)
    , m_config(config)
    , m_manager(std::move(manager))
{
    setObjectName(QStringLiteral("siteMigration"));
    setWindowTitle(QStringLiteral("Import from Dozu or Valet"));
    setModal(true);
    resize(680, 590);
    // Blocks in the dialog's own event loop. Cancelling and choosing nothing both give an empty
    // string, which chooseFolder takes as a request to stop.
    m_chooseFolder = [](QWidget *parent) {
        QFileDialog dialog(parent, QStringLiteral("Choose Projects Folder"), pickerStartFolder());
        dialog.setFileMode(QFileDialog::Directory);
        dialog.setOption(QFileDialog::ShowDirsOnly);
        dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Preview Projects"));
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    m_confirmUndo = [](QWidget *parent) {
        QMessageBox box(QMessageBox::Warning, QStringLiteral("Undo Last Import?"),
                        QStringLiteral("Remove the last imported links and stop their project "
                                       "workers. Source projects, databases, and shared services "
                                       "are preserved."),
                        QMessageBox::NoButton, parent);
        QPushButton *undo = box.addButton(QStringLiteral("Undo Import"),
                                          QMessageBox::DestructiveRole);
        box.addButton(QMessageBox::Cancel);
        box.exec();
        // Only a click on the undo button itself confirms; Cancel and Escape both give false.
        return box.clickedButton() == undo;
    };

    const QPalette pal = palette();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(16);

    auto *header = new QHBoxLayout;
    QLabel *title = label(QStringLiteral("Import from Dozu or Valet"), AppFont::bold16());
    header->addWidget(title, 1);
    m_done = new QPushButton(QStringLiteral("Done"));
    m_done->setObjectName(QStringLiteral("done"));
    // Goes through the overridden reject, so this button obeys the same lock as the Escape key.
    connect(m_done, &QPushButton::clicked, this, &SiteMigrationView::reject);
    header->addWidget(m_done);
    layout->addLayout(header);

    layout->addWidget(colored(
        label(QStringLiteral("Choose a project, parked folder, or linked Sites directory. Review "
                             "the detected domains and PHP versions before adding Calvora links. "
                             "Your source files, databases, and existing environment stay in "
                             "place.")),
        SystemColors::secondary(pal)));

    auto *actions = new QHBoxLayout;
    m_choose = new QPushButton(QStringLiteral("Choose Projects Folder\u2026"));
    m_choose->setObjectName(QStringLiteral("chooseFolder"));
    connect(m_choose, &QPushButton::clicked, this, &SiteMigrationView::chooseFolder);
    actions->addWidget(m_choose);
    m_spinner = new Spinner(14);
    actions->addWidget(m_spinner);
    actions->addStretch();
    m_undo = new QPushButton(QStringLiteral("Undo Last Import"));
    m_undo->setObjectName(QStringLiteral("undoImport"));
    connect(m_undo, &QPushButton::clicked, this, &SiteMigrationView::undoLastImport);
    actions->addWidget(m_undo);
    layout->addLayout(actions);

    auto *scroll = new StableScrollArea;
    scroll->setObjectName(QStringLiteral("candidates"));
    scroll->setWidgetResizable(true);
    // A bar that is always there keeps the width for the wrapped labels the same, whether or not
    // the list is long enough to scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *list = new QWidget;
    m_listLayout = new QVBoxLayout(list);
    m_listLayout->setSpacing(12);
    m_listLayout->setAlignment(Qt::AlignTop);
    scroll->setWidget(list);
    layout->addWidget(scroll, 1);

    layout->addWidget(colored(
        label(QStringLiteral("Before switching: stop Dozu/Valet web services, then start Calvora "
                             "and verify DNS/HTTPS in Site Doctor. Import does not stop another "
                             "app or change its DNS configuration. Undo removes only the most "
                             "recent batch of Calvora links."),
              AppFont::regular10()),
        SystemColors::secondary(pal)));
    m_message = label(QString(), AppFont::regular11());
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(m_message);

    // Created without text, because updateControls writes the label together with the number of
    // selected projects.
    m_import = new QPushButton;
    m_import->setObjectName(QStringLiteral("import"));
    m_import->setDefault(true);
    connect(m_import, &QPushButton::clicked, this, &SiteMigrationView::importSelected);
    layout->addWidget(m_import, 0, Qt::AlignLeft);

    // Candidates and conflicts decide which widgets the list holds, so both need the full rebuild;
    // the two connections after them need only updateControls.
    connect(m_manager.get(), &SiteMigrationManager::candidatesChanged, this,
            &SiteMigrationView::rebuild);
    connect(m_manager.get(), &SiteMigrationManager::conflictsChanged, this,
            &SiteMigrationView::rebuild);
    connect(m_manager.get(), &SiteMigrationManager::isScanningChanged, this,
            &SiteMigrationView::updateControls);
    connect(m_manager.get(), &SiteMigrationManager::messageChanged, this,
            &SiteMigrationView::updateControls);
    // The labels follow the local domain, and the undo button the last import.
    connect(&m_config, &ConfigStore::configChanged, this, &SiteMigrationView::rebuild);
    // Ends in updateControls, so this one call also sets the button states and the import label
    // for the first time.
    rebuild();
}

// Defined here because the manager's type is complete at this point, which the unique_ptr needs in
// order to delete it.
SiteMigrationView::~SiteMigrationView() = default;

// A replacement has to keep to the same contract: a folder path, or an empty string to cancel.
void SiteMigrationView::setChooseFolder(ChooseFolder choose)
{
    m_chooseFolder = std::move(choose);
}

void SiteMigrationView::setConfirmUndo(ConfirmUndo confirm)
{
    m_confirmUndo = std::move(confirm);
}

// Escape and the Done button end up here. While an import or an undo runs the request is dropped,
// not remembered, so the user has to close the dialog again afterwards.
void SiteMigrationView::reject()
{
    if (!m_applying)
        QDialog::reject();
}

// Closing through the window frame arrives here first; ignoring the event keeps the dialog open
// during a run.
void SiteMigrationView::closeEvent(QCloseEvent *event)
{
    if (m_applying)
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Changes the flag and the controls together. Setting m_applying directly would leave the buttons
// showing the old state.
void SiteMigrationView::setApplying(bool applying)
{
    m_applying = applying;
    updateControls();
}

void SiteMigrationView::chooseFolder()
{
    const QString folder = m_chooseFolder(this);
    if (folder.isEmpty())
        return;
    // The ticked paths belong to the list shown so far. If they stayed, they would still count
    // towards the import although the new list may have no row for them.
    m_selected.clear();
    updateControls();
    // Pointer and folder are parameters and not captures, because the coroutine outlives the
    // temporary lambda. The pointer is used only before the first wait and needs no null test; the
    // results reach the dialog through the manager's signals.
    [](QPointer<SiteMigrationView> self, QString folder) -> QCoro::Task<void> {
        auto scan = self->m_manager->scan(folder);
        co_await std::move(scan);
    }(QPointer<SiteMigrationView>(this), folder);
}

// Calls updateControls and not rebuild, which would delete the very checkbox whose signal is still
// being handled.
void SiteMigrationView::setSelected(const QString &path, bool on)
{
    if (on)
        m_selected.insert(path);
    else
        m_selected.remove(path);
    updateControls();
}

void SiteMigrationView::importSelected()
{
    if (m_applying)
        return;
    setApplying(true);
    [](QPointer<SiteMigrationView> self) -> QCoro::Task<void> {
        // With m_applying set, the checkboxes and the folder button are disabled, so the user
        // cannot change the selection while the run is under way.
        auto run = self->m_manager->importSelected(self->m_selected);
        co_await std::move(run);
        // The dialog can be destroyed while the import is waited for, for instance along with its
        // parent, so the pointer is tested before any member is used.
        if (!self)
            co_return;
        // The run returns no result to look at; the selection is emptied once it ends, and the
        // manager's message is what the user sees.
        self->m_selected.clear();
        self->setApplying(false);
        self->rebuild();
    }(QPointer<SiteMigrationView>(this));
}

void SiteMigrationView::undoLastImport()
{
    // The flag is tested first, so that no question appears while a run is active.
    if (m_applying || !m_confirmUndo(this))
        return;
    setApplying(true);
    [](QPointer<SiteMigrationView> self) -> QCoro::Task<void> {
        auto run = self->m_manager->undoImport();
        co_await std::move(run);
        // No rebuild is needed for the button itself: updateControls hides it as soon as the
        // configuration lists no last import.
        if (self)
            self->setApplying(false);
    }(QPointer<SiteMigrationView>(this));
}

// Recreates the whole list from the manager's candidates and conflicts. Ticks survive, because the
// new checkboxes start empty and the closing updateControls sets them again from m_selected.
void SiteMigrationView::rebuild()
{
    const QPalette pal = palette();
    while (QLayoutItem *item = m_listLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // The entries point to checkboxes that were just deleted, so they must go before
    // updateControls walks the list.
    m_toggles.clear();
    const QString tld = m_config.config().tld;
    for (const MigrationCandidate &candidate : m_manager->candidates()) {
        auto *entry = new QWidget;
        entry->setObjectName(QStringLiteral("candidate"));
        auto *column = new QVBoxLayout(entry);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        // A candidate named shop, with the local domain test and PHP 8.3, reads "shop.test · PHP
        // 8.3".
        auto *toggle = new QCheckBox(Ui::literalText(candidate.settings.name + u'.' + tld
                                                     + QStringLiteral(" · PHP ")
                                                     + candidate.settings.phpVersion));
        toggle->setObjectName(QStringLiteral("toggle"));
        // A copy for the lambda, which lives as long as the checkbox and must not depend on the
        // manager's list.
        const QString path = candidate.path;
        connect(toggle, &QCheckBox::toggled, this,
                [this, path](bool on) { setSelected(path, on); });
        m_toggles.append({path, toggle});
        column->addWidget(toggle);
        QLabel *pathLabel = colored(label(path, AppFont::regular10()), SystemColors::secondary(pal));
        pathLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(pathLabel);
        if (!candidate.settings.aliases.isEmpty())
            column->addWidget(label(QStringLiteral("Aliases: ")
                                        + candidate.settings.aliases.join(QStringLiteral(", ")),
                                    AppFont::regular10()));
        // A blocked candidate stays in the list with its reason, while updateControls disables its
        // checkbox.
        if (candidate.blockingReason) {
            QLabel *reason = colored(label(*candidate.blockingReason, AppFont::regular10()),
                                     SystemColors::color(SystemColor::red, pal));
            reason->setObjectName(QStringLiteral("blockingReason"));
            column->addWidget(reason);
        }
        for (const QString &warning : candidate.warnings)
            column->addWidget(colored(label(warning, AppFont::regular10()),
                                      SystemColors::secondary(pal)));
        m_listLayout->addWidget(entry);
        auto *line = new QFrame;
        line->setFrameShape(QFrame::HLine);
        m_listLayout->addWidget(line);
    }
    if (!m_manager->conflicts().isEmpty()) {
        QLabel *heading = label(QStringLiteral("Ports currently in use"), AppFont::semibold12());
        heading->setObjectName(QStringLiteral("portsHeading"));
        m_listLayout->addWidget(heading);
        for (const QString &conflict : m_manager->conflicts())
            m_listLayout->addWidget(colored(label(conflict, AppFont::regular10()),
                                            SystemColors::color(SystemColor::orange, pal)));
    }
    updateControls();
}

// Works out each state anew from the flags, the selection, the manager and the configuration, so
// callers need not say what changed and may call it repeatedly.
void SiteMigrationView::updateControls()
{
    const bool scanning = m_manager->isScanning();
    m_done->setEnabled(!m_applying);
    m_choose->setEnabled(!scanning && !m_applying);
    m_spinner->setVisible(scanning);
    m_undo->setVisible(!m_config.config().lastMigrationPaths.isEmpty());
    m_undo->setEnabled(!m_applying);
    for (const auto &[path, toggle] : std::as_const(m_toggles)) {
        // Looked up by path because the manager's list may already have changed while the
        // checkboxes are still those of the previous rebuild. A path that is no longer found
        // counts as not blocked.
        const auto candidate = std::find_if(
            m_manager->candidates().cbegin(), m_manager->candidates().cend(),
            [&](const MigrationCandidate &c) { return c.path == path; });
        const bool blocked = candidate != m_manager->candidates().cend()
            && candidate->blockingReason.has_value();
        // Without the blocker setChecked would emit toggled, and setSelected would call this
        // method again from inside the loop.
        const QSignalBlocker block(toggle);
        toggle->setChecked(m_selected.contains(path));
        toggle->setEnabled(!blocked && !m_applying);
    }
    m_message->setText(m_manager->messageText());
    m_message->setVisible(m_manager->message().has_value());
    m_import->setText(QStringLiteral("Import %1 Selected Projects").arg(m_selected.size()));
    // Needs at least one selected path and neither a scan nor a run in progress. This is the
    // default button, so the same condition also governs the Enter key.
    m_import->setEnabled(!m_selected.isEmpty() && !scanning && !m_applying);
}
