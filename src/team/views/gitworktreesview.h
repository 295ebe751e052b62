// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"
#include "team/gitworktree.h"

#include <QWidget>

#include <functional>
#include <optional>

class ConfigStore;
class Desktop;
class GitWorktreeManager;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class Spinner;

// The "Git Worktrees" card of the site detail pane: the worktrees of the site's repository with
// their Link Site and Reveal buttons, and the creation of a new branch worktree. One card per
// shown site, with a manager of its own; the card shows what the manager publishes.
class GitWorktreesView final : public QWidget
{
    Q_OBJECT

public:
    // `manager` is owned by the card; refreshes the list at once.
    GitWorktreesView(const Site &site, ConfigStore &config, Desktop &desktop,
                     GitWorktreeManager *manager, QWidget *parent = nullptr);
    ~GitWorktreesView() override;

    // The folder dialog; gives the chosen parent folder, or nothing when cancelled.
    std::function<std::optional<QString>(QWidget *parent)> chooseParentFolder;
    // The link confirmation; true for "Link".
    std::function<bool(QWidget *parent)> confirmLink;

    const Site &site() const { return m_site; }
    GitWorktreeManager &manager() const { return *m_manager; }

    void refreshWorktrees();
    void requestLink(const GitWorktree &worktree);
    void createWorktree();
    // The domain the typed branch would be served at; empty while the field is empty.
    QString domainPreview() const;

private:
    void rebuildRows();
    void refreshState();

    Site m_site;
    ConfigStore &m_config;
    Desktop &m_desktop;
    GitWorktreeManager *m_manager;
    QString m_resolvedSitePath;

    QWidget *m_content = nullptr;
    // Everything that works on the repository: hidden for a folder that is none.
    QWidget *m_gitActions = nullptr;
    QVBoxLayout *m_rows = nullptr;
    QLineEdit *m_branch = nullptr;
    QLabel *m_preview = nullptr;
    QCheckBox *m_clone = nullptr;
    QPushButton *m_refresh = nullptr;
    QPushButton *m_create = nullptr;
    Spinner *m_spinner = nullptr;
    QLabel *m_message = nullptr;
};
