// SPDX-License-Identifier: GPL-3.0-or-later
#include "team/views/gitworktreesview.h"

#include "core/configstore.h"
#include "platform/desktop.h"
#include "sites/sitemanager.h"
#include "team/gitworktreemanager.h"
#include "team/views/teamviewparts.h"
#include "ui/appfont.h"
#include "ui/pickerfolder.h"
#include "ui/spinner.h"
#include "ui/uikit.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Shows the worktrees of a site's repository as a card and turns clicks into calls on its manager.
// Buttons ask the manager to refresh, link or create; its signals then drive rebuildRows for the
// list and refreshState for everything else. The free functions are the default dialogs, kept in
// replaceable function members. The constructor builds each widget before the first redraw,
// because both redraw methods use the widgets unchecked. The card owns the manager, except that a
// card destroyed during an operation lets it go and has it delete itself.
std::optional<QString> openParentFolder(QWidget *parent)
{
    QFileDialog dialog(parent,
                       QStringLiteral("Choose a parent folder outside the source project. "
                                      "Calvora creates a new folder and Git branch."),
                       pickerStartFolder());
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Create Here"));
    // An accepted dialog with no selection counts as cancelled, so constFirst() below never meets
    // an empty list.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return std::nullopt;
    return dialog.selectedFiles().constFirst();
}

bool askToLink(QWidget *parent)
{
    // NoButton leaves the box with just the two buttons added below. Cancel is the one button with
    // the reject role, so Escape or closing the box counts as Cancel.
    QMessageBox box(QMessageBox::Question, QStringLiteral("Link Existing Worktree?"),
                    QStringLiteral("This adds a branch subdomain without changing its files. "
                                   "Existing database connections, queues, secrets, and ports may "
                                   "still be shared. Review its environment before starting it."),
                    QMessageBox::NoButton, parent);
    QPushButton *link = box.addButton(QStringLiteral("Link"), QMessageBox::AcceptRole);
    box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    box.exec();
    // With custom buttons the return value of exec() is opaque, so the answer is found by
    // comparing the clicked button itself.
    return box.clickedButton() == link;
}

// True for empty text too, since all_of holds on an empty range. Unicode space separators such as
// the no-break space count as blank: " \t" is blank, " a" is not.
bool isBlank(const QString &text)
{
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) {
        return c == u' ' || c == u'\t' || c.category() == QChar::Separator_Space;
    });
}

} // namespace

