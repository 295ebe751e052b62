// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/requestrows.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/requestpresentation.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QPainter>

namespace {

constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 7;
constexpr int spacing = 8;
constexpr int methodWidth = 36;

// Room for the longest size the formatter writes ("999 bytes", "999.9 kB").
int sizeWidth()
{
    static const int width = qMax(
        45, QFontMetrics(AppFont::monoRegular10()).horizontalAdvance(QStringLiteral("999 bytes")));
    return width;
}
constexpr int durationWidth = 40;

} // namespace

namespace RequestRows {

QUuid idOf(const HttpRequest &request)
{
    return request.id;
}

RequestListModel *makeModel(QObject *parent)
{
    return new RequestListModel(&idOf, &RequestPresentation::accessibleText, parent);
}

} // namespace RequestRows

namespace {

int rowHeight()
{
    const int text = qMax(QFontMetrics(AppFont::monoRegular11()).height(),
                          QFontMetrics(AppFont::monoSemibold11()).height());
    return 2 * verticalPadding + text + 1;
}

void paintRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const RequestListModel *model = RequestListModel::of(index);
    if (!model)
        return;
    const HttpRequest &request = model->record(index.row());
    const QPalette &pal = option.palette;
    const QColor secondary = SystemColors::secondary(pal);
    const QRect content = option.rect.adjusted(0, 0, 0, -1);
    if (index.data(RequestListModel::SelectedRole).toBool())
        CaptureViewParts::paintRowBackground(
            painter, content, SystemColors::withOpacity(pal.color(QPalette::Highlight), 0.08));
    else if (option.state & QStyle::State_MouseOver)
        CaptureViewParts::paintRowBackground(painter, content,
                                             SystemColors::withOpacity(secondary, 0.1));

    const QRect box = content.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                       -verticalPadding);
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    int right = box.right() + 1;

    painter.setFont(AppFont::monoRegular10());
    painter.setPen(RequestPresentation::isSlow(request.durationMs)
                       ? SystemColors::color(SystemColor::orange, pal)
                       : secondary);
    painter.drawText(QRect(right - durationWidth, box.top(), durationWidth, box.height()),
                     flags | Qt::AlignRight, RequestPresentation::rowDuration(request.durationMs));
    right -= durationWidth + spacing;
    painter.setPen(secondary);
    painter.drawText(QRect(right - sizeWidth(), box.top(), sizeWidth(), box.height()),
                     flags | Qt::AlignRight, RequestPresentation::byteSize(request.responseSize));
    right -= sizeWidth() + spacing;
    const QString status = QString::number(request.statusCode);
    painter.setFont(AppFont::monoSemibold11());
    const int statusWidth = QFontMetrics(AppFont::monoSemibold11()).horizontalAdvance(status);
    painter.setPen(RequestPresentation::statusColor(request.statusCode, pal));
    painter.drawText(QRect(right - statusWidth, box.top(), statusWidth, box.height()),
                     flags | Qt::AlignRight, status);
    right -= statusWidth + spacing;

    painter.setFont(AppFont::monoBold9());
    painter.setPen(httpMethodColor(request.method, pal));
    painter.drawText(QRect(box.left(), box.top(), methodWidth, box.height()), flags | Qt::AlignLeft,
                     request.method);
    int pathLeft = box.left() + methodWidth + spacing;
    const QFontMetrics metrics(AppFont::monoRegular11());
    painter.setFont(AppFont::monoRegular11());
    // The host leads the path in the secondary colour, so that the same path of two sites reads
    // apart; it takes at most two fifths of the room.
    if (!request.host.isEmpty()) {
        const int hostWidth
            = qMin(metrics.horizontalAdvance(request.host), qMax(0, right - pathLeft) * 2 / 5);
        painter.setPen(secondary);
        painter.drawText(QRect(pathLeft, box.top(), hostWidth, box.height()),
                         flags | Qt::AlignLeft,
                         metrics.elidedText(request.host, Qt::ElideRight, hostWidth));
        pathLeft += hostWidth;
    }
    const int pathWidth = qMax(0, right - pathLeft);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(QRect(pathLeft, box.top(), pathWidth, box.height()), flags | Qt::AlignLeft,
                     metrics.elidedText(request.path, Qt::ElideRight, pathWidth));
    CaptureViewParts::paintRowDivider(painter, option.rect, 0, pal);
}

} // namespace

QStyledItemDelegate *RequestRows::makeDelegate(QObject *parent)
{
    return new CaptureRowDelegate(rowHeight(), &paintRow, parent);
}
