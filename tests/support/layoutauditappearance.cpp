// SPDX-License-Identifier: GPL-3.0-or-later
// The audit's checks of how a window's text looks rather than where it lies: its contrast with
// what is drawn behind it, read from the window's pixels, and the one font of its push buttons.
#include "layoutaudit.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QHash>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <algorithm>
#include <cmath>
#include <optional>

using namespace Qt::StringLiterals;

namespace LayoutAudit {

namespace {

// What of the widget (in the window's coordinates) is drawn: clipped by every widget around it.
QRect drawn(const QWidget *widget, const QRect &part, const QWidget *window)
{
    QRect visible(widget->mapTo(window, part.topLeft()), part.size());
    for (const QWidget *outer = widget->parentWidget(); outer && outer != window;
         outer = outer->parentWidget())
        visible &= QRect(outer->mapTo(window, QPoint(0, 0)), outer->size());
    return visible & window->rect();
}

// The part of a widget that holds its text and little else: a button's frame and a check box's
// indicator would stand in for text that is not there.
std::optional<QRect> textArea(const QWidget *widget)
{
    if (const auto *label = qobject_cast<const QLabel *>(widget)) {
        const bool text = label->pixmap().isNull() && !label->text().trimmed().isEmpty();
        return text ? std::optional(label->contentsRect()) : std::nullopt;
    }
    const auto *button = qobject_cast<const QAbstractButton *>(widget);
    if (!button || button->text().trimmed().isEmpty())
        return std::nullopt;
    QStyleOptionButton option;
    option.initFrom(button);
    if (qobject_cast<const QPushButton *>(button))
        return button->style()
            ->subElementRect(QStyle::SE_PushButtonContents, &option, button)
            .adjusted(2, 2, -2, -2);
    if (qobject_cast<const QCheckBox *>(button))
        return button->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, button);
    if (qobject_cast<const QRadioButton *>(button))
        return button->style()->subElementRect(QStyle::SE_RadioButtonContents, &option, button);
    if (const auto *tool = qobject_cast<const QToolButton *>(button);
        tool && tool->toolButtonStyle() == Qt::ToolButtonIconOnly)
        return std::nullopt;
    return button->rect().adjusted(3, 3, -3, -3);
}

double luminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

bool isLargeText(const QFont &font)
{
    return font.pointSizeF() >= 18 || (font.pointSizeF() >= 14 && font.weight() >= QFont::Bold);
}

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QList<Problem> checkContrast(const QWidget *window)
{
    // The window as the screen shows it, every colour already laid over what is behind it.
    const QImage image
        = const_cast<QWidget *>(window)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const qreal ratio = image.devicePixelRatio();
    QList<Problem> problems;
    for (const QWidget *widget : window->findChildren<const QWidget *>()) {
        if (!widget->isVisibleTo(window) || !widget->isEnabled())
            continue;
        const std::optional<QRect> area = textArea(widget);
        if (!area)
            continue;
        const QRect logical = drawn(widget, *area, window);
        if (logical.width() < 4 || logical.height() < 4)
            continue;
        // Text that a scroll area shows only in part, above or below its edge, is read once
        // scrolled into view: the sliver shown may hold no letter at all, or only a symbol.
        if (logical.height() < area->height())
            continue;
        const QRect pixels = QRect(QPoint(qRound(logical.left() * ratio),
                                          qRound(logical.top() * ratio)),
                                   QSize(int(logical.width() * ratio),
                                         int(logical.height() * ratio)))
                                 & image.rect();
        // The colour that covers most of the area is what the text is drawn on; the pixel that
        // stands out most from it is the body of a letter (its edges are blended).
        QHash<QRgb, int> counts;
        for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
            const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
            for (int x = pixels.left(); x <= pixels.right(); ++x)
                ++counts[line[x] | 0xff000000u];
        }
        QRgb background = 0;
        int most = -1;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            if (it.value() > most)
                background = it.key(), most = it.value();
        }
        double best = 1;
        QRgb text = background;
        for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
            const double contrast = contrastRatio(QColor(it.key()), QColor(background));
            if (contrast > best)
                best = contrast, text = it.key();
        }
        const double needed = isLargeText(widget->font()) ? 3.0 : 4.5;
        if (best >= needed)
            continue;
        QString shown;
        if (const auto *label = qobject_cast<const QLabel *>(widget))
            shown = label->text().left(80);
        else
            shown = static_cast<const QAbstractButton *>(widget)->text();
        problems.append({u"contrast"_s, path(widget), shown,
                         u"%1 on %2: %3:1, needs %4:1"_s.arg(QColor(text).name(),
                                                              QColor(background).name())
                             .arg(best, 0, 'f', 2)
                             .arg(needed, 0, 'f', 1)});
    }
    return problems;
}

QList<Problem> checkButtonFonts(const QWidget *window)
{
    const auto fontText = [](const QFont &font) {
        return u"%1 %2 pt, weight %3"_s.arg(font.family())
            .arg(font.pointSizeF())
            .arg(int(font.weight()));
    };
    QHash<QString, QList<const QPushButton *>> byFont;
    for (const QPushButton *button : window->findChildren<const QPushButton *>()) {
        if (button->isVisibleTo(window) && !button->isFlat() && !button->text().isEmpty())
            byFont[fontText(button->font())].append(button);
    }
    QString common;
    for (auto it = byFont.cbegin(); it != byFont.cend(); ++it) {
        if (common.isEmpty() || it.value().size() > byFont.value(common).size())
            common = it.key();
    }
    QList<Problem> problems;
    for (auto it = byFont.cbegin(); it != byFont.cend(); ++it) {
        if (it.key() == common)
            continue;
        for (const QPushButton *button : it.value())
            problems.append({u"font"_s, path(button), button->text(),
                             u"%1, the other buttons %2"_s.arg(it.key(), common)});
    }
    return problems;
}

} // namespace LayoutAudit
