// SPDX-License-Identifier: GPL-3.0-or-later
#include "updates/updatemanager.h"

#include "core/mainthread.h"

UpdateManager::UpdateManager(QObject *parent)
    : QObject(parent)
{ }

UpdateManager &UpdateManager::shared()
{
    static UpdateManager *const instance = adoptedByMainThread(new UpdateManager());
    return *instance;
}

QString UpdateManager::noUpdaterMessage()
{
    return QStringLiteral("This build of Calvora has no updater: no update check, installation "
                          "or rollback was made.");
}

QCoro::Task<void> UpdateManager::checkForUpdates()
{
    setCheckError(noUpdaterMessage());
    co_return;
}

QCoro::Task<void> UpdateManager::downloadAndInstall()
{
    setCheckError(noUpdaterMessage());
    co_return;
}

void UpdateManager::rollback()
{
    setCheckError(noUpdaterMessage());
}

void UpdateManager::setCheckError(const std::optional<QString> &error)
{
    if (m_checkError == error)
        return;
    m_checkError = error;
    Q_EMIT stateChanged();
}
