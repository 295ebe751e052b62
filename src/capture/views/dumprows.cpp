// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/dumprows.h"

#include "capture/views/captureviewparts.h"
#include "ui/appfont.h"
#include "ui/elidedlabel.h"
#include "ui/systemcolors.h"

#include <QLocale>
#include <QPainter>
#include <QTextBoundaryFinder>

namespace {

// Decides how a dump looks in the list. DumpStyle turns an entry into a colour, a preview and
// titles, and makes the model and the delegate; the detail pane uses the same colour, site and
// source rules. rowHeight measures a row once, when the delegate is made, and paintRow then fills
// that height from top to bottom, so both must count the same lines and gaps. Which row is
// highlighted comes from the model's SelectedRole, not from the view's selection.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 6;
constexpr int lineSpacing = 3;
constexpr int dotDiameter = 5;


} // namespace

namespace DumpStyle {

QColor categoryColor(DumpCategory category, const QPalette &palette)
{
    switch (category) {
    case DumpCategory::dump:
        return SystemColors::color(SystemColor::purple, palette);
    case DumpCategory::query:
        return SystemColors::color(SystemColor::orange, palette);
    case DumpCategory::log:
        return SystemColors::secondary(palette);
    case DumpCategory::job:
        return SystemColors::color(SystemColor::blue, palette);
    case DumpCategory::view:
        return SystemColors::color(SystemColor::green, palette);
    case DumpCategory::request:
        return SystemColors::color(SystemColor::teal, palette);
    }
    return SystemColors::secondary(palette);
}

// Steps over at most 80 grapheme boundaries within the first 1280 UTF-16 units (80 * 16) and cuts
// at the last one reached, so a letter with a combining accent counts once.
QString preview(const QString &content)
{
    // The boundaries of a short head are enough; a dump may be megabytes long.
    const QString head = content.left(previewLength * 16);
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, head);
    qsizetype end = 0;
    for (int count = 0; count < previewLength; ++count) {
        const qsizetype next = graphemes.toNextBoundary();
        // Past the end the finder returns -1 and `end` keeps the last boundary: "abc" gives 1, 2,
        // 3, then -1, and the cut falls at 3. Empty content leaves it at 0.
        if (next < 0)
            break;
        end = next;
    }
    QString text = head.left(end);
    text.replace(u'\n', u' ');
    return text;
}

} // namespace DumpStyle

namespace DumpStyle {

QUuid idOf(const DumpEntry &entry)
{
    return entry.id();
}

// Trimming serves the test alone; the name is returned as it came. Blank text and "unknown" give
// none, but the comparison minds case, so "Unknown" passes as a file.
std::optional<QString> sourceFile(const DumpEntry &entry)
{
    const QString file = entry.file.trimmed();
    if (file.isEmpty() || file == u"unknown")
        return std::nullopt;
    return entry.file;
}

// The same test as sourceFile, again returning the name untrimmed. Callers leave the site out
// altogether when there is none.
std::optional<QString> site(const DumpEntry &entry)
{
    const QString name = entry.siteName.trimmed();
    if (name.isEmpty() || name == u"unknown")
        return std::nullopt;
    return entry.siteName;
}

QString sourceTitle(const DumpEntry &entry)
{
    return sourceFile(entry).value_or(QStringLiteral("No source file"));
}

// The text for assistive tools: the category, then for example "/app/a.php, site blog", or "No
// source file" where the dump names none.
QString accessible(const DumpEntry &entry)
{
    QString text = DumpCategories::rawValue(entry.category) + u' ' + sourceTitle(entry);
    if (const std::optional<QString> name = site(entry))
        text += QStringLiteral(", site ") + *name;
    return text;
}

// The model is a template over the record type, so it is handed the functions that give a record's
// id and its accessible text.
DumpListModel *makeModel(QObject *parent)
{
    return new DumpListModel(&idOf, &accessible, parent);
}

} // namespace DumpStyle

