// SPDX-License-Identifier: GPL-3.0-or-later
#include "projects/projectsessionmanager.h"

ProjectSessionManager::ProjectSessionManager(QObject *parent)
    : QObject(parent)
{ }

ProjectSessionManager &ProjectSessionManager::shared()
{
    static ProjectSessionManager instance;
    return instance;
}

void ProjectSessionManager::stop(const QUuid &siteId)
{
    if (m_starting.remove(siteId))
        Q_EMIT startingProjectsChanged();
    if (m_statusTexts.value(siteId) != stoppedStatusText) {
        m_statusTexts.insert(siteId, stoppedStatusText);
        Q_EMIT statusTextsChanged();
    }
}

void ProjectSessionManager::stopAllSessions()
{
    if (m_starting.isEmpty())
        return;
    m_starting.clear();
    Q_EMIT startingProjectsChanged();
}
