// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/navigation.h"

#include <QDir>

#include <array>

namespace {

// Holds the window's current place and the table that gives each section its title and icon. Both
// ways of choosing a section, setSelectedSection() and openTool(), end in select(), the one place
// that writes the section and its origin. The setters store a new value before they signal, and
// stay silent when it equals the old one; requestSite() builds on two of them.
struct SectionInfo
{
    AppSection section;
    const char16_t *title;
    const char16_t *icon;
};

// The rows follow the order of AppSection, because info() uses the enum value as index. With too
// few rows the array would still compile and end in null titles.
constexpr std::array<SectionInfo, 17> sectionTable = {{
    {AppSection::general, u"General", u"gearshape.fill"},
    {AppSection::sites, u"Sites", u"globe"},
    {AppSection::services, u"Services", u"square.grid.2x2.fill"},
    {AppSection::databases, u"Databases", u"cylinder.split.1x2.fill"},
    {AppSection::tools, u"Tools", u"wrench.and.screwdriver.fill"},
    {AppSection::about, u"About", u"info.circle.fill"},
    {AppSection::mailbox, u"Mailbox", u"envelope.fill"},
    {AppSection::dumps, u"Dumps", u"ladybug.fill"},
    {AppSection::inspector, u"Request Inspector", u"antenna.radiowaves.left.and.right"},
    {AppSection::webhooks, u"Webhooks", u"link"},
    {AppSection::tinker, u"PHP Tinker REPL", u"terminal.fill"},
    {AppSection::templates, u"New Project", u"rectangle.stack.badge.plus"},
    {AppSection::logs, u"Logs", u"text.alignleft"},
    {AppSection::dbBrowser, u"Database Browser", u"externaldrive.fill"},
    {AppSection::teamSync, u"Team Sync", u"person.3.fill"},
    {AppSection::projectHealth, u"Project Health", u"heart.text.square.fill"},
    {AppSection::diagnostics, u"Support Diagnostics", u"stethoscope"},
}};

const SectionInfo &info(AppSection section)
{
    return sectionTable[size_t(section)];
}

} // namespace

namespace AppSections {

QString title(AppSection section)
{
    return QString::fromUtf16(info(section).title);
}

QString icon(AppSection section)
{
    return QString::fromUtf16(info(section).icon);
}

std::optional<AppSection> fromTitle(const QString &title)
{
    for (const SectionInfo &entry : sectionTable) {
        if (title == QStringView(entry.title))
            return entry.section;
    }
    return std::nullopt;
}

const QList<AppSection> &allCases()
{
    static const QList<AppSection> cases = [] {
        QList<AppSection> list;
        for (const SectionInfo &entry : sectionTable)
            list.append(entry.section);
        return list;
    }();
    return cases;
}

} // namespace AppSections

NavigationState::NavigationState(QObject *parent)
    : QObject(parent)
{ }

NavigationState &NavigationState::shared()
{
    static NavigationState instance;
    return instance;
}

void NavigationState::setSelectedSection(AppSection section)
{
    select(section, std::nullopt);
}

void NavigationState::openTool(AppSection tool, AppSection from)
{
    select(tool, from);
}

void NavigationState::select(AppSection section, const std::optional<AppSection> &origin)
{
    // The origin is stored before the early return and the signal: choosing the shown section
    // again through setSelectedSection() still clears it, and slots already see the new one.
    m_toolOrigin = origin;
    if (m_selectedSection == section)
        return;
    m_selectedSection = section;
    Q_EMIT selectedSectionChanged(section);
}

void NavigationState::setSelectedDatabaseKind(DatabaseKind kind)
{
    if (m_selectedDatabaseKind == kind)
        return;
    m_selectedDatabaseKind = kind;
    Q_EMIT selectedDatabaseKindChanged(kind);
}

void NavigationState::setRequestedSitePath(const std::optional<QString> &path)
{
    // Asking twice in a row for the same path signals only once unless the request is reset to
    // none in between.
    if (m_requestedSitePath == path)
        return;
    m_requestedSitePath = path;
    Q_EMIT requestedSitePathChanged();
}

void NavigationState::requestSite(const QString &folder)
{
    // The path goes first, so slots on selectedSectionChanged() find it in place.
    // "/srv/a/../blog/" is stored as "/srv/blog"; symbolic links are not resolved.
    setRequestedSitePath(QDir::cleanPath(QDir(folder).absolutePath()));
    setSelectedSection(AppSection::sites);
}
