// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/filterpill.h"

#include "ui/appfont.h"
#include "ui/systemcolors.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

namespace {

// Draws a capsule-shaped filter button and works out the size it needs. sizeHint() and
// paintEvent() share these constants, titleFont() and countCapsuleSize(), so a change to what is
// drawn has to reach both or the text no longer fits. The setters return early on an unchanged
// value; otherwise they store it, ask for a repaint and then emit their signal. A new title or
// count also changes the size, so those two go through contentChanged(), which tells the layout as
// well.
constexpr qreal horizontalPadding = 10;
constexpr qreal verticalPadding = 4;
constexpr qreal spacing = 4;
constexpr qreal countHorizontalPadding = 4;
constexpr qreal countVerticalPadding = 1;

// Built at the first call, which needs the application object for the system font, then shared by
// the pills; a later change of the system font is not picked up.
const QFont &titleFont()
{
    static const QFont font = [] {
        QFont f = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
        f.setPointSizeF(10.5);
        f.setWeight(QFont::Medium);
        return f;
    }();
    return font;
}

} // namespace

FilterPill::FilterPill(const QString &title, std::optional<int> count, bool selected,
                       const QColor &tint, QWidget *parent)
    : QAbstractButton(parent)
    , m_count(count)
    , m_selected(selected)
    , m_tint(tint)
{
    setObjectName(QStringLiteral("filterPill"));
    setText(title);
    // Tab reaches the pill, but a mouse click does not give it the focus and so does not bring up
    // the focus ring.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
}

void FilterPill::setTitle(const QString &title)
{
    if (title == text())
        return;
    setText(title);
    contentChanged();
    Q_EMIT titleChanged();
}

void FilterPill::setCount(std::optional<int> count)
{
    // No count and a count of 0 differ: going from none to 0 adds a capsule that reads 0.
    if (count == m_count)
        return;
    m_count = count;
    contentChanged();
    Q_EMIT countChanged();
}

QString FilterPill::countText() const
{
    return m_count ? QString::number(*m_count) : QString();
}

void FilterPill::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    update();
    Q_EMIT selectedChanged(selected);
}

void FilterPill::setTint(const QColor &tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
    Q_EMIT tintChanged();
}

QColor FilterPill::effectiveTint() const
{
    return m_tint.isValid() ? m_tint : palette().color(QPalette::Highlight);
}

// Callers test m_count first: without a count this is a default QSizeF, whose sides are -1 and
// would falsify a sum.
QSizeF FilterPill::countCapsuleSize() const
{
    if (!m_count)
        return {};
    const QFontMetricsF fm(AppFont::monoBold9());
    return {fm.horizontalAdvance(countText()) + 2 * countHorizontalPadding,
            fm.height() + 2 * countVerticalPadding};
}

void FilterPill::contentChanged()
{
    updateGeometry();
    update();
}

QSize FilterPill::sizeHint() const
{
    const QFontMetricsF fm(titleFont());
    qreal width = fm.horizontalAdvance(text());
    qreal height = fm.height();
    if (m_count) {
        const QSizeF capsule = countCapsuleSize();
        width += spacing + capsule.width();
        height = qMax(height, capsule.height());
    }
    // toSize() rounds to the nearest pixel, so the extra pixel keeps a size rounded down from
    // cutting the text: 78.4 becomes 78, then 79.
    return QSizeF(width + 2 * horizontalPadding, height + 2 * verticalPadding).toSize()
        + QSize(1, 1);
}

void FilterPill::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (isDown())
        p.setOpacity(0.7);

    const QColor tint = effectiveTint();
    const QColor secondary = SystemColors::secondary(palette());
    // The tint as text on its own light wash: made readable on the window by a margin.
    const QColor foreground
        = m_selected ? SystemColors::readableOn(tint, palette().color(QPalette::Window), 6.0)
                     : secondary;

    const QRectF bounds = QRectF(rect());
    const qreal radius = bounds.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(m_selected ? SystemColors::withOpacity(tint, 0.15)
                          : SystemColors::withOpacity(secondary, 0.08));
    p.drawRoundedRect(bounds, radius, radius);

    // The border stays inside the capsule: a 1 px stroke inset by half its width.
    if (m_selected) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(SystemColors::withOpacity(tint, 0.3), 1));
        p.drawRoundedRect(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }
    if (hasFocus()) {
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette().color(QPalette::Highlight), 1.5));
        // Inset by half the 1.5 px stroke, with the radius reduced alike, so the ring stays inside
        // the widget and concentric with the fill.
        p.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75), radius - 0.75, radius - 0.75);
    }

    const QFontMetricsF fm(titleFont());
    const qreal titleWidth = fm.horizontalAdvance(text());
    p.setFont(titleFont());
    p.setPen(foreground);
    p.drawText(QRectF(horizontalPadding, 0, titleWidth + 1, bounds.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, text());

    if (m_count) {
        const QSizeF size = countCapsuleSize();
        // Starts where sizeHint() counted it, after the bare title width; the extra pixel in the
        // title's rectangle is only slack against clipping.
        const QRectF capsule(QPointF(horizontalPadding + titleWidth + spacing,
                                     (bounds.height() - size.height()) / 2),
                             size);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 31)); // black at 0.12
        p.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        p.setFont(AppFont::monoBold9());
        p.setPen(foreground);
        p.drawText(capsule, Qt::AlignCenter | Qt::TextSingleLine, countText());
    }
}
