// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/requestrows.h"

#include "capture/views/captureviewparts.h"
#include "capture/views/requestpresentation.h"
#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {

// The painting and the size sums share these values: paintRow() places things by them, and
// rowHeight() and listWidth() add them up. Change them here rather than in one place, or text and
// row size no longer agree.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 7;
constexpr int spacing = 6;
constexpr int lineSpacing = 2;

// Room for the longest size the formatter writes ("999 bytes", "999.9 kB").
int sizeWidth()
{
    return CaptureViewParts::textWidth(QStringLiteral("999 bytes"), AppFont::monoRegular10());
}

// Room for durations up to ten seconds; a longer one is shortened.
int durationWidth()
{
    return CaptureViewParts::textWidth(QStringLiteral("9999ms"), AppFont::monoRegular10());
}

} // namespace

namespace RequestRows {

QUuid idOf(const HttpRequest &request)
{
    return request.id;
}

// The model receives plain function pointers, one giving each record its identity and one the
// sentence for assistive tools.
RequestListModel *makeModel(QObject *parent)
{
    return new RequestListModel(&idOf, &RequestPresentation::accessibleText, parent);
}

} // namespace RequestRows

namespace {

// Two lines: the method and the figures of the answer, then the host and path across the row,
// so that a narrow list beside the detail still shows them.
int firstLineHeight()
{
    // The tallest of the three fonts on this line sets its height, so that the method, status and
    // figures can all be centred in one box without clipping.
    return std::max({QFontMetrics(AppFont::monoSemibold11()).height(),
                 QFontMetrics(AppFont::monoRegular10()).height(),
                 QFontMetrics(AppFont::monoBold9()).height()});
}

int rowHeight()
{
    // Has to add up what paintRow() lays out: padding above and below, both text lines and the gap
    // between them. The last 1 is the pixel that paintRow() keeps out of the background. With text
    // heights of 14 and 15 the row is 14 + 14 + 2 + 15 + 1 = 46 high.
    return 2 * verticalPadding + firstLineHeight() + lineSpacing
        + QFontMetrics(AppFont::monoRegular11()).height() + 1;
}

void paintRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // An index that yields no request model leaves the row unpainted.
    const RequestListModel *model = RequestListModel::of(index);
    if (!model)
        return;
    const HttpRequest &request = model->record(index.row());
    const QPalette &pal = option.palette;
    const QColor secondary = SystemColors::secondary(pal);
    const QRect content = option.rect.adjusted(0, 0, 0, -1);
    // Selection is read from the model's own role, not from the style option, and it wins over the
    // hover tint because only one background is painted.
    if (index.data(RequestListModel::SelectedRole).toBool())
        CaptureViewParts::paintRowBackground(
            painter, content, SystemColors::withOpacity(pal.color(QPalette::Highlight), 0.08));
    else if (option.state & QStyle::State_MouseOver)
        CaptureViewParts::paintRowBackground(painter, content,
                                             SystemColors::withOpacity(secondary, 0.1));

