// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/wrappinglabel.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

// Breaks a text into lines for a width and takes the height, the line count and the painted lines
// from that one result, so that they agree. linesFor() does the breaking and keeps the lines of
// the last width asked for. A change of text, line limit or font must empty that cache before the
// layout is told to ask again; colour and alignment leave the breaks alone and only repaint.
WrappingLabel::WrappingLabel(const QString &text, QWidget *parent)
    : QWidget(parent)
    , m_text(text)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult heightForWidth() only for a size policy with this flag.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void WrappingLabel::setText(const QString &text)
{
    if (text == m_text)
        return;
    m_text = text;
    m_cache = {};
    setAccessibleName(text);
    updateGeometry();
    update();
}

void WrappingLabel::setMaximumLineCount(int lines)
{
    if (lines == m_maxLines)
        return;
    // A negative count is taken as 0, no limit.
    m_maxLines = qMax(0, lines);
    m_cache = {};
    updateGeometry();
    update();
}

void WrappingLabel::setTextRole(QPalette::ColorRole role)
{
    m_role = role;
    update();
}

void WrappingLabel::setAlignment(Qt::Alignment alignment)
{
    // Vertical flags are dropped here because paintEvent() places the lines from the top itself.
    m_alignment = alignment & Qt::AlignHorizontal_Mask;
    update();
}

int WrappingLabel::lineCount() const
{
    return int(linesFor(width()).texts.size());
}

bool WrappingLabel::isElided() const
{
    return linesFor(width()).elided;
}

// The reference points into the cache, so a call with another width replaces the lines behind it.
const WrappingLabel::Lines &WrappingLabel::linesFor(int width) const
{
    if (m_cache.width == width)
        return m_cache;
    m_cache = {};
    m_cache.width = width;
    if (m_text.isEmpty() || width <= 0)
        return m_cache;

    QString text = m_text;
    // QTextLayout takes a line separator, not a newline, as a forced break. One character replaces
    // one, so the offsets in `ranges` fit `text`.
    text.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(text, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);

    QList<std::pair<int, int>> ranges;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        ranges.append({line.textStart(), line.textLength()});
        // One line beyond the limit proves that text is left over: with a limit of 2, the loop
        // ends at the third line.
        if (m_maxLines > 0 && ranges.size() > m_maxLines)
            break;
    }
    layout.endLayout();

    auto lineText = [&text](int start, int length) {
        QString s = text.mid(start, length);
        // Trailing spaces would otherwise count in the line's width and shift centred or trailing
        // text.
        while (!s.isEmpty() && (s.back().isSpace() || s.back() == QChar::LineSeparator))
            s.chop(1);
        return s;
    };
    if (m_maxLines > 0 && ranges.size() > m_maxLines) {
        ranges.resize(m_maxLines);
        for (int i = 0; i < m_maxLines - 1; ++i)
            m_cache.texts << lineText(ranges[i].first, ranges[i].second);
        // The last line gets all the remaining text, not just its own range, so that it is filled
        // up to the ellipsis.
        QString rest = text.mid(ranges.last().first);
        rest.replace(QChar::LineSeparator, u' ');
        // The ellipsis must show even when the cut falls at a line break.
        const QString elided
            = fontMetrics().elidedText(rest + QChar(0x2026), Qt::ElideRight, width);
        m_cache.texts << elided;
        m_cache.elided = true;
    } else {
        for (const auto &[start, length] : std::as_const(ranges))
            m_cache.texts << lineText(start, length);
    }
    return m_cache;
}

int WrappingLabel::heightForWidth(int width) const
{
    const int lines = int(linesFor(width).texts.size());
    return lines == 0 ? 0 : lines * fontMetrics().lineSpacing();
}

QSize WrappingLabel::sizeHint() const
{
    // The natural width of the text on its own lines; a layout may give less.
    int natural = 0;
    for (const QString &line : m_text.split(u'\n'))
        natural = qMax(natural, fontMetrics().horizontalAdvance(line));
    // The spare pixel keeps a line that just fits from wrapping through rounding. A text 150 wide
    // asks for 151; one 600 wide asks for 400 and the height of its wrapped lines.
    natural = qMin(natural + 1, 400);
    return {natural, heightForWidth(natural)};
}

QSize WrappingLabel::minimumSizeHint() const
{
    // A width of 0 lets a layout squeeze the label freely; the height keeps room for one line.
    return {0, m_text.isEmpty() ? 0 : fontMetrics().lineSpacing()};
}

void WrappingLabel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        m_cache = {};
        updateGeometry();
    }
}

void WrappingLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(m_role));
    const QFontMetrics fm = fontMetrics();
    // Turns leading and trailing into left and right for the layout direction.
    const Qt::Alignment alignment = QStyle::visualAlignment(layoutDirection(), m_alignment);
    int y = 0;
    for (const QString &line : linesFor(width()).texts) {
        p.drawText(QRect(0, y, width(), fm.lineSpacing()),
                   int(alignment | Qt::AlignTop | Qt::TextSingleLine), line);
        y += fm.lineSpacing();
    }
}
