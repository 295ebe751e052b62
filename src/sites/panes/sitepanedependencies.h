// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/serviceinfo.h"
#include "sites/views/siteenvironmentview.h"

#include <QString>

#include <functional>

class QWidget;

class BinaryManager;
class ConfigStore;
class DatabaseManager;
class Desktop;
class ErrorPresenter;
class NavigationState;
class QObject;
class SiteEnvironmentManager;
class SiteDetailPaneView;
class SiteManager;

// The whole stack's state for the detail pane's header: its current value, and a way to hear of
// each change for as long as the receiver lives.
struct StackStatus
{
    std::function<ServiceState()> state;
    std::function<void(QObject *receiver, std::function<void()> changed)> follow;
};

// What the Sites pane and the site detail pane work with. The application passes its shared
// managers; tests pass their own on a temporary folder.
struct SitePaneDependencies
{
    SiteManager &sites;
    ConfigStore &config;
    NavigationState &navigation;
    StackStatus stack;
    BinaryManager &binaries;
    Desktop &desktop;
    ErrorPresenter &presenter;
    SiteEnvironmentManager &environment;
    DatabaseManager &databases;
    // Asks the user for one project folder to link; empty when cancelled. When not set, a
    // modal folder dialog asks.
    std::function<QString()> chooseFolder = {};
    // Starts the local Redis service for the environment editor's notice.
    SiteEnvironmentView::RedisLauncher launchRedis = {};
    // Opens the import of projects another local tool serves; the Sites pane offers its button
    // only when this is set.
    std::function<void(QWidget *parent)> importProjects = {};
    // Called once for every detail pane that is built: the other parts of the application put
    // their cards into it.
    std::function<void(SiteDetailPaneView &pane)> addCards = {};
};
