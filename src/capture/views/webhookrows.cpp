// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/webhookrows.h"

#include "capture/views/captureviewparts.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QLocale>
#include <QPainter>

namespace {

// Supplies the list of captured webhooks with its model and its row painting. The model is built
// from two functions, one giving a record's id and one giving a one-line text for it. The delegate
// is given a fixed row height and a paint function, which finds its record again through the index
// it is handed. A row is laid out from both ends: the time at the right, the method in its column
// at the left, and the path in whatever width remains.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 5;
constexpr int spacing = 8;

} // namespace

namespace WebhookRows {

QUuid idOf(const WebhookEntry &entry)
{
    return entry.id;
}

QString accessible(const WebhookEntry &entry)
{
    return entry.method + u' ' + entry.path;
}

WebhookListModel *makeModel(QObject *parent)
{
    return new WebhookListModel(&idOf, &accessible, parent);
}

} // namespace WebhookRows

namespace {

// The final pixel is for the divider, and paintRow takes the same pixel off the bottom of its box,
// so the two must change together. A font 14 pixels high gives 2 * 5 + 14 + 1 = 25.
int rowHeight()
{
    return 2 * verticalPadding + QFontMetrics(AppFont::monoRegular11()).height() + 1;
}

void paintRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const WebhookListModel *model = WebhookListModel::of(index);
    if (!model)
        return;
    const WebhookEntry &entry = model->record(index.row());
    const QPalette &pal = option.palette;
    if (index.data(WebhookListModel::SelectedRole).toBool())
        CaptureViewParts::paintRowBackground(
            painter, option.rect, SystemColors::withOpacity(pal.color(QPalette::Highlight), 0.08));
    const QRect box = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                           -verticalPadding - 1);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    const QString time
        = QLocale().toString(entry.timestamp.toLocalTime().time(), QLocale::ShortFormat);
    painter.setFont(AppFont::regular10());
    // Measured before the path is drawn, because the path gets only what the time and the method
    // leave over.
    const int timeWidth = CaptureViewParts::textWidth(time, AppFont::regular10());
    painter.setPen(SystemColors::secondary(pal));
    // QRect::right() is left + width - 1, so a rectangle that starts at right() - timeWidth and is
    // timeWidth + 1 wide ends exactly on the box's right edge.
    painter.drawText(QRect(box.right() - timeWidth, box.top(), timeWidth + 1, box.height()),
                     flags | Qt::AlignRight, time);
    const QFont &methodFont = AppFont::monoSemibold10();
    const int methodWidth = CaptureViewParts::methodColumnWidth(methodFont);
    painter.setFont(methodFont);
    painter.setPen(httpMethodColor(entry.method, pal));
    painter.drawText(QRect(box.left(), box.top(), methodWidth, box.height()), flags | Qt::AlignLeft,
                     CaptureViewParts::methodText(entry.method, methodFont));
    const int pathLeft = box.left() + methodWidth + spacing;
    // A narrow list can leave less than nothing: right edge 100, time 40, spacing 8 and pathLeft
    // 70 give -18, which becomes 0.
    const int pathWidth = qMax(0, box.right() - timeWidth - spacing - pathLeft);
    painter.setFont(AppFont::monoRegular11());
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(
        QRect(pathLeft, box.top(), pathWidth, box.height()), flags | Qt::AlignLeft,
        QFontMetrics(AppFont::monoRegular11()).elidedText(entry.path, Qt::ElideRight, pathWidth));
    CaptureViewParts::paintRowDivider(painter, option.rect, horizontalPadding, pal);
}

} // namespace

QStyledItemDelegate *WebhookRows::makeDelegate(QObject *parent)
{
    return new CaptureRowDelegate(rowHeight(), &paintRow, parent);
}