    const QRect inner = content.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                         -verticalPadding);
    const QRect box(inner.left(), inner.top(), inner.width(), firstLineHeight());
    const int flags = Qt::AlignVCenter | Qt::TextSingleLine;
    // An exclusive edge: QRect::right() is the last pixel inside, hence the 1. The figures are
    // placed from right to left, each step moving the edge past a column and its gap. With the
    // edge at 330 and a duration 40 wide, the text takes 290 to 329 and the next column ends
    // before 284.
    int right = box.right() + 1;

    const QFontMetrics small(AppFont::monoRegular10());
    painter.setFont(AppFont::monoRegular10());
    painter.setPen(RequestPresentation::isSlow(request.durationMs)
                       ? SystemColors::color(SystemColor::orange, pal)
                       : secondary);
    painter.drawText(QRect(right - durationWidth(), box.top(), durationWidth(), box.height()),
                     flags | Qt::AlignRight,
                     small.elidedText(RequestPresentation::rowDuration(request.durationMs),
                                      Qt::ElideRight, durationWidth()));
    right -= durationWidth() + spacing;
    // The duration may have left the pen orange, so it is set again before the size is drawn.
    painter.setPen(secondary);
    painter.drawText(QRect(right - sizeWidth(), box.top(), sizeWidth(), box.height()),
                     flags | Qt::AlignRight,
                     small.elidedText(RequestPresentation::byteSize(request.responseSize),
                                      Qt::ElideRight, sizeWidth()));
    right -= sizeWidth() + spacing;
    const QString status = QString::number(request.statusCode);
    painter.setFont(AppFont::monoSemibold11());
    // The status is measured as written and never shortened. It comes after the two fixed columns,
    // so a wider code cannot push those out of line between rows.
    const int statusWidth = CaptureViewParts::textWidth(status, AppFont::monoSemibold11());
    painter.setPen(RequestPresentation::statusColor(request.statusCode, pal));
    painter.drawText(QRect(right - statusWidth, box.top(), statusWidth, box.height()),
                     flags | Qt::AlignRight, status);
    right -= statusWidth + spacing;

    const QFont &methodFont = AppFont::monoBold9();
    const int methodWidth = CaptureViewParts::methodColumnWidth(methodFont);
    painter.setFont(methodFont);
    painter.setPen(httpMethodColor(request.method, pal));
    painter.drawText(QRect(box.left(), box.top(), methodWidth, box.height()), flags | Qt::AlignLeft,
                     CaptureViewParts::methodText(request.method, methodFont));
    const QFontMetrics metrics(AppFont::monoRegular11());
    // Starts below the first line's box; bottom() is also the last pixel inside, so 1 is added
    // before the gap.
    const QRect line(inner.left(), box.bottom() + 1 + lineSpacing, inner.width(),
                     metrics.height());
    int pathLeft = line.left();
    right = line.right() + 1;
    painter.setFont(AppFont::monoRegular11());
    // The host leads the path in the secondary colour, so that the same path of two sites reads
    // apart. Where both do not fit, the host gives up what it has beyond two fifths of the room,
    // or less where the path is short.
    const int room = qMax(0, right - pathLeft);
    const int pathNeeds = CaptureViewParts::textWidth(request.path, AppFont::monoRegular11());
    // Read as the detail reads it: a name asked for as café.test is no xn-- label here.
    const QString host = request.shownHost();
    if (!host.isEmpty()) {
        const int hostNeeds = CaptureViewParts::textWidth(host, AppFont::monoRegular11());
        // With 300 of room, a host of 200 and a path of 250, the host gets max(120, 50) = 120 and
        // the path 180. With a host of 280 and a path of 40 it gets max(120, 260) = 260, and the
        // path still fits whole. A host of 100 beside a path of 400 keeps its 100, since it is
        // never given more than it needs.
        const int hostWidth = hostNeeds + pathNeeds <= room
            ? hostNeeds
            : qMin(hostNeeds, qMax(room * 2 / 5, room - pathNeeds));
        painter.setPen(secondary);
        painter.drawText(QRect(pathLeft, line.top(), hostWidth, line.height()),
                         flags | Qt::AlignLeft,
                         metrics.elidedText(host, Qt::ElideRight, hostWidth));
        // No gap is added, so that host and path read as one address.
        pathLeft += hostWidth;
    }
    // Without a host the path has the whole line; otherwise it takes what the host left and is
    // shortened at its end.
    const int pathWidth = qMax(0, right - pathLeft);
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(QRect(pathLeft, line.top(), pathWidth, line.height()), flags | Qt::AlignLeft,
                     metrics.elidedText(request.path, Qt::ElideRight, pathWidth));
    // Takes the full row rectangle, because content stops one pixel short of the bottom.
    CaptureViewParts::paintRowDivider(painter, option.rect, 0, pal);
}

} // namespace

int RequestRows::listWidth(const QStyle &style)
{
    // The sum follows the first line of paintRow(): method, status, size and duration with a gap
    // between neighbours. "000" stands in for a three-digit status.
    const int fixed = CaptureViewParts::methodColumnWidth(AppFont::monoBold9()) + spacing
        + CaptureViewParts::textWidth(QStringLiteral("000"), AppFont::monoSemibold11())
        + spacing + sizeWidth() + spacing + durationWidth();
    const int chrome = 2 * horizontalPadding + style.pixelMetric(QStyle::PM_ScrollBarExtent);
    // 340 is the floor: fixed 260 with chrome 34 makes 294 and gives 340, while 330 with 34 gives
    // 364.
    return std::max(340, fixed + chrome);
}

QStyledItemDelegate *RequestRows::makeDelegate(QObject *parent)
{
    // The height is measured once, here, and handed over as a number; a later change of the fonts
    // needs a new delegate.
    return new CaptureRowDelegate(rowHeight(), &paintRow, parent);
}
