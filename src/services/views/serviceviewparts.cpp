// SPDX-License-Identifier: GPL-3.0-or-later
#include "serviceviewparts.h"

#include "loglinesmodel.h"
#include "servicestyle.h"
#include "ui/systemcolors.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

// Provides a rounded panel painted behind its children and a list that draws its log lines itself.
// The panel stores functions instead of colours and calls them with its current palette in every
// paint, so its setters only store and request a repaint. LogLineList installs a LogLineDelegate,
// which reads text and level from the model by role and takes the level's colour from
// ServiceStyle.
RoundedPanel::RoundedPanel(QWidget *parent)
    : QWidget(parent)
{ }

void RoundedPanel::setColors(const QColor &fill, const QColor &border)
{
    // Wraps the fixed colours in functions that ignore the palette, so that painting has one path
    // for both overloads.
    setColors([fill](const QPalette &) { return fill; },
              [border](const QPalette &) { return border; });
}

void RoundedPanel::setColors(Colour fill, Colour border)
{
    m_fill = std::move(fill);
    m_border = std::move(border);
    update();
}

void RoundedPanel::setRadius(qreal radius)
{
    m_radius = radius;
    update();
}

void RoundedPanel::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen of width 1 is centred on its path. Inset by half a pixel, a panel 100 wide is outlined
    // from 0.5 to 99.5, so the straight edges fill whole pixels and none of the line is clipped.
    const QRectF area = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const QColor border = m_border ? m_border(palette()) : QColor();
    const QColor fill = m_fill ? m_fill(palette()) : QColor();
    // A colour function that was never set yields an invalid colour, which draws no border or no
    // fill.
    painter.setPen(border.isValid() && border.alpha() > 0 ? QPen(border, 1) : Qt::NoPen);
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(area, m_radius, m_radius);
}

namespace {
// Pixel sizes shared by paint and sizeHint; both must count them alike or lines are cut off.
constexpr int dotSize = 5;
constexpr int dotGap = 4;
constexpr int rowGap = 1;
} // namespace

LogLineDelegate::LogLineDelegate(bool showLevel, const QFont &font, int horizontalPadding,
                                 QObject *parent)
    : QStyledItemDelegate(parent)
    , m_showLevel(showLevel)
    , m_font(font)
    , m_padding(horizontalPadding)
{ }

void LogLineDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option,
                            const QModelIndex &index) const
{
    // The view uses the same painter for its other rows, so pen, brush, font and hints are
    // restored at the end.
    painter->save();
    const QPalette &palette = option.palette;
    if (option.state & QStyle::State_Selected)
        painter->fillRect(option.rect, palette.color(QPalette::Highlight));
    QRect textRect = option.rect.adjusted(m_padding, 0, -m_padding, -rowGap);
    const QFontMetrics metrics(m_font);
    if (m_showLevel) {
        const auto level = ServiceStyle::LineLevel(index.data(LogLinesModel::LevelRole).toInt());
        if (level != ServiceStyle::LineLevel::none) {
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(ServiceStyle::lineLevelColor(level, palette));
            // Centres the dot on the text height: with a font 15 high it starts 5 pixels below the
            // top.
            const int top = textRect.top() + (metrics.height() - dotSize) / 2;
            painter->drawEllipse(QRect(textRect.left(), top, dotSize, dotSize));
        }
        // Lines without a dot are indented by the same 9 pixels, which keeps all texts aligned.
        textRect.setLeft(textRect.left() + dotSize + dotGap);
    }
    painter->setFont(m_font);
    painter->setPen(option.state & QStyle::State_Selected ? palette.color(QPalette::HighlightedText)
                                                          : SystemColors::secondary(palette));
    const QString text = index.data(Qt::DisplayRole).toString();
    painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      metrics.elidedText(text, Qt::ElideRight, textRect.width()));
    painter->restore();
}

QSize LogLineDelegate::sizeHint(const QStyleOptionViewItem &, const QModelIndex &index) const
{
    const QFontMetrics metrics(m_font);
    // With a padding of 6 and the level shown, this is 12 + 9 = 21 pixels.
    const int extra = 2 * m_padding + (m_showLevel ? dotSize + dotGap : 0);
    return {metrics.horizontalAdvance(index.data(Qt::DisplayRole).toString()) + extra,
            std::max(metrics.height(), dotSize) + rowGap};
}

LogLineList::LogLineList(bool showLevel, const QFont &font, int horizontalPadding, QWidget *parent)
    : QListView(parent)
{
    // A view does not take ownership of its delegate; the parent passed here deletes it.
    setItemDelegate(new LogLineDelegate(showLevel, font, horizontalPadding, this));
    // Lets the view measure one line for all. This holds because the delegate's height depends on
    // the font alone, never on the text.
    setUniformItemSizes(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFrameShape(QFrame::NoFrame);
    setTextElideMode(Qt::ElideRight);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
}

QString LogLineList::selectedText() const
{
    // There is no selection model until a model is set. The selected rows may come in the order
    // they were picked, so they are sorted to copy the lines as displayed.
    QModelIndexList rows = selectionModel() ? selectionModel()->selectedRows() : QModelIndexList();
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    QStringList lines;
    for (const QModelIndex &row : std::as_const(rows))
        lines.append(row.data(Qt::DisplayRole).toString());
    return lines.join(QLatin1Char('\n'));
}

void LogLineList::keyPressEvent(QKeyEvent *event)
{
    if (event->matches(QKeySequence::Copy)) {
        QApplication::clipboard()->setText(selectedText());
        event->accept();
        // The base class would handle the copy key itself and put just the current line on the
        // clipboard.
        return;
    }
    QListView::keyPressEvent(event);
}
