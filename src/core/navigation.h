// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "core/databasekind.h"

#include <QList>
#include <QObject>
#include <QString>

#include <optional>

// The seventeen sections of the main window. The title is also the name by
// which a section is requested from outside (the URL scheme).
enum class AppSection {
    general,
    sites,
    services,
    databases,
    tools,
    about,
    mailbox,
    dumps,
    inspector,
    webhooks,
    tinker,
    templates,
    logs,
    dbBrowser,
    teamSync,
    projectHealth,
    diagnostics,
};

namespace AppSections {
QString title(AppSection section);
// Symbol name of the sidebar icon (resolved to a bundled icon by the views).
QString icon(AppSection section);
// Exact, case-sensitive match of a title.
std::optional<AppSection> fromTitle(const QString &title);
const QList<AppSection> &allCases();
} // namespace AppSections

// Where the main window should be. Main thread only; every write notifies at once.
class NavigationState final : public QObject
{
    Q_OBJECT

public:
    explicit NavigationState(QObject *parent = nullptr);
    static NavigationState &shared();

    AppSection selectedSection() const { return m_selectedSection; }
    void setSelectedSection(AppSection section);
    // Shows a tool section on behalf of a main section's own action (the Sites pane's "Create
    // Site"): the window keeps that section highlighted and the tool's back bar returns to it.
    // Any other choice of section forgets it.
    void openTool(AppSection tool, AppSection from);
    // The main section the shown tool was opened from; none when it came another way.
    const std::optional<AppSection> &toolOrigin() const { return m_toolOrigin; }

    DatabaseKind selectedDatabaseKind() const { return m_selectedDatabaseKind; }
    void setSelectedDatabaseKind(DatabaseKind kind);

    const std::optional<QString> &requestedSitePath() const { return m_requestedSitePath; }
    void setRequestedSitePath(const std::optional<QString> &path);

    // Asks the Sites section to select the site in `folder` (standardised).
    void requestSite(const QString &folder);

Q_SIGNALS:
    void selectedSectionChanged(AppSection section);
    void selectedDatabaseKindChanged(DatabaseKind kind);
    void requestedSitePathChanged();

private:
    void select(AppSection section, const std::optional<AppSection> &origin);

    AppSection m_selectedSection = AppSection::sites;
    std::optional<AppSection> m_toolOrigin;
    DatabaseKind m_selectedDatabaseKind = DatabaseKind::mysql;
    std::optional<QString> m_requestedSitePath;
};
