// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/elidedlabel.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOption>

// Draws a label's text on one line, shortened to the present width, and offers a separate function
// that shortens file paths. The label keeps its full text and works out the cut at each paint, so
// widening it brings the letters back.
ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
}

QSize ElidedLabel::minimumSizeHint() const
{
    // Room for one ellipsis is all a layout has to grant, so a long text doesn't hold its window
    // wide.
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")),
            QLabel::minimumSizeHint().height()};
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    if (m_mode == mode)
        return;
    m_mode = mode;
    update();
}

QString ElidedLabel::shownText() const
{
    return fontMetrics().elidedText(text(), m_mode, contentsRect().width());
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // What a style sheet gives the label (a background, a rounded frame) is drawn under the text.
    QStyleOption option;
    option.initFrom(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    p.drawText(contentsRect(), int(alignment()) | Qt::TextSingleLine, shownText());
}

QString elidedPath(const QString &path, const QFontMetrics &metrics, int width)
{
    if (metrics.horizontalAdvance(path) <= width)
        return path;
    const QString ellipsis(QChar(0x2026));
    const qsizetype slash = path.lastIndexOf(u'/');
    // Without a slash, or with just a leading one as in "/file", there are no folders to shorten
    // separately.
    if (slash <= 0)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    const QString name = path.mid(slash);
    const int nameWidth = metrics.horizontalAdvance(name);
    if (metrics.horizontalAdvance(ellipsis) + nameWidth > width)
        return metrics.elidedText(ellipsis + name, Qt::ElideMiddle, width);
    // The name is reserved first: at a width of 200 with a 60 px name, the folders get 140.
    QString folders = metrics.elidedText(path.left(slash), Qt::ElideMiddle, width - nameWidth);
    if (folders.isEmpty())
        folders = ellipsis;
    return folders + name;
}