// Keeps its own copy of the site and resolves the site's path once, for the comparisons in
// rebuildRows. The default dialogs are set here; a caller may assign others afterwards.
GitWorktreesView::GitWorktreesView(const Site &site, ConfigStore &config, Desktop &desktop,
                                   GitWorktreeManager *manager, QWidget *parent)
    : QWidget(parent)
    , chooseParentFolder(openParentFolder)
    , confirmLink(askToLink)
    , m_site(site)
    , m_config(config)
    , m_desktop(desktop)
    , m_manager(manager)
    , m_resolvedSitePath(SiteManager::resolvedPath(site.path))
{
    // Parenting makes the manager die with the card; the destructor undoes this while an operation
    // runs.
    m_manager->setParent(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    const Ui::TitledGroup group = Ui::titledGroup(QStringLiteral("arrow.trianglehead.branch"),
                                                  QStringLiteral("Git Worktrees"));
    outer->addWidget(group.widget);
    m_content = new QWidget;
    group.content->addWidget(m_content);
    auto *column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    column->addWidget(TeamViewParts::caption(
        QStringLiteral("Run a committed Laravel branch at its own subdomain with a separate SQLite "
                       "database, file cache and session storage, and worker ports."),
        AppFont::regular10()));
    // Groups the list, the branch form and the buttons, so that refreshState can hide them with
    // one call.
    m_gitActions = new QWidget;
    m_gitActions->setObjectName(QStringLiteral("gitActions"));
    auto *actions = new QVBoxLayout(m_gitActions);
    actions->setContentsMargins(0, 0, 0, 0);
    actions->setSpacing(10);
    column->addWidget(m_gitActions);
    // The rows get a layout that holds nothing else, so rebuildRows can clear it without touching
    // the branch form below.
    auto *rows = new QWidget;
    rows->setObjectName(QStringLiteral("worktreeRows"));
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(10);
    actions->addWidget(rows);

    m_branch = new QLineEdit;
    m_branch->setObjectName(QStringLiteral("branchField"));
    m_branch->setAccessibleName(QStringLiteral("New branch"));
    m_branch->setPlaceholderText(QStringLiteral("New branch (e.g. feature/payments)"));
    actions->addWidget(m_branch);
    m_preview = new QLabel;
    m_preview->setObjectName(QStringLiteral("domainPreview"));
    m_preview->setFont(AppFont::monoRegular10());
    actions->addWidget(m_preview);
    m_clone = new QCheckBox(QStringLiteral("Clone the source SQLite database"));
    m_clone->setObjectName(QStringLiteral("cloneToggle"));
    m_clone->setFont(AppFont::regular10());
    actions->addWidget(m_clone);
    actions->addWidget(TeamViewParts::caption(
        QStringLiteral("Uses .env.example with local settings. MySQL/PostgreSQL data and source "
                       ".env secrets are not copied. Queues run synchronously; mail and "
                       "broadcasts use logs. Review custom integrations before running the "
                       "branch."),
        AppFont::regular10()));
    auto *buttons = new QHBoxLayout;
    m_refresh = new QPushButton(QStringLiteral("Refresh Worktrees"));
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_create = new QPushButton(QStringLiteral("Create Worktree\u2026"));
    m_create->setObjectName(QStringLiteral("createButton"));
    m_create->setDefault(true);
    buttons->addWidget(m_refresh);
    buttons->addStretch();
    buttons->addWidget(m_create);
    actions->addLayout(buttons);
    // The spinner and the message go into the outer column, not into m_gitActions: the message
    // that a folder is no repository has to stay visible while those actions are hidden.
    m_spinner = new Spinner(14);
    m_spinner->setObjectName(QStringLiteral("progress"));
    column->addWidget(m_spinner);
    m_message = new QLabel;
    m_message->setObjectName(QStringLiteral("messageLine"));
    m_message->setFont(AppFont::regular10());
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(m_message);

    connect(m_branch, &QLineEdit::textChanged, this, &GitWorktreesView::refreshState);
    // The previewed domain ends in the configured local domain, so a settings change can alter it
    // without any typing.
    connect(&m_config, &ConfigStore::configChanged, this, &GitWorktreesView::refreshState);
    connect(m_refresh, &QPushButton::clicked, this, &GitWorktreesView::refreshWorktrees);
    connect(m_create, &QPushButton::clicked, this, &GitWorktreesView::createWorktree);
    // Only a new listing rebuilds the rows; a change of message or working state leaves the
    // existing row buttons in place.
    connect(m_manager, &GitWorktreeManager::entriesChanged, this, &GitWorktreesView::rebuildRows);
    connect(m_manager, &GitWorktreeManager::isWorkingChanged, this,
            &GitWorktreesView::refreshState);
    connect(m_manager, &GitWorktreeManager::messageChanged, this, &GitWorktreesView::refreshState);
    // Draws the manager's present state first. The refresh comes last, after the connections, so
    // that signals it emits at once are not missed.
    rebuildRows();
    refreshState();
    refreshWorktrees();
}

GitWorktreesView::~GitWorktreesView()
{
    // An operation once started runs to its end: the manager outlives a card that goes away.
    if (m_manager->isWorking()) {
        // Has to happen before the base class destructor runs, which deletes all remaining
        // children.
        m_manager->setParent(nullptr);
        // The manager is its own receiver, so this connection outlives the card. It is working
        // now, so the next change means it has finished; deleteLater keeps it from being destroyed
        // inside its own signal.
        connect(m_manager, &GitWorktreeManager::isWorkingChanged, m_manager, &QObject::deleteLater);
    }
}

// Joins the branch's site name and the local domain with a dot: a site name of "shop-pay" under
// "test" gives "shop-pay.test".
QString GitWorktreesView::domainPreview() const
{
    if (m_branch->text().isEmpty())
        return {};
    return GitWorktreeManager::branchSiteName(m_branch->text(), m_site.name) + u'.'
        + m_config.config().tld;
}

// Sets each widget from the manager's state and the typed text, without relying on what was shown
// before. That is why four different signals can share it as their slot.
void GitWorktreesView::refreshState()
{
    const bool working = m_manager->isWorking();
    // Disabling the container blocks all input during an operation. Children keep their own
    // enabled flag, so the create button's setting below takes effect once the container is
    // enabled again.
    m_content->setEnabled(!working);
    m_spinner->setVisible(working);
    m_preview->setVisible(!m_branch->text().isEmpty());
    m_preview->setText(domainPreview());
    m_create->setEnabled(!isBlank(m_branch->text()));
    m_message->setVisible(m_manager->message().has_value());
    // With no message the optional is empty and compares unequal, so the actions are shown.
    m_gitActions->setVisible(m_manager->message() != GitWorktreeManager::notRepositoryMessage);
    m_message->setText(m_manager->message().value_or(QString()));
}

// Replaces all rows rather than updating them, so no row can show an entry that has left the
// listing.
void GitWorktreesView::rebuildRows()
{
    TeamViewParts::clear(m_rows);
    const QSet<QString> sites = m_manager->resolvedSitePaths();
    for (const GitWorktree &worktree : m_manager->entries()) {
        auto *row = new QWidget;
        row->setObjectName(QStringLiteral("worktreeRow"));
        auto *layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *texts = new QVBoxLayout;
        auto *branch = new QLabel(worktree.branch);
        branch->setObjectName(QStringLiteral("branchLabel"));
        branch->setFont(AppFont::semibold10());
        auto *path = TeamViewParts::caption(worktree.path, AppFont::regular10());
        path->setObjectName(QStringLiteral("pathLabel"));
        path->setTextInteractionFlags(Qt::TextSelectableByMouse);
        texts->addWidget(branch);
        texts->addWidget(path);
        layout->addLayout(texts, 1);
        // Resolved once per listing, not on every redraw.
        const QString resolved = SiteManager::resolvedPath(worktree.path);
        // Linking is offered only for a folder that is neither this site's own nor already that of
        // another site. Both sides are resolved paths; mixing in raw ones could offer a folder
        // that is already linked.
        if (resolved != m_resolvedSitePath && !sites.contains(resolved)) {
            auto *link = new QPushButton(QStringLiteral("Link Site"));
            link->setObjectName(QStringLiteral("linkButton"));
            // An unavailable worktree stays listed, with both of its buttons disabled.
            link->setEnabled(!worktree.unavailable);
            // The entry is captured by value: a reference to the loop variable would dangle once
            // the manager replaces its list.
            connect(link, &QPushButton::clicked, this, [this, worktree] { requestLink(worktree); });
            layout->addWidget(link);
        }
        auto *reveal = new QPushButton(QStringLiteral("Reveal"));
        reveal->setObjectName(QStringLiteral("revealButton"));
        reveal->setEnabled(!worktree.unavailable);
        connect(reveal, &QPushButton::clicked, this,
                [this, path = worktree.path] { m_desktop.revealInFileManager(path); });
        layout->addWidget(reveal);
        m_rows->addWidget(row);
    }
    // The rows are new: Tab reaches them where they are shown, not after the whole window.
    Ui::orderTabByLayout(this);
}

// Returns without a result to use; the rows change when the manager emits entriesChanged.
void GitWorktreesView::refreshWorktrees()
{
    m_manager->refresh(m_site);
}

void GitWorktreesView::requestLink(const GitWorktree &worktree)
{
    if (confirmLink(this))
        m_manager->linkExisting(worktree, m_site);
}

void GitWorktreesView::createWorktree()
{
    // Repeats the button's condition, because this method is public and can be called without the
    // button.
    if (isBlank(m_branch->text()))
        return;
    // A cancelled dialog gives no folder, and then nothing is created. The branch name is passed
    // on as typed.
    if (const std::optional<QString> folder = chooseParentFolder(this))
        m_manager->create(m_site, m_branch->text(), *folder, m_clone->isChecked());
}
