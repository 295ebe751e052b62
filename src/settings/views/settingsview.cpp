// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/settingsview.h"

#include "settings/views/generaltab.h"
#include "settings/views/nodesettingstab.h"
#include "settings/views/phptab.h"
#include "settings/views/settingspage.h"
#include "settings/views/statustab.h"
#include "settings/views/xdebugtab.h"
#include "ui/appfont.h"
#include "ui/focusring.h"
#include "ui/icons.h"
#include "ui/segmentedcontrol.h"
#include "ui/systemcolors.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScreen>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Shows the settings tabs in two frames, one with a sidebar list and one with a segmented picker.
// Either picker leads to select(), which swaps the one visible tab through replaceTab(); that
// builds the new tab afresh, so nothing held only in the old tab's widgets survives a switch. The
// names table serves the lookups from tab to title and back. The enum's value is used as table
// row, as position in all() and as picker index, so all of these must keep one order. SettingsView
// also holds a common width for its tabs.
struct TabNames
{
    SettingsTab tab;
    QString section;
    QString symbol;
    // The picker's label can differ from the sidebar's: the PHP tab is "PHP Versions" here and
    // "PHP" there.
    QString segment;
};

const QList<TabNames> &names()
{
    static const QList<TabNames> table {
        {SettingsTab::general, u"General"_s, u"gearshape.fill"_s, u"Preferences"_s},
        {SettingsTab::php, u"PHP"_s, u"chevron.left.forwardslash.chevron.right"_s,
         u"PHP Versions"_s},
        {SettingsTab::node, u"Node"_s, u"arrow.trianglehead.branch"_s, u"Node.js"_s},
        {SettingsTab::xdebug, u"Xdebug"_s, u"ant.fill"_s, u"Xdebug"_s},
        {SettingsTab::status, u"Status"_s, u"gauge.with.dots.needle.33percent"_s, u"Status"_s},
    };
    return table;
}

const TabNames &namesOf(SettingsTab tab)
{
    // Indexes by the enum's value without a search, so a new tab needs its table row at the
    // matching position; at() requires the index to be in range.
    return names().at(qsizetype(tab));
}

// Puts a newly built tab in place of the one shown.
QWidget *replaceTab(QVBoxLayout *detail, QWidget *current, SettingsTab tab,
                    const SettingsDependencies &deps)
{
    // Taking the widget out of the layout does not delete it. The deletion waits for the event
    // loop, so a switch may be started from a signal of the old tab itself.
    if (current) {
        detail->removeWidget(current);
        current->deleteLater();
    }
    QWidget *built = SettingsTabs::build(tab, deps);
    detail->addWidget(built);
    return built;
}

} // namespace

namespace SettingsTabs {

const QList<SettingsTab> &all()
{
    // The sidebar rows and the picker segments are created in this order, and both turn their
    // index back into a tab through this list.
    static const QList<SettingsTab> tabs {SettingsTab::general, SettingsTab::php,
                                          SettingsTab::node, SettingsTab::xdebug,
                                          SettingsTab::status};
    return tabs;
}

QString sectionTitle(SettingsTab tab)
{
    return namesOf(tab).section;
}

QString sectionSymbol(SettingsTab tab)
{
    return namesOf(tab).symbol;
}

QString segmentTitle(SettingsTab tab)
{
    return namesOf(tab).segment;
}

std::optional<SettingsTab> fromSectionTitle(const QString &title)
{
    // The match is exact and case-sensitive: "PHP" finds its tab, "php" finds none.
    for (const TabNames &entry : names()) {
        if (entry.section == title)
            return entry.tab;
    }
    return std::nullopt;
}

std::optional<SettingsTab> fromSegmentTitle(const QString &title)
{
    // Compares the picker's labels, so "Node.js" matches here while the sidebar's "Node" does not.
    for (const TabNames &entry : names()) {
        if (entry.segment == title)
            return entry.tab;
    }
    return std::nullopt;
}

QWidget *build(SettingsTab tab, const SettingsDependencies &deps)
{
    // The result has no parent, so the caller must place it in a layout or delete it. The Node and
    // Xdebug tabs need their managers; without them the switch is left by a break and the
    // placeholder below is returned.
    switch (tab) {
    case SettingsTab::general:
        return new GeneralTab(deps);
    case SettingsTab::status:
        return new StatusTab(deps);
    case SettingsTab::node:
        if (deps.node)
            return new NodeSettingsTab(deps, *deps.node);
        break;
    case SettingsTab::xdebug:
        if (deps.sites && deps.xdebug)
            return new XdebugTab(deps, *deps.sites, *deps.xdebug);
        break;
    case SettingsTab::php:
        return new PhpTab(deps);
    }
    // A page with just the tab's title, so that a selectable entry still has something to show;
    // its object name tells it apart from a real tab.
    auto *page = new QWidget;
    page->setObjectName(u"unbuiltTab"_s);
    SettingsPage::build(page, sectionTitle(tab), QString());
    return page;
}

} // namespace SettingsTabs

