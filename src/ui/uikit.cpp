// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/uikit.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QApplication>
#include <QFontInfo>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel *inRole(QLabel *label, const QFont &font, const QString &role)
{
    label->setFont(font);
    if (label->objectName().isEmpty())
        label->setObjectName(role);
    return label;
}

QLabel *plainLabel(const QString &text)
{
    auto *label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    return label;
}

QString css(const QColor &color)
{
    return color.name(QColor::HexArgb);
}

} // namespace

namespace Ui {

QLabel *cardHeading(QLabel *label)
{
    return inRole(label, AppFont::semibold13(), u"cardHeading"_s);
}

QLabel *groupTitle(QLabel *label)
{
    return inRole(label, AppFont::semibold12(), u"groupTitle"_s);
}

QLabel *caption(QLabel *label)
{
    SystemColors::setSecondaryText(label);
    return inRole(label, AppFont::regular11(), u"caption"_s);
}

QLabel *cardHeading(const QString &text)
{
    return cardHeading(plainLabel(text));
}

QLabel *groupTitle(const QString &text)
{
    return groupTitle(plainLabel(text));
}

QLabel *caption(const QString &text)
{
    return caption(plainLabel(text));
}

TitledGroup titledGroup(const QString &symbol, const QString &title)
{
    auto *box = new QWidget;
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(Spacing::tight);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(Spacing::tight + 2);
    if (!symbol.isEmpty()) {
        auto *icon = new QLabel;
        icon->setObjectName(u"groupSymbol"_s);
        const int extent = QFontInfo(AppFont::semibold12()).pixelSize();
        icon->setPixmap(Icons::icon(symbol, QPalette::WindowText).pixmap(extent, extent));
        heading->addWidget(icon);
    }
    heading->addWidget(groupTitle(title));
    heading->addStretch();
    column->addLayout(heading);

    auto *frame = new QFrame;
    frame->setObjectName(u"groupFrame"_s);
    frame->setFrameShape(QFrame::StyledPanel);
    auto *content = new QVBoxLayout(frame);
    content->setContentsMargins(Spacing::groupPadding, Spacing::groupPadding, Spacing::groupPadding,
                                Spacing::groupPadding);
    content->setSpacing(Spacing::related);
    column->addWidget(frame);
    return {box, content};
}

QFont buttonFont()
{
    QFont font = QApplication::font("QPushButton");
    font.setResolveMask(QFont::AllPropertiesResolved);
    return font;
}

void useButtonFont(QAbstractButton *button)
{
    const QFont font = buttonFont();
    if (button->font() != font || !button->testAttribute(Qt::WA_SetFont))
        button->setFont(font);
}

void sizeButton(QAbstractButton *button, ButtonSize)
{
    useButtonFont(button);
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    if (auto *push = qobject_cast<QPushButton *>(button))
        push->setAutoDefault(false);
}

QPushButton *button(const QString &text, ButtonSize size)
{
    auto *result = new QPushButton(literalText(text));
    sizeButton(result, size);
    return result;
}

QPushButton *smallButton(const QString &text)
{
    return button(text, ButtonSize::small);
}

QPushButton *prominentButton(const QString &text, const QColor &tint, ButtonSize size)
{
    QPushButton *result = button(text, size);
    setProminentTint(result, tint);
    return result;
}

void setProminentTint(QPushButton *button, const QColor &tint)
{
    // White text must stand out from the fill: a light tint is darkened as far as needed.
    const QColor fill = SystemColors::fillBehindWhiteText(
        tint.isValid() ? tint : SystemColors::color(SystemColor::blue, button->palette()));
    const QString sheet
        = u"QPushButton { background: %1; color: white; border: none;"
          " border-radius: 5px; padding: 3px 10px; }"
          " QPushButton:pressed { background: %2; }"
          " QPushButton:disabled { background: %3; }"_s.arg(
              css(fill), css(fill.darker(120)), css(SystemColors::withOpacity(fill, 0.45)));
    // Setting the same sheet again would polish the button anew for nothing.
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
}

QString literalText(QString text)
{
    return text.replace(u'&', u"&&"_s);
}

void setElidesByDesign(QWidget *widget)
{
    widget->setProperty(elidesByDesignProperty, true);
}

} // namespace Ui
