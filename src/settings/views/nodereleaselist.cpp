// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/nodereleaselist.h"

#include "settings/nodereleasefilter.h"
#include "settings/views/settingspage.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A row never shown nor hidden yet follows the list, and would be shown with it (or, added to
// the list on the screen, on its own later): every row's state is made explicit.
void setShown(QWidget *widget, bool shown)
{
    if (widget->isHidden() == shown || !widget->testAttribute(Qt::WA_WState_ExplicitShowHide))
        widget->setVisible(shown);
}

} // namespace

NodeReleaseList::NodeReleaseList(const QStringList &managed, QWidget *parent)
    : QWidget(parent)
    , m_managed(managed)
{
    setObjectName(u"releaseList"_s);
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(0);
}

void NodeReleaseList::showReleases(const QList<NodeRelease> &releases, const QString &emptyText)
{
    QStringList order;
    QSet<QString> wanted;
    for (const NodeRelease &release : releases) {
        // A version the index lists twice is offered once.
        if (wanted.contains(release.version))
            continue;
        wanted.insert(release.version);
        order << release.version;
    }
    const QString emptyLine = order.isEmpty() ? emptyText : QString();
    if (order == m_shown && emptyLine == (m_emptyLine ? m_emptyLine->text() : QString()))
        return;

    // Gone before the layout is off: a layout that is off does not see its widgets go.
    delete m_emptyLine;
    m_emptyLine = nullptr;
    // The list stays on the screen, its layout off while rows come and go: a row shown in a
    // laid-out list lays the whole list out again at once, so showing hundreds of rows one by one
    // would lay it out hundreds of times. It is laid out once at the end.
    setUpdatesEnabled(false);
    m_column->setEnabled(false);
    for (const NodeRelease &release : releases) {
        if (!m_rows.contains(release.version))
            m_rows.insert(release.version, buildRow(release));
    }
    for (auto row = m_rows.cbegin(); row != m_rows.cend(); ++row) {
        const bool shown = wanted.contains(row.key());
        const bool divided = shown && row.key() != order.constFirst();
        setShown(row->row, shown);
        setShown(row->divider, divided);
    }
    arrange(order);
    if (!emptyLine.isEmpty()) {
        m_emptyLine = SettingsPage::text(emptyLine, AppFont::regular12(), true);
        m_emptyLine->setObjectName(u"releasesEmpty"_s);
        m_emptyLine->setWordWrap(true);
        m_emptyLine->setContentsMargins(16, 16, 16, 16);
        m_column->insertWidget(0, m_emptyLine);
        if (isVisible())
            m_emptyLine->show();
    }
    m_shown = order;
    m_column->setEnabled(true);
    m_column->activate();
    setUpdatesEnabled(true);
}

void NodeReleaseList::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    for (const Row &row : std::as_const(m_rows)) {
        if (row.install)
            row.install->setEnabled(!busy);
    }
}

// The layout keeps its items: they are taken out and put back with the shown rows first, in
// their order, so nothing is reparented and no row is built again.
void NodeReleaseList::arrange(const QStringList &order)
{
    QList<QLayoutItem *> items;
    items.reserve(m_column->count());
    while (m_column->count() > 0)
        items.prepend(m_column->takeAt(m_column->count() - 1));
    QHash<QWidget *, QLayoutItem *> byWidget;
    for (QLayoutItem *item : std::as_const(items))
        byWidget.insert(item->widget(), item);
    for (const QString &version : order) {
        const Row &row = m_rows[version];
        m_column->addItem(byWidget.take(row.divider));
        m_column->addItem(byWidget.take(row.row));
    }
    for (QLayoutItem *item : std::as_const(items)) {
        if (byWidget.contains(item->widget()))
            m_column->addItem(item);
    }
}

NodeReleaseList::Row NodeReleaseList::buildRow(const NodeRelease &release)
{
    const QColor green = SystemColors::color(SystemColor::green, palette());
    const QColor purple = SystemColors::color(SystemColor::purple, palette());
    const QString shown = NodeReleaseFilter::displayVersion(release);
    Row built;
    built.divider = SettingsPage::divider(38);
    m_column->addWidget(built.divider);

    built.row = new QWidget;
    built.row->setObjectName(u"release-"_s + shown);
    auto *layout = new QHBoxLayout(built.row);
    layout->setContentsMargins(10, 7, 10, 7);
    layout->setSpacing(10);
    layout->addWidget(SettingsPage::symbolLabel(release.lts ? u"shield.checkered"_s
                                                            : u"circle.hexagongrid.fill"_s,
                                                release.lts ? green : purple, 16));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto *title = new QHBoxLayout;
    title->setSpacing(7);
    title->addWidget(SettingsPage::text(u"Node.js v"_s + shown, AppFont::semibold12()));
    QLabel *badge = SettingsPage::text(release.lts ? u"LTS · "_s + *release.lts : u"Current"_s,
                                       AppFont::bold9());
    badge->setObjectName(u"releaseBadge"_s);
    SettingsPage::setColor(badge, release.lts ? green : purple);
    title->addWidget(badge);
    if (release.security) {
        QLabel *security = SettingsPage::text(u"Security"_s, AppFont::bold9());
        SettingsPage::setColor(security, SystemColors::color(SystemColor::orange, palette()));
        title->addWidget(security);
    }
    title->addStretch();
    texts->addLayout(title);
    texts->addWidget(SettingsPage::text(
        u"Released "_s + release.date + (release.npm ? u" · npm "_s + *release.npm : QString()),
        AppFont::regular10(), true));
    layout->addLayout(texts, 1);
    if (m_managed.contains(shown)) {
        QLabel *installed = SettingsPage::text(u"Installed"_s, AppFont::regular10());
        installed->setObjectName(u"installed"_s);
        SettingsPage::setColor(installed, green);
        layout->addWidget(installed);
    } else {
        built.install = new QPushButton(u"Install"_s);
        built.install->setObjectName(u"install"_s);
        built.install->setEnabled(!m_busy);
        connect(built.install, &QPushButton::clicked, this,
                [this, version = release.version] { Q_EMIT installRequested(version); });
        layout->addWidget(built.install);
    }
    m_column->addWidget(built.row);
    return built;
}
