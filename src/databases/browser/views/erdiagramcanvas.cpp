// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/erdiagramcanvas.h"

#include "databases/browser/views/bandedpngwriter.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QLocale>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Draws the ER diagram from an ERDiagramLayout: relations first, then the table cards over them,
// then a badge in the bottom right corner. The screen and the PNG export share paintCanvas(),
// which works in points and is told which area is exposed, so that it can skip what lies outside.
// The layout supplies frames and curves, while this code adds the strip for the badge and keeps
// rendered symbols in a cache. Setting a new layout resizes the widget to fit it.
constexpr qreal cardRadius = 8;
// Rows of the exported image painted at a time (an even number: a band starts on a whole point).
constexpr int bandRows = 2048;
constexpr int symbolExtent = 11;

QColor purple(const QPalette &palette)
{
    return SystemColors::color(SystemColor::purple, palette);
}

constexpr qreal badgeInset = 16;
// Between the lowest table and the badge.
constexpr qreal badgeGap = 8;

// The paddings must match the offsets in paintBadge(): 10 before the symbol, 5 between symbol and
// text, 10 after it. A text 200 wide gives 10 + 11 + 5 + 200 + 10 = 236, and a font height of 13
// gives 5 + 13 + 5 = 23.
QSizeF badgeSize(const QString &text)
{
    const QFontMetricsF metrics(AppFont::regular10());
    return {10 + symbolExtent + 5 + metrics.horizontalAdvance(text) + 10,
            5 + qMax<qreal>(metrics.height(), symbolExtent) + 5};
}

// Measured from the bottom right corner: on a canvas of 800 by 600, a badge of 236 by 23 starts at
// x = 548 and y = 561.
QRectF badgeRect(const QString &text, const QSizeF &canvas)
{
    const QSizeF size = badgeSize(text);
    return {QPointF(canvas.width() - badgeInset - size.width(),
                    canvas.height() - badgeInset - size.height()),
            size};
}

} // namespace

ERDiagramCanvas::ERDiagramCanvas(QWidget *parent)
    : QWidget(parent)
    , m_layout({}, ERDiagramColumnLayout::automatic, QString())
{
    setObjectName(u"erCanvas"_s);
    setAutoFillBackground(false);
}

QString ERDiagramCanvas::badgeText()
{
    return u"Generated with Calvora for Linux \u2022 calvora.app"_s;
}

void ERDiagramCanvas::setLayout(const ERDiagramLayout &layout)
{
    // Stored first, because sizeHint() is computed from it. The explicit update() is needed for a
    // new layout of the same size, which causes no resize.
    m_layout = layout;
    setFixedSize(sizeHint());
    update();
}

void ERDiagramCanvas::setSelectedTableId(const std::optional<QString> &id)
{
    if (m_selected == id)
        return;
    m_selected = id;
    update();
}

QSize ERDiagramCanvas::sizeHint() const
{
    const QSizeF size = canvasSize();
    // Rounded up so that the last fraction of a point is not cut off: a width of 800.2 gives 801.
    return {int(std::ceil(size.width())), int(std::ceil(size.height()))};
}

QSizeF ERDiagramCanvas::canvasSize() const
{
    // The badge gets a strip of its own below the lowest table, so that it covers none.
    const QSizeF grid = m_layout.canvasSize();
    const QList<qreal> &rows = m_layout.rowOffsets();
    // Without rows there is no lowest table to keep clear of, so the grid's own size is enough.
    if (rows.isEmpty())
        return grid;
    const int last = int(rows.size()) - 1;
    const qreal tablesBottom = rows.at(last) + m_layout.gridRowHeight(last);
    // With a badge 23 high the strip is 8 + 23 + 16 = 47. Tables ending at 480 in a grid 500 high
    // make the canvas 527 high; a grid of 600 already has the room and stays as it is.
    const qreal strip = badgeGap + badgeSize(badgeText()).height() + badgeInset;
    return {grid.width(), qMax(grid.height(), tablesBottom + strip)};
}

