// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/views/settingspage.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QApplication>
#include <QFrame>
#include <QHash>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace SettingsPage {

// Lays out a settings tab as one scrolling column and makes the labels, groups, rows and dividers
// that go into it. build() returns the column, addGroup() appends a group and returns its inner
// layout, and the tabs put their widgets there. Lists that are redrawn collect their rows in a
// detached rowColumn(), which replaceRows() swaps in while the old rows go to discard(). New
// labels have no parent until a layout takes them. The only state kept between calls is the pixmap
// cache in symbolLabel().
QVBoxLayout *build(QWidget *tab, const QString &title, const QString &subtitle, int spacing)
{
    auto *outer = new QVBoxLayout(tab);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new StableScrollArea(tab);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    // With the bar always there, the width left for the content does not jump when a page grows
    // past the visible height.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // No Tab stop of its own, which would show nothing: Tab goes through the page's controls,
    // and the page scrolls to the one that takes the focus.
    scroll->setFocusPolicy(Qt::NoFocus);
    // The window is never narrower than the tab's rows.
    scroll->setFollowsContentWidth(true);
    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(spacing);
    // Spare height stays below the last block instead of being spread between the blocks.
    column->setAlignment(Qt::AlignTop);

    auto *header = new QVBoxLayout;
    header->setSpacing(4);
    QFont titleFont = QApplication::font();
    // Scales with the application font: 10 points give a title of 12.5 points.
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.25);
    titleFont.setWeight(QFont::DemiBold);
    QLabel *titleLabel = text(title, titleFont);
    titleLabel->setObjectName(QStringLiteral("tabTitle"));
    header->addWidget(titleLabel);
    QLabel *subtitleLabel = text(subtitle, AppFont::regular11(), true);
    subtitleLabel->setObjectName(QStringLiteral("tabSubtitle"));
    subtitleLabel->setWordWrap(true);
    header->addWidget(subtitleLabel);
    column->addLayout(header);

    // The scroll area takes ownership of content, and with it of the returned column.
    scroll->setWidget(content);
    outer->addWidget(scroll);
    return column;
}

QVBoxLayout *addGroup(QVBoxLayout *column, const QString &symbol, const QString &title,
                      int spacing)
{
    QVBoxLayout *content = nullptr;
    // Only a group with neither title nor symbol gets the plain frame; either one alone is enough
    // for a titled group.
    if (title.isEmpty() && symbol.isEmpty()) {
        auto *frame = new QFrame;
        frame->setFrameShape(QFrame::StyledPanel);
        content = new QVBoxLayout(frame);
        content->setContentsMargins(Ui::Spacing::groupPadding, Ui::Spacing::groupPadding,
                                    Ui::Spacing::groupPadding, Ui::Spacing::groupPadding);
        column->addWidget(frame);
    } else {
        const Ui::TitledGroup group = Ui::titledGroup(symbol, title);
        content = group.content;
        column->addWidget(group.widget);
    }
    // Makes the group findable by name: the title "Ports" gives "group-Ports", an untitled group
    // just "group-".
    content->parentWidget()->setObjectName(QStringLiteral("group-") + title);
    content->setSpacing(spacing);
    return content;
}

QLabel *text(const QString &text, const QFont &font, bool secondary)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    // Without this the label would guess the format, and a text that looks like markup would lose
    // its tags on screen.
    label->setTextFormat(Qt::PlainText);
    if (secondary)
        setColor(label, SettingsPage::secondary());
    return label;
}

QLabel *textWithCode(const QString &text, const QFont &font, bool secondary)
{
    // The qualified name is needed because the parameter called text hides the function. The label
    // starts empty so that the rich format is set before the text arrives.
    QLabel *label = SettingsPage::text(QString(), font, secondary);
    label->setTextFormat(Qt::RichText);
    setTextWithCode(label, text);
    return label;
}

void setTextWithCode(QLabel *label, const QString &text)
{
    // Pieces at odd places lie between two backticks; a backtick left without its pair is text.
    const QStringList pieces = text.split(u'`');
    QString html;
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        // "run `php -v` now" splits into three pieces, and piece 1 is code because another follows
        // it. "a`b" splits into two: piece 1 is the last, so its backtick is put back and it stays
        // plain text.
        const bool code = i % 2 == 1 && i + 1 < pieces.size();
        if (i % 2 == 1 && !code)
            html += u'`';
        // Each piece is escaped on its own, since the label reads the result as HTML and a "<" in
        // the text would otherwise open a tag.
        html += code
            ? QStringLiteral("<code>") + pieces.at(i).toHtmlEscaped() + QStringLiteral("</code>")
            : pieces.at(i).toHtmlEscaped();
    }
    label->setText(html);
}

QLabel *symbolLabel(const QString &symbol, const QColor &color, int extent)
{
    // Long lists repeat a few symbols in a few colours: each is drawn from its SVG once.
    static QHash<QString, QPixmap> drawn;
    const qreal ratio = qApp->devicePixelRatio();
    // The key holds everything that changes the drawing, including the colour's alpha and the
    // screen ratio, as in "ant.fill|#ff000000|12|2". An argument added to the drawing has to be
    // added here too, or the wrong pixmap would be reused.
    const QString key = symbol + u'|' + color.name(QColor::HexArgb) + u'|' + QString::number(extent)
        + u'|' + QString::number(ratio);
    auto found = drawn.constFind(key);
    if (found == drawn.cend())
        found = drawn.insert(key, Icons::pixmap(symbol, color, extent, ratio));
    auto *label = new QLabel;
    label->setPixmap(*found);
    label->setObjectName(QStringLiteral("symbol-") + symbol);
    return label;
}

void setColor(QWidget *widget, const QColor &color)
{
    SystemColors::setTextColor(widget, color);
}

QColor secondary()
{
    // Reads the palette at the time of the call, so a label coloured earlier keeps its colour
    // until setColor() runs again.
    return SystemColors::secondary(QApplication::palette());
}

void discard(QWidget *widget)
{
    // replaceRows() passes null for layout items that hold no widget, such as spacers.
    if (!widget)
        return;
    widget->hide();
    widget->setParent(nullptr);
    widget->deleteLater();
}

QVBoxLayout *rowColumn(int spacing)
{
    // The widget has no owner yet: whoever calls this has to hand its parentWidget() to
    // replaceRows() or another parent.
    auto *column = new QVBoxLayout(new QWidget);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    return column;
}

void replaceRows(QVBoxLayout *host, QWidget *rows)
{
    // takeAt() gives the item to the caller, and deleting the item does not delete its widget, so
    // the two are disposed of separately and the widget is read first.
    while (QLayoutItem *item = host->takeAt(0)) {
        discard(item->widget());
        delete item;
    }
    host->addWidget(rows);
    // Shown now rather than by the layout's queued show, so no frame is painted without rows.
    if (host->parentWidget() && host->parentWidget()->isVisible())
        rows->show();
}

QFrame *divider(int inset)
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setContentsMargins(inset, 0, 0, 0);
    return line;
}

} // namespace SettingsPage