SettingsView::SettingsView(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"settingsView"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_sidebar = new QListWidget;
    m_sidebar->setAccessibleName(u"Settings"_s);
    m_sidebar->setObjectName(u"settingsSidebar"_s);
    m_sidebar->setFixedWidth(150);
    m_sidebar->setFrameShape(QFrame::NoFrame);
    m_sidebar->setFont(AppFont::regular12());
    m_sidebar->setItemDelegate(new Ui::FocusRingDelegate(m_sidebar));
    QPalette sidebarPalette = m_sidebar->palette();
    sidebarPalette.setColor(QPalette::Base,
                            SystemColors::withOpacity(palette().color(QPalette::Mid), 0.3));
    m_sidebar->setPalette(sidebarPalette);
    for (SettingsTab tab : SettingsTabs::all()) {
        auto *item
            = new QListWidgetItem(Icons::icon(SettingsTabs::sectionSymbol(tab), QPalette::Text),
                                  SettingsTabs::sectionTitle(tab), m_sidebar);
        item->setSizeHint(QSize(150, 26));
    }
    row->addWidget(m_sidebar);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::VLine);
    row->addWidget(divider);
    // The tabs sit in a widget of their own so that one minimum width can be set on it and outlast
    // any single tab.
    m_detailArea = new QWidget;
    m_detailArea->setMinimumHeight(420);
    m_detail = new QVBoxLayout(m_detailArea);
    m_detail->setContentsMargins(0, 0, 0, 0);
    row->addWidget(m_detailArea, 1);

    // Set before the signal is connected, so the first tab is built directly by the next statement
    // and not a second time through select().
    m_sidebar->setCurrentRow(0);
    m_current = replaceTab(m_detail, nullptr, SettingsTab::general, m_deps);
    // One width whichever tab shows, rather than a window that changes width from tab to tab:
    // each tab is built once to learn what it needs at the font in use.
    int widest = 0;
    for (SettingsTab tab : SettingsTabs::all()) {
        if (tab == SettingsTab::general)
            continue;
        // Measured as a hidden child of the detail area and after polishing, so that the fonts and
        // style in effect count in the size hint. The general tab is skipped because it is already
        // shown, and keepWidthFor() measures the shown tab itself.
        QWidget *built = SettingsTabs::build(tab, m_deps);
        built->setParent(m_detailArea);
        built->hide();
        built->ensurePolished();
        widest = std::max(widest, built->minimumSizeHint().width());
        built->deleteLater();
    }
    keepWidthFor(widest);
    connect(m_sidebar, &QListWidget::currentRowChanged, this, [this](int row) {
        // The selection is never empty.
        if (row < 0) {
            // Restoring the row emits the signal again with a valid row; that nested call reaches
            // select(), which returns early because the tab has not changed.
            m_sidebar->setCurrentRow(int(m_selection));
            return;
        }
        select(SettingsTabs::all().at(row));
    });
}

