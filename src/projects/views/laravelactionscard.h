// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/site.h"

#include <QWidget>

class LaravelToolsManager;
class QLabel;
class QPushButton;
class SiteDetailPaneView;

// The Laravel commands of the site detail pane: migrate, clear the caches and composer install
// in the site's folder with its PHP version, one command at a time, with the progress of the
// command under way and what the last one printed. The pane decides when it shows.
class LaravelActionsCard final : public QWidget
{
    Q_OBJECT

public:
    explicit LaravelActionsCard(LaravelToolsManager &tools, QWidget *parent = nullptr);

    // Puts a framed card into the pane's place for it; the card follows the pane's site.
    static void addTo(SiteDetailPaneView &pane, LaravelToolsManager &tools);

    // The site the commands run for; redraws.
    void setSite(const Site &site);
    // Follows the tools' state: the buttons wait while a command runs.
    void refresh();

    void runMigrate();
    void clearCache();
    void composerInstall();

private:
    void runArtisanCommand(const QString &commandLine);

    LaravelToolsManager &m_tools;
    Site m_site;
    QPushButton *m_migrate = nullptr;
    QPushButton *m_clearCache = nullptr;
    QPushButton *m_composerInstall = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_progressText = nullptr;
    QLabel *m_output = nullptr;
};
