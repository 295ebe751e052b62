// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/segmentedcontrol.h"

#include "ui/appfont.h"
#include "ui/focusring.h"
#include "ui/systemcolors.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace {

// Paints a row of titled segments and turns clicks and the left and right arrow keys into a chosen
// index. Both kinds of input go through setCurrentIndex(), which repaints and signals only when
// the index really changes. Painting and hit testing share segmentRect(), so a click chooses the
// segment drawn under it.
constexpr int segmentPadding = 10;
constexpr int controlHeight = 22;
constexpr qreal radius = 5;

} // namespace

SegmentedControl::SegmentedControl(const QStringList &titles, QWidget *parent)
    : QWidget(parent)
    , m_titles(titles)
{
    setFont(AppFont::regular11());
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(titles.join(u'/'));
}

void SegmentedControl::setCurrentIndex(int index)
{
    // The arrow keys rely on this check: Left on the first segment passes -1 and stops here, so
    // the choice does not wrap round.
    if (index < 0 || index >= m_titles.size() || index == m_current)
        return;
    m_current = index;
    update();
    Q_EMIT currentIndexChanged(index);
}

QRect SegmentedControl::segmentRect(int index) const
{
    if (m_titles.isEmpty())
        return {};
    const int count = int(m_titles.size());
    // Multiplying before dividing spreads the rounding: a width of 100 with three segments gives
    // edges at 0, 33, 66 and 100, with no gap between neighbours and none left at the end.
    const int left = width() * index / count;
    const int right = width() * (index + 1) / count;
    return QRect(left, 0, right - left, height());
}

QSize SegmentedControl::sizeHint() const
{
    const QFontMetrics metrics(font());
    int widest = 0;
    for (const QString &title : m_titles)
        widest = qMax(widest, metrics.horizontalAdvance(title));
    // The segments share the width evenly, so each needs room for the widest title: titles 30 and
    // 50 wide ask for (50 + 20) * 2 = 140.
    return QSize((widest + 2 * segmentPadding) * int(m_titles.size()),
                 qMax(controlHeight, metrics.height() + 6));
}

void SegmentedControl::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette pal = palette();
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath frame;
    frame.addRoundedRect(outer, radius, radius);
    painter.fillPath(frame, SystemColors::withOpacity(SystemColors::secondary(pal), 0.12));

    // The knob is painted before the titles, which would otherwise be hidden under it.
    const QRectF chosen = QRectF(segmentRect(m_current)).adjusted(2, 2, -2, -2);
    QPainterPath knob;
    knob.addRoundedRect(chosen, radius - 1, radius - 1);
    painter.fillPath(knob, pal.color(QPalette::Base));
    painter.setPen(SystemColors::withOpacity(SystemColors::secondary(pal), 0.3));
    painter.drawPath(knob);

    for (int i = 0; i < m_titles.size(); ++i) {
        const QRect segment = segmentRect(i);
        // The knob's own edges separate it from its neighbours. With four segments and the second
        // chosen, only the line before the fourth is drawn.
        if (i > 0 && i != m_current && i - 1 != m_current) {
            painter.setPen(SystemColors::withOpacity(SystemColors::secondary(pal), 0.35));
            painter.drawLine(QPointF(segment.left(), segment.top() + 5),
                             QPointF(segment.left(), segment.bottom() - 5));
        }
        painter.setPen(
            pal.color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
        // A title never runs into its neighbours: squeezed below its width, it ends in an ellipsis.
        const QRect room = segment.adjusted(segmentPadding / 2, 0, -segmentPadding / 2, 0);
        painter.drawText(
            room, Qt::AlignCenter,
            painter.fontMetrics().elidedText(m_titles.at(i), Qt::ElideRight, room.width()));
    }
    if (hasFocus())
        Ui::paintFocusRing(painter, QRectF(rect()), pal, radius);
}

void SegmentedControl::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    for (int i = 0; i < m_titles.size(); ++i) {
        if (segmentRect(i).contains(event->position().toPoint())) {
            setCurrentIndex(i);
            return;
        }
    }
}

void SegmentedControl::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Left)
        setCurrentIndex(m_current - 1);
    else if (event->key() == Qt::Key_Right)
        setCurrentIndex(m_current + 1);
    else
        QWidget::keyPressEvent(event);
}
