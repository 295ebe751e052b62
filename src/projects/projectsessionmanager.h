// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QUuid>

// Project launch sessions and their workers, keyed by the site's id. Workers
// are not run yet, so stopping a session only records what the project pane
// shows afterwards.
class ProjectSessionManager final : public QObject
{
    Q_OBJECT

public:
    static inline const QString stoppedStatusText = QStringLiteral(
        "Project workers stopped. Shared web and database services remain available.");

    explicit ProjectSessionManager(QObject *parent = nullptr);
    static ProjectSessionManager &shared();

    QString statusText(const QUuid &siteId) const { return m_statusTexts.value(siteId); }
    const QSet<QUuid> &startingProjects() const { return m_starting; }

    // Ends the site's session: no longer starting, status text set. Never fails.
    void stop(const QUuid &siteId);
    // Ends every session. Reports nothing.
    void stopAllSessions();

Q_SIGNALS:
    void statusTextsChanged();
    void startingProjectsChanged();

private:
    QHash<QUuid, QString> m_statusTexts;
    QSet<QUuid> m_starting;
};