QRectF ERDiagramCanvas::badgeFrame() const
{
    return badgeRect(badgeText(), canvasSize());
}

const QPixmap &ERDiagramCanvas::glyph(const QString &symbol, const QColor &color, int extent,
                                      qreal devicePixelRatio) const
{
    // Everything that changes the pixels is in the key, so a new palette or the export's ratio of
    // 2 adds entries and never gets a pixmap made for another case.
    const QString key = symbol + u'|' + color.name(QColor::HexArgb) + u'|' + QString::number(extent)
        + u'|' + QString::number(devicePixelRatio);
    auto found = m_glyphs.find(key);
    if (found == m_glyphs.end())
        found = m_glyphs.insert(key, Icons::pixmap(symbol, color, extent, devicePixelRatio));
    return *found;
}

bool ERDiagramCanvas::writePNG2x(QIODevice *device) const
{
    const QSizeF size = canvasSize();
    // Rounded after doubling: 800.3 points become 1600.6 and so 1601 pixels.
    const QSize pixels(int(std::ceil(size.width() * 2)), int(std::ceil(size.height() * 2)));
    const QColor background = palette().color(QPalette::Window);
    return BandedPngWriter::write(device, pixels, bandRows, [&](QImage &band, int top) {
        // With this ratio the painter works in points while the band is counted in pixels, hence
        // the halves below.
        band.setDevicePixelRatio(2);
        // paintCanvas() paints no background of its own, so the image needs one here.
        band.fill(background);
        QPainter painter(&band);
        // The band that starts at pixel row 2048 begins 1024 points down, so the canvas is moved
        // up by 1024 and the exposed area starts there.
        painter.translate(0, -top / 2.0);
        paintCanvas(painter, QRectF(0, top / 2.0, size.width(), band.height() / 2.0));
    });
}

void ERDiagramCanvas::paintEvent(QPaintEvent *event)
{
    QPainter painter(this);
    paintCanvas(painter, QRectF(event->rect()));
}

void ERDiagramCanvas::mousePressEvent(QMouseEvent *event)
{
    // A click on empty canvas changes nothing.
    if (const std::optional<int> index = m_layout.nodeAt(event->position()))
        Q_EMIT nodeClicked(m_layout.filtered().at(*index).id);
    // The base class ignores the press, which lets it travel on to the parent widget.
    QWidget::mousePressEvent(event);
}

void ERDiagramCanvas::paintCanvas(QPainter &painter, const QRectF &exposed) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPalette &pal = palette();
    const QColor accent = purple(pal);

    QPen line(SystemColors::withOpacity(accent, 0.7), 1.5, Qt::CustomDashLine, Qt::RoundCap,
              Qt::MiterJoin);
    line.setMiterLimit(10);
    // Dash lengths count in pen widths, so dividing by 1.5 gives dashes of 5 points and gaps of 3.
    line.setDashPattern({5 / 1.5, 3 / 1.5});
    for (const ERRelationPath &relation : m_layout.relations()) {
        QPainterPath path(relation.start);
        path.cubicTo(relation.firstControl, relation.secondControl, relation.end);
        // A cubic curve stays within the bounds of its control points, so this test cannot drop a
        // visible one. The margin of 5 covers the end dot's radius of 3.5 and half the line's
        // width.
        if (!path.controlPointRect().adjusted(-5, -5, 5, 5).intersects(exposed))
            continue;
        painter.setPen(line);
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(path);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(relation.end, 3.5, 3.5);
        painter.setBrush(SystemColors::withOpacity(accent, 0.8));
        painter.drawEllipse(relation.start, 2.5, 2.5);
    }

    const QList<TableNode> &nodes = m_layout.filtered();
    for (int i = 0; i < nodes.size(); ++i) {
        const QRectF frame = m_layout.nodeFrame(i);
        // The margin of 8 covers the shadow, which reaches at most 4 points beyond the frame:
        // three rings and the shift of one.
        if (frame.adjusted(-8, -8, 8, 8).intersects(exposed))
            paintCard(painter, nodes.at(i), frame);
    }
    paintBadge(painter, badgeFrame());
}