namespace {

// Three lines, two gaps, the padding and one pixel for the divider. With font heights of 12, 14
// and 12 that is 12 + 12 + 3 + 14 + 3 + 12 + 1 = 57.
int rowHeight()
{
    const int height = 2 * verticalPadding + QFontMetrics(AppFont::regular10()).height() + lineSpacing
        + QFontMetrics(AppFont::regular11()).height() + lineSpacing + QFontMetrics(AppFont::regular10()).height()
        + 1;
    return height;
}

// Moves `y` down by each line's height and a gap; a line added here needs the same addition in
// rowHeight, or it runs into the next row.
void paintRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    const DumpListModel *model = DumpListModel::of(index);
    if (!model)
        return;
    const DumpEntry &entry = model->record(index.row());
    const QPalette &pal = option.palette;
    const QColor secondary = SystemColors::secondary(pal);

    painter.setRenderHint(QPainter::Antialiasing);
    if (index.data(DumpListModel::SelectedRole).toBool())
        CaptureViewParts::paintRowBackground(
            painter, option.rect, SystemColors::withOpacity(pal.color(QPalette::Highlight), 0.08));

    // The extra pixel off the bottom is the divider's, the + 1 in rowHeight.
    const QRect box = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                           -verticalPadding - 1);
    int y = box.top();
    const int firstLine = QFontMetrics(AppFont::regular10()).height();
    painter.setPen(Qt::NoPen);
    painter.setBrush(DumpStyle::categoryColor(entry.category, pal));
    // Centred on the first line in fractions of a pixel: a 12 pixel line puts the 5 pixel dot 3.5
    // below its top.
    painter.drawEllipse(
        QRectF(box.left(), y + (firstLine - dotDiameter) / 2.0, dotDiameter, dotDiameter));
    // The dot was drawn without a pen, and text needs one; this pen then serves the category, the
    // time and the site.
    painter.setPen(secondary);
    painter.setFont(AppFont::bold9());
    const QString category = DumpCategories::rawValue(entry.category).toLower();
    const int categoryLeft = box.left() + dotDiameter + 3;
    painter.drawText(QRect(categoryLeft, y, box.width() / 2, firstLine),
                     Qt::AlignLeft | Qt::AlignVCenter, category);
    const QFontMetrics small(AppFont::regular10());
    painter.setFont(AppFont::regular10());
    const QString time
        = QLocale().toString(entry.timestamp.toLocalTime().time(), QLocale::ShortFormat);
    painter.drawText(QRect(box.left(), y, box.width(), firstLine),
                     Qt::AlignRight | Qt::AlignVCenter, time);
    // The site that sent it, between the category and the time.
    if (const std::optional<QString> name = DumpStyle::site(entry)) {
        const int left = categoryLeft + QFontMetrics(AppFont::bold9()).horizontalAdvance(category)
            + 2 * lineSpacing;
        // In a row 280 wide the box runs from 10 to 269. With a category 30 wide and a time 40
        // wide, the site may use 54 to 223, or 169 pixels; when nothing is left between them it is
        // not drawn.
        const int right = box.right() - small.horizontalAdvance(time) - 2 * lineSpacing;
        if (right > left)
            painter.drawText(QRect(left, y, right - left, firstLine),
                             Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                             small.elidedText(*name, Qt::ElideRight, right - left));
    }
    y += firstLine + lineSpacing;

    const QFontMetrics fileMetrics(AppFont::regular11());
    painter.setFont(AppFont::regular11());
    const std::optional<QString> file = DumpStyle::sourceFile(entry);
    painter.setPen(file ? pal.color(QPalette::WindowText) : secondary);
    painter.drawText(QRect(box.left(), y, box.width(), fileMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     elidedPath(DumpStyle::sourceTitle(entry), fileMetrics, box.width()));
    y += fileMetrics.height() + lineSpacing;

    painter.setFont(AppFont::regular10());
    painter.setPen(secondary);
    // The first line's height fits here because both lines use the same font.
    painter.drawText(QRect(box.left(), y, box.width(), firstLine),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     QFontMetrics(AppFont::regular10())
                         .elidedText(DumpStyle::preview(entry.content), Qt::ElideRight,
                                     box.width()));
    CaptureViewParts::paintRowDivider(painter, option.rect, horizontalPadding, pal);
}

} // namespace

// The height is fixed at this call; a later change of the fonts would need a new delegate.
QStyledItemDelegate *DumpStyle::makeDelegate(QObject *parent)
{
    return new CaptureRowDelegate(rowHeight(), &paintRow, parent);
}
