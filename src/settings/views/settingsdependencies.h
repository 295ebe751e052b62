// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class BinaryManager;
class CertificateAuthorityManager;
class ConfigStore;
class DatabaseManager;
class ErrorPresenter;
class FileLogger;
class LoginItemManager;
class NodeManager;
class PhpDownloadManager;
class PhpExtensionManager;
class PrivilegedHelperManager;
class ServiceManager;
class SiteManager;
class UpdateManager;
class UserDefaults;
class WebhookReceiver;
class XdebugManager;
class QWidget;
class SettingsChange;

// Everything the settings tabs read and drive. The hosts pass the shared instances; tests build
// their own on a temporary folder.
struct SettingsDependencies
{
    ConfigStore &config;
    ServiceManager &services;
    LoginItemManager &loginItem;
    DatabaseManager &databases;
    WebhookReceiver &webhooks;
    UpdateManager &updates;
    PrivilegedHelperManager &privilegedHelper;
    ErrorPresenter &presenter;
    FileLogger &logger;
    UserDefaults &defaults;
    // The tabs of these are built only when they are given.
    NodeManager *node = nullptr;
    SiteManager *sites = nullptr;
    XdebugManager *xdebug = nullptr;
    BinaryManager *binaries = nullptr;
    PhpDownloadManager *phpDownloads = nullptr;
    PhpExtensionManager *phpExtensions = nullptr;
    CertificateAuthorityManager *certificates = nullptr;
    // Asks the user for a folder; an empty answer means the user cancelled. The system's folder
    // dialog when not given.
    std::function<QString(QWidget *parent)> chooseFolder = {};
    // Asks the user to confirm an action; true when the confirming button was pressed. A
    // message box when not given.
    std::function<bool(QWidget *parent, const QString &title, const QString &message,
                       const QString &confirmTitle, bool destructive)>
        confirm = {};

    static SettingsDependencies shared();

    QString chooseFolderFor(QWidget *parent) const;
    bool confirmFor(QWidget *parent, const QString &title, const QString &message,
                    const QString &confirmTitle, bool destructive) const;
};

namespace SettingsApply {
// Hands one change to the orchestrator's queue; the failure's message, or none on success.
QCoro::Task<std::optional<QString>> apply(ServiceManager *services, SettingsChange change);
} // namespace SettingsApply
