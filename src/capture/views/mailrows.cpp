// SPDX-License-Identifier: GPL-3.0-or-later
#include "capture/views/mailrows.h"

#include "capture/views/captureviewparts.h"
#include "ui/appfont.h"
#include "ui/dateformat.h"
#include "ui/systemcolors.h"

#include <QPainter>
#include <QTextLayout>

namespace {

// Supplies the texts of a mailbox row and paints it. makeModel hands idOf and accessible to the
// list model, and makeDelegate hands the row height and paintRow to the delegate. paintRow looks
// up the mail behind an index and draws from top to bottom, moving y down after the sender line
// and the subject. rowHeight adds up the same fonts, paddings and gaps on its own, so a change to
// the layout has to be made in both.
constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 10;
constexpr int lineSpacing = 4;
constexpr int dotDiameter = 7;
constexpr int dotSpacing = 6;
constexpr int previewLines = 2;

// The weight changes text widths, so measuring and drawing must use the same read state.
QFont senderFont(bool unread)
{
    QFont font = AppFont::regular12();
    font.setWeight(unread ? QFont::DemiBold : QFont::Normal);
    return font;
}

QFont subjectFont(bool unread)
{
    QFont font = AppFont::regular12();
    font.setPointSizeF(12.5);
    font.setWeight(unread ? QFont::Medium : QFont::Normal);
    return font;
}

// Up to `maxLines` lines of the text wrapped at `width`, the last one elided when cut.
void drawWrapped(QPainter &painter, const QString &text, const QFont &font, const QRect &box,
                 int maxLines)
{
    const QFontMetrics metrics(font);
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    // Lines can be created only between beginLayout and endLayout, so the loop leaves by break
    // rather than by return.
    layout.beginLayout();
    int y = box.top();
    for (int line = 0; line < maxLines; ++line) {
        QTextLine textLine = layout.createLine();
        if (!textLine.isValid())
            break;
        // The width decides where the line breaks, so it must be set before the line's start and
        // length are read.
        textLine.setLineWidth(box.width());
        const bool last = line == maxLines - 1;
        const QString segment = text.mid(textLine.textStart(), textLine.textLength());
        const bool more = textLine.textStart() + textLine.textLength() < text.size();
        // The last line elides all the remaining text, not just its own segment, which already
        // fits and would get no ellipsis. With 100 characters, two lines and 40 on each, the
        // second starts at 40, ends at 80, and text from 40 on is elided.
        const QString shown = last && more
            ? metrics.elidedText(text.mid(textLine.textStart()), Qt::ElideRight, box.width())
            : segment;
        painter.drawText(QRect(box.left(), y, box.width(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
        // Steps by the font's height, the same measure rowHeight reserves for each preview line.
        y += metrics.height();
    }
    layout.endLayout();
}

} // namespace

namespace MailRowText {

QUuid idOf(const Email &email)
{
    return email.id;
}

QString sender(const Email &email)
{
    // The fallback is for display only; accessible reads the raw field.
    return email.from.isEmpty() ? QStringLiteral("Unknown Sender") : email.from;
}

QString subject(const Email &email)
{
    return email.subject.isEmpty() ? QStringLiteral("(No Subject)") : email.subject;
}

QString preview(const Email &email)
{
    const QString text = email.preview();
    // Tests the finished preview rather than the body, so a body that yields no preview text gets
    // the fallback too.
    return text.isEmpty() ? QStringLiteral("(No text preview)") : text;
}

QString accessible(const Email &email)
{
    return (email.isRead ? QStringLiteral("Read") : QStringLiteral("Unread"))
        + QStringLiteral(" email from ") + email.from + QStringLiteral(", subject ")
        + email.subject;
}

MailListModel *makeModel(QObject *parent)
{
    // The model receives the two functions as pointers and so needs no knowledge of Email's fields
    // from here.
    return new MailListModel(&idOf, &accessible, parent);
}

} // namespace MailRowText

namespace {

int rowHeight()
{
    // Measured with the unread fonts whatever the mail's state, so a row keeps its height when it
    // is read. With font heights of 15, 16 and 14 the sum is 20 + 15 + 4 + 16 + 4 + 28 + 1 = 88.
    const int height = 2 * verticalPadding + QFontMetrics(senderFont(true)).height() + lineSpacing
        + QFontMetrics(subjectFont(true)).height() + lineSpacing
        + previewLines * QFontMetrics(AppFont::regular11()).height() + 1;
    return height;
}

void paintRow(QPainter &painter, const QStyleOptionViewItem &option, const QModelIndex &index)
{
    // An index without a mail model behind it leaves the row unpainted.
    const MailListModel *model = MailListModel::of(index);
    if (!model)
        return;
    const Email &mail = model->record(index.row());
    const QPalette &pal = option.palette;
    const QColor secondary = SystemColors::secondary(pal);
    const bool selected = index.data(MailListModel::SelectedRole).toBool();
    const bool hovered = option.state & QStyle::State_MouseOver;
    const bool unread = !mail.isRead;

    painter.setRenderHint(QPainter::Antialiasing);
    // Selection wins over hovering. With neither, the colour stays invalid, and that is what
    // paintRowBackground receives.
    QColor background;
    if (selected)
        background = SystemColors::withOpacity(pal.color(QPalette::Highlight), 0.12);
    else if (hovered)
        background = SystemColors::withOpacity(secondary, 0.08);
    CaptureViewParts::paintRowBackground(painter, option.rect, background);

    const QRect box = option.rect.adjusted(horizontalPadding, verticalPadding, -horizontalPadding,
                                           -verticalPadding);
    int y = box.top();

    // Sender line: dot, sender, time.
    const QFontMetrics senderMetrics(senderFont(unread));
    const int firstLine = senderMetrics.height();
    if (unread) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(SystemColors::color(SystemColor::blue, pal));
        // Centres the dot on the sender line; dividing by 2.0 keeps the half pixel, so a 16-pixel
        // line puts it 4.5 down.
        painter.drawEllipse(
            QRectF(box.left(), y + (firstLine - dotDiameter) / 2.0, dotDiameter, dotDiameter));
    }
    // The time is measured before the sender is laid out, because the sender gets only the width
    // that is left.
    const QString when = DateFormat::relative(mail.timestamp, QDateTime::currentDateTime());
    painter.setFont(AppFont::regular10());
    const int whenWidth = QFontMetrics(AppFont::regular10()).horizontalAdvance(when);
    // The dot leaves the painter without a pen, which would hide text, so a pen has to be set
    // here.
    painter.setPen(secondary);
    painter.drawText(QRect(box.right() - whenWidth, y, whenWidth, firstLine),
                     Qt::AlignRight | Qt::AlignVCenter, when);
    // The dot's room is kept for read mail too, so the senders line up in both states.
    const int senderLeft = box.left() + dotDiameter + dotSpacing;
    // In a row 300 wide from 0, box.right() is 285; a time 40 wide leaves 285 - 40 - 6 - 27 = 212.
    // The lower bound of 0 covers rows too narrow for a sender.
    const int senderWidth = qMax(0, box.right() - whenWidth - 6 - senderLeft);
    painter.setFont(senderFont(unread));
    painter.setPen(pal.color(QPalette::WindowText));
    painter.drawText(
        QRect(senderLeft, y, senderWidth, firstLine), Qt::AlignLeft | Qt::AlignVCenter,
        senderMetrics.elidedText(MailRowText::sender(mail), Qt::ElideRight, senderWidth));
    y += firstLine + lineSpacing;

    const QFontMetrics subjectMetrics(subjectFont(unread));
    // No pen is set for the subject: it keeps the window text colour chosen for the sender.
    painter.setFont(subjectFont(unread));
    painter.drawText(
        QRect(box.left(), y, box.width(), subjectMetrics.height()),
        Qt::AlignLeft | Qt::AlignVCenter,
        subjectMetrics.elidedText(MailRowText::subject(mail), Qt::ElideRight, box.width()));
    y += subjectMetrics.height() + lineSpacing;

    painter.setFont(AppFont::regular11());
    painter.setPen(secondary);
    // drawWrapped uses the box's left, top and width only; previewLines, not the box's height,
    // limits the text.
    drawWrapped(painter, MailRowText::preview(mail), AppFont::regular11(),
                QRect(box.left(), y, box.width(), box.bottom() - y), previewLines);

    // Takes the full row rectangle instead of the padded box, and comes last so that it lies over
    // the background.
    CaptureViewParts::paintRowDivider(painter, option.rect, 0, pal);
}

} // namespace

// Defined after the unnamed namespace, since it needs rowHeight and paintRow, which in turn use
// the MailRowText functions. The height is worked out once here, when the delegate is made.
QStyledItemDelegate *MailRowText::makeDelegate(QObject *parent)
{
    return new CaptureRowDelegate(rowHeight(), &paintRow, parent);
}
