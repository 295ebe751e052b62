// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "sites/views/siteenvironmentview.h"

#include <QString>

#include <functional>

class QWidget;

class BinaryManager;
class ConfigStore;
class DatabaseManager;
class Desktop;
class ErrorPresenter;
class LaravelToolsManager;
class NavigationState;
class ServiceManager;
class SiteEnvironmentManager;
class SiteManager;

// What the Sites pane and the site detail pane work with. The application passes its shared
// managers; tests pass their own on a temporary folder.
struct SitePaneDependencies
{
    SiteManager &sites;
    ConfigStore &config;
    NavigationState &navigation;
    ServiceManager &services;
    BinaryManager &binaries;
    Desktop &desktop;
    ErrorPresenter &presenter;
    SiteEnvironmentManager &environment;
    DatabaseManager &databases;
    LaravelToolsManager &laravelTools;
    // Asks the user for one project folder to link; empty when cancelled. When not set, a
    // modal folder dialog asks.
    std::function<QString()> chooseFolder = {};
    // Starts the local Redis service for the environment editor's notice.
    SiteEnvironmentView::RedisLauncher launchRedis = {};
    // Opens the import of projects another local tool serves; the Sites pane offers its button
    // only when this is set.
    std::function<void(QWidget *parent)> importProjects = {};
};