void ERDiagramCanvas::paintCard(QPainter &painter, const TableNode &node, const QRectF &frame) const
{
    const QPalette &pal = palette();
    const bool selected = m_selected == node.id;
    const QColor accent = purple(pal);
    const QColor blue = SystemColors::color(SystemColor::blue, pal);
    const QColor secondary = SystemColors::secondary(pal);
    QPainterPath card;
    card.addRoundedRect(frame, cardRadius, cardRadius);

    // A soft shadow one point below the card.
    painter.setPen(Qt::NoPen);
    // The rings are painted from the largest to the smallest and overlap, so the shadow is darkest
    // next to the card.
    const int rings = selected ? 3 : 2;
    for (int ring = rings; ring >= 1; --ring) {
        QPainterPath shadow;
        shadow.addRoundedRect(frame.translated(0, 1).adjusted(-ring, -ring, ring, ring),
                              cardRadius + ring, cardRadius + ring);
        // The opacity is shared among the rings: a selected card gets 255 * 0.12 / 3, cut to an
        // alpha of 10 for each, and any other 255 * 0.04 / 2, cut to 5.
        painter.setBrush(QColor(0, 0, 0, int(255 * (selected ? 0.12 : 0.04) / rings)));
        painter.drawPath(shadow);
    }
    painter.setBrush(pal.color(QPalette::Base));
    painter.drawPath(card);

    painter.save();
    // Keeps the square header fill inside the rounded corners. It stays in force for the texts and
    // rows until restore().
    painter.setClipPath(card);
    const QRectF header(frame.left(), frame.top(), frame.width(), ERDiagramLayout::headerHeight);
    painter.fillRect(header,
                     SystemColors::withOpacity(selected ? accent : blue, selected ? 0.20 : 0.12));
    // Symbol, name, column count.
    const QColor symbolColor = selected ? accent : blue;
    // Taken from the device being painted, so that symbols are sharp on the screen and also in the
    // export at ratio 2.
    const qreal ratio = painter.device()->devicePixelRatioF();
    painter.drawPixmap(QPointF(header.left() + 9, header.center().y() - symbolExtent / 2.0),
                       glyph(u"tablecells.fill"_s, symbolColor, symbolExtent, ratio));
    const QString count = QLocale().toString(node.columns.size());
    const QFontMetricsF small(AppFont::regular10());
    const qreal pillWidth = small.horizontalAdvance(count) + 10;
    const QRectF pill(header.right() - 9 - pillWidth, header.center().y() - small.height() / 2 - 1,
                      pillWidth, small.height() + 2);
    painter.setBrush(SystemColors::withOpacity(secondary, 0.12));
    painter.drawRoundedRect(pill, 3, 3);
    painter.setFont(AppFont::regular10());
    painter.setPen(secondary);
    painter.drawText(pill, Qt::AlignCenter, count);
    painter.setFont(AppFont::semibold12());
    painter.setPen(pal.color(QPalette::Text));
    // The name starts 9 + 11 + 6 = 26 points from the left and ends 6 before the count's pill, so
    // a long name is shortened instead of running under it.
    const QRectF nameRect(header.left() + 9 + symbolExtent + 6, header.top(),
                          pill.left() - 6 - (header.left() + 9 + symbolExtent + 6),
                          header.height());
    painter.drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft,
                     QFontMetricsF(AppFont::semibold12())
                         .elidedText(node.name, Qt::ElideRight, nameRect.width()));
    painter.setPen(QPen(pal.color(QPalette::Mid), 1));
    painter.drawLine(QPointF(frame.left(), header.bottom()),
                     QPointF(frame.right(), header.bottom()));

    if (node.columns.isEmpty()) {
        painter.setFont(AppFont::regular10());
        painter.setPen(secondary);
        painter.drawText(
            QRectF(frame.left(), header.bottom(), frame.width(), ERDiagramLayout::rowHeight),
            Qt::AlignCenter, u"Loading schema…"_s);
    }
    const QFontMetricsF mono(AppFont::monoRegular10());
    const QFontMetricsF bold(AppFont::bold9());
    for (int row = 0; row < node.columns.size(); ++row) {
        const QString &column = node.columns.at(row);
        const QRectF line(frame.left() + 8, header.bottom() + ERDiagramLayout::rowHeight * row,
                          frame.width() - 16, ERDiagramLayout::rowHeight);
        const auto target = node.foreignKeys.constFind(column);
        const bool isKey = node.primaryKeys.contains(column);
        qreal x = line.left();
        // The key symbol wins when a column is both a primary and a foreign key; its target still
        // appears at the right.
        if (isKey || target != node.foreignKeys.cend()) {
            const QString symbol = isKey ? u"key.fill"_s : u"link"_s;
            const QColor color = isKey ? SystemColors::color(SystemColor::orange, pal) : accent;
            painter.drawPixmap(QPointF(x, line.center().y() - 5), glyph(symbol, color, 10, ratio));
            x += 10 + 6;
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(SystemColors::withOpacity(secondary, 0.6));
            painter.drawEllipse(QPointF(x + 2, line.center().y()), 2, 2);
            x += 4 + 6;
        }
        qreal right = line.right();
        if (target != node.foreignKeys.cend()) {
            // The target takes at most half the row, so the column's name keeps space: in a row
            // 200 wide, a target of 130 is shortened to 100.
            const qreal width = qMin(bold.horizontalAdvance(*target), line.width() / 2);
            painter.setFont(AppFont::bold9());
            painter.setPen(accent);
            painter.drawText(QRectF(right - width, line.top(), width, line.height()),
                             Qt::AlignVCenter | Qt::AlignRight,
                             bold.elidedText(*target, Qt::ElideRight, width));
            // What remains for the name ends 6 points before the target.
            right -= width + 6;
        }
        painter.setFont(AppFont::monoRegular10());
        painter.setPen(pal.color(QPalette::Text));
        painter.drawText(QRectF(x, line.top(), right - x, line.height()),
                         Qt::AlignVCenter | Qt::AlignLeft,
                         mono.elidedText(column, Qt::ElideRight, right - x));
    }
    // Ends the clip before the outline is drawn. The pen is centred on the card's edge, so its
    // outer half would otherwise be cut away.
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    painter.setPen(selected ? QPen(accent, 2) : QPen(pal.color(QPalette::Mid), 1));
    painter.drawPath(card);
}

void ERDiagramCanvas::paintBadge(QPainter &painter, const QRectF &badge) const
{
    const QPalette &pal = palette();
    const QString text = badgeText();
    const QColor secondary = SystemColors::secondary(pal);
    painter.setBrush(SystemColors::withOpacity(pal.color(QPalette::Window), 0.88));
    painter.setPen(QPen(SystemColors::withOpacity(secondary, 0.2), 1));
    painter.drawRoundedRect(badge, 6, 6);
    painter.drawPixmap(
        QPointF(badge.left() + 10, badge.center().y() - symbolExtent / 2.0),
        glyph(u"sparkles"_s, purple(pal), symbolExtent, painter.device()->devicePixelRatioF()));
    painter.setFont(AppFont::regular10());
    painter.setPen(secondary);
    // The left inset of 26 and the right one of 10 leave exactly the text width that badgeSize()
    // measured, so both have to change together.
    painter.drawText(badge.adjusted(10 + symbolExtent + 5, 0, -10, 0),
                     Qt::AlignVCenter | Qt::AlignLeft, text);
}
