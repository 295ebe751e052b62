// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/settingsdependencies.h"

#include "capture/webhooks/webhookreceiver.h"
#include "core/binarymanager.h"
#include "core/configstore.h"
#include "core/domainerror.h"
#include "core/settingschange.h"
#include "core/errorpresenter.h"
#include "core/filelogger.h"
#include "databases/databasemanager.h"
#include "debugging/xdebugmanager.h"
#include "platform/userdefaults.h"
#include "provisioning/nodemanager.h"
#include "provisioning/phpdownloadmanager.h"
#include "provisioning/phpextensionmanager.h"
#include "services/loginitemmanager.h"
#include "services/servicemanager.h"
#include "sites/sitemanager.h"
#include "ui/pickerfolder.h"
#include "ui/uikit.h"
#include "updates/updatemanager.h"
#include "webstack/certificateauthoritymanager.h"
#include "webstack/privilegedhelpermanager.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

// Supplies the settings tabs with the application's shared objects and with standard ways to ask
// the user. shared() collects the singletons in a struct of references and pointers, so copies of
// it still reach the same objects. chooseFolderFor() and confirmFor() prefer a function set in the
// struct and otherwise open a modal Qt dialog. SettingsApply::apply() awaits a settings change and
// turns its exceptions into an optional message, so callers test a value instead of catching.
SettingsDependencies SettingsDependencies::shared()
{
    // These ten fill the reference members by position, so their order must follow the declaration
    // in the struct. References cannot be left unset, while the pointers below default to null and
    // are assigned by name.
    SettingsDependencies deps {ConfigStore::shared(),      ServiceManager::shared(),
                               LoginItemManager::shared(), DatabaseManager::shared(),
                               WebhookReceiver::shared(),  UpdateManager::shared(),
                               PrivilegedHelperManager::shared(), ErrorPresenter::shared(),
                               FileLogger::shared(),       UserDefaults::shared()};
    deps.node = &NodeManager::shared();
    deps.sites = &SiteManager::shared();
    deps.xdebug = &XdebugManager::shared();
    deps.binaries = &BinaryManager::shared();
    deps.phpDownloads = &PhpDownloadManager::shared();
    deps.phpExtensions = &PhpExtensionManager::shared();
    deps.certificates = &CertificateAuthorityManager::shared();
    return deps;
}

QString SettingsDependencies::chooseFolderFor(QWidget *parent) const
{
    if (chooseFolder)
        return chooseFolder(parent);
    // A cancelled dialog returns an empty string, the same answer the replaceable function gives
    // for a cancel.
    return QFileDialog::getExistingDirectory(
        parent, QString(), pickerStartFolder(config.config().webroot), QFileDialog::ShowDirsOnly);
}

bool SettingsDependencies::confirmFor(QWidget *parent, const QString &title,
                                      const QString &message, const QString &confirmTitle,
                                      bool destructive) const
{
    if (confirm)
        return confirm(parent, title, message, confirmTitle, destructive);
    QMessageBox box(destructive ? QMessageBox::Warning : QMessageBox::Question, title, message,
                    QMessageBox::Cancel, parent);
    QPushButton *yes
        = box.addButton(Ui::literalText(confirmTitle),
                        destructive ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    // Only a harmless action gets its confirming button as the explicit default; a destructive one
    // is not preset for the Enter key.
    if (!destructive)
        box.setDefaultButton(yes);
    box.exec();
    // The comparison is by button, so Cancel, Escape and closing the box all count as a refusal.
    return box.clickedButton() == yes;
}

namespace SettingsApply {

QCoro::Task<std::optional<QString>> apply(ServiceManager *services, SettingsChange change)
{
    try {
        // The change is a by-value parameter and thus lives in the coroutine frame until it is
        // moved on. The services pointer is used without a test, so it must not be null.
        auto task = services->applySettingsChange(std::move(change));
        co_await std::move(task);
    } catch (const DomainError &error) {
        // Handlers are tried in order; standing first, this one passes on DomainError's message()
        // rather than the what() text.
        co_return error.message();
    } catch (const std::exception &error) {
        co_return QString::fromUtf8(error.what());
    }
    co_return std::nullopt;
}

} // namespace SettingsApply
