// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/views/snippetlist.h"

#include "tools/tinkermanager.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>

namespace {

// Filters the snippet library for a list view and draws its rows. The model keeps a filtered copy
// of the manager's snippets and rebuilds it in one reset when the library, the category or the
// search text changes. The delegate reads title, code and category through the model's roles and
// places them with shared rectangle helpers. Painting and size hint use the same fonts and
// paddings, so a change to one has to be carried over to the other.
constexpr int rowPadding = 3;
constexpr int sidePadding = SnippetRowDelegate::sidePadding;

} // namespace

SnippetListModel::SnippetListModel(TinkerManager &manager, QObject *parent)
    : QAbstractListModel(parent)
    , m_manager(manager)
{
    connect(&manager, &TinkerManager::snippetsChanged, this, &SnippetListModel::refresh);
    refresh();
}

int SnippetListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_filtered.size());
}

QVariant SnippetListModel::data(const QModelIndex &index, int role) const
{
    // Stale or foreign indexes end here, before at() is called with a row that may lie outside the
    // filtered list.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const SnippetItem &item = m_filtered.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return item.title;
    case CodeRole:
    case Qt::ToolTipRole:
        return item.code;
    case CategoryRole:
        return SnippetCategories::rawValue(item.category);
    // The id lets a view name a snippet independently of its row, which shifts as the filter
    // changes.
    case IdRole:
        return item.id;
    default:
        return {};
    }
}

void SnippetListModel::setCategoryFilter(SnippetCategory category)
{
    // Leaving early on an unchanged value avoids a model reset, which would cost the views their
    // selection.
    if (m_category == category)
        return;
    m_category = category;
    refresh();
}

void SnippetListModel::setSearchText(const QString &text)
{
    if (m_search == text)
        return;
    m_search = text;
    refresh();
}

QList<SnippetItem> SnippetListModel::filtered(const QList<SnippetItem> &snippets,
                                              SnippetCategory category, const QString &search)
{
    QList<SnippetItem> kept;
    for (const SnippetItem &item : snippets) {
        if (category != SnippetCategory::all && item.category != category)
            continue;
        // The search text is matched as one piece, so "user count" does not find a snippet that
        // has the two words apart.
        if (!search.isEmpty() && !item.title.contains(search, Qt::CaseInsensitive)
            && !item.code.contains(search, Qt::CaseInsensitive))
            continue;
        kept.append(item);
    }
    return kept;
}

void SnippetListModel::refresh()
{
    // The list is replaced between the begin and end calls, so views drop the indexes they hold
    // instead of reading rows that have moved.
    beginResetModel();
    m_filtered = filtered(m_manager.snippets(), m_category, m_search);
    endResetModel();
}

QRect SnippetRowDelegate::badgeRect(const QRect &row, const QString &category)
{
    const QRect area = row.adjusted(sidePadding, rowPadding, -sidePadding, -rowPadding);
    const QFontMetrics badgeMetrics(AppFont::regular10());
    const QFontMetrics titleMetrics(AppFont::semibold11());
    // The text gets 4 pixels on the left and right and 1 above and below. The console's
    // sidebarWidth() counts the same 8 pixels.
    const QSize size(badgeMetrics.horizontalAdvance(category) + 8, badgeMetrics.height() + 2);
    // QRect::right() is the last pixel inside, hence the +1. With the area ending at 243 and a
    // badge 40 wide, it starts at 204 and covers 204 to 243.
    return {area.right() - size.width() + 1,
            area.top() + (titleMetrics.height() - size.height()) / 2, size.width(), size.height()};
}

QRect SnippetRowDelegate::titleRect(const QRect &row, const QString &category)
{
    const QRect area = row.adjusted(sidePadding, rowPadding, -sidePadding, -rowPadding);
    const QRect badge = badgeRect(row, category);
    // The title stops 6 pixels short of the badge: with the area starting at 6 and the badge at
    // 204, it is 192 wide and ends at 197.
    return {area.left(), area.top(), badge.left() - area.left() - 6,
            QFontMetrics(AppFont::semibold11()).height()};
}

void SnippetRowDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                               const QModelIndex &index) const
{
    // The row's background (selection, hover) as the style draws it; the content is drawn here.
    QStyleOptionViewItem base = option;
    initStyleOption(&base, index);
    QStyle *style = base.widget ? base.widget->style() : QApplication::style();
    // Drawing just the item panel leaves out the text that initStyleOption() put into the option,
    // which would otherwise show under the content drawn below.
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &base, painter, base.widget);

    const QPalette &pal = option.palette;
    const QColor purple = SystemColors::color(SystemColor::purple, pal);
    const QRect area = option.rect.adjusted(sidePadding, rowPadding, -sidePadding, -rowPadding);
    // The view uses one painter for its rows, so font, pen and render hint are put back by the
    // restore() at the end.
    painter->save();

    // The badge: the category on a faint purple rounded rectangle at the trailing edge.
    const QString category = index.data(SnippetListModel::CategoryRole).toString();
    const QFontMetrics titleMetrics(AppFont::semibold11());
    const QRect badge = badgeRect(option.rect, category);
    painter->setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(badge), 3, 3);
    painter->fillPath(path, SystemColors::withOpacity(purple, 0.12));
    painter->setFont(AppFont::regular10());
    painter->setPen(purple);
    painter->drawText(badge, Qt::AlignCenter, category);

    const QRect title = titleRect(option.rect, category);
    painter->setFont(AppFont::semibold11());
    painter->setPen(pal.color(QPalette::Text));
    painter->drawText(
        title, Qt::AlignLeft | Qt::AlignVCenter,
        titleMetrics.elidedText(index.data().toString(), Qt::ElideRight, title.width()));

    // At most two lines of the code, the second cut with an ellipsis.
    const QFontMetrics codeMetrics(AppFont::monoRegular10());
    const QString code = index.data(SnippetListModel::CodeRole).toString();
    const QStringList codeLines = code.split(u'\n');
    painter->setFont(AppFont::monoRegular10());
    painter->setPen(SystemColors::secondary(pal));
    // bottom() is the title's last pixel row, so +1 steps below it before the gap is added.
    int y = title.bottom() + 1 + rowPadding;
    for (int line = 0; line < 2 && line < codeLines.size(); ++line) {
        QString text = codeLines.at(line);
        // Three lines "a", "b", "c" are drawn as "a" and "b…"; with exactly two lines nothing is
        // added.
        if (line == 1 && codeLines.size() > 2)
            text += QStringLiteral("…");
        painter->drawText(QRect(area.left(), y, area.width(), codeMetrics.height()),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          codeMetrics.elidedText(text, Qt::ElideRight, area.width()));
        y += codeMetrics.height();
    }
    painter->restore();
}

QSize SnippetRowDelegate::sizeHint(const QStyleOptionViewItem &option,
                                   const QModelIndex &index) const
{
    // Newlines plus one equals the number of lines paint() gets from split(): empty code counts as
    // one line, three lines are capped at two.
    const int codeLines
        = qMin<qsizetype>(2, index.data(SnippetListModel::CodeRole).toString().count(u'\n') + 1);
    // With a title 14 high and two code lines of 12, the height is 9 + 14 + 24 + 6 = 53. Painting
    // ends at 44, which leaves the bottom padding and 6 pixels of space between rows.
    const int height = rowPadding * 3 + QFontMetrics(AppFont::semibold11()).height()
        + codeLines * QFontMetrics(AppFont::monoRegular10()).height() + 2 * rowPadding;
    return {option.rect.width(), height};
}