QSize SettingsView::sizeHint() const
{
    // Room for the widest of the tabs at the font in use, though only one is built at a time; the
    // layout keeps the window from getting narrower than the shown tab needs.
    const QFontMetrics metrics(font());
    // The 150 is the sidebar's fixed width. With an average character of 7 pixels and a line
    // spacing of 16 this gives 738 by 480.
    QSize roomy(150 + 84 * metrics.averageCharWidth(), 30 * metrics.lineSpacing());
    // As tall as the shown tab's page, so that it opens without a scroll bar where the screen
    // has the room.
    if (const auto *scroll = m_current ? m_current->findChild<QScrollArea *>() : nullptr;
        scroll && scroll->widget()) {
        // The page's full height is capped at four fifths of the usable screen: on 1000 pixels a
        // page of 1200 asks for 800. A short page does not push the height below the 30 lines
        // above.
        int tall = scroll->widget()->sizeHint().height() + 2 * scroll->frameWidth();
        if (const QScreen *shown = screen())
            tall = std::min(tall, shown->availableGeometry().height() * 4 / 5);
        roomy.setHeight(std::max(roomy.height(), tall));
    }
    return QWidget::sizeHint().expandedTo(roomy);
}

void SettingsView::select(SettingsTab tab)
{
    if (tab == m_selection && m_current)
        return;
    // Stored before the sidebar is moved, because moving it emits currentRowChanged and calls
    // select() again. The nested call then finds the tab already selected and returns; in the
    // other order the tab would be built twice.
    m_selection = tab;
    m_sidebar->setCurrentRow(int(tab));
    m_current = replaceTab(m_detail, m_current, tab, m_deps);
    // Zero means that only the tab now shown is measured.
    keepWidthFor(0);
}

void SettingsView::keepWidthFor(int width)
{
    // A tab whose content came to need more since it was measured widens the window for good.
    if (m_current)
        width = std::max(width, m_current->minimumSizeHint().width());
    // The minimum only grows: at 600, a tab that needs 640 raises it to 640, and going back to one
    // that needs 500 leaves it there.
    if (width > m_detailArea->minimumWidth())
        m_detailArea->setMinimumWidth(width);
}

GeneralSettingsPaneView::GeneralSettingsPaneView(SettingsDependencies deps, QWidget *parent)
    : QWidget(parent)
    , m_deps(std::move(deps))
{
    setObjectName(u"generalSettingsPane"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The picker sits under the titles: beside them it would leave either too little room.
    auto *header = new QVBoxLayout;
    header->setContentsMargins(20, 16, 20, 16);
    header->setSpacing(10);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    titles->addWidget(SettingsPage::text(u"General preferences"_s, AppFont::bold16()));
    QLabel *subtitle = SettingsPage::text(u"Configure PHP, Node, webroot paths and ports"_s,
                                          AppFont::regular11(), true);
    titles->addWidget(subtitle);
    header->addLayout(titles);
    QStringList segments;
    // The segments follow all(), which lets the index the picker reports be looked up in the same
    // list.
    for (SettingsTab tab : SettingsTabs::all())
        segments << SettingsTabs::segmentTitle(tab);
    m_picker = new SegmentedControl(segments);
    m_picker->setObjectName(u"settingsPicker"_s);
    header->addWidget(m_picker, 0, Qt::AlignLeft);
    column->addLayout(header);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    column->addWidget(divider);
    m_detail = new QVBoxLayout;
    m_detail->setContentsMargins(0, 0, 0, 0);
    column->addLayout(m_detail, 1);

    // Unlike SettingsView, this pane builds only the tab it shows and measures none of the others.
    m_current = replaceTab(m_detail, nullptr, SettingsTab::general, m_deps);
    connect(m_picker, &SegmentedControl::currentIndexChanged, this,
            [this](int index) { select(SettingsTabs::all().value(index, SettingsTab::general)); });
}

void GeneralSettingsPaneView::select(SettingsTab tab)
{
    if (tab == m_selection && m_current)
        return;
    // Stored before the picker is moved, so that if the move reports a change, the nested call
    // stops at the test above and the tab is built once.
    m_selection = tab;
    m_picker->setCurrentIndex(int(tab));
    m_current = replaceTab(m_detail, m_current, tab, m_deps);
}
