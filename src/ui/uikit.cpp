// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/uikit.h"

#include "ui/appfont.h"
#include "ui/flowlayout.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSet>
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

// The tint a prominent button was given, so that its colours can be worked out anew.
constexpr char prominentTintProperty[] = "calvoraProminentTint";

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
        const int extent = AppFont::pixelSize(AppFont::semibold12());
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

CardRow cardRow(QWidget *text)
{
    CardRow row;
    row.widget = new QWidget;
    row.widget->setObjectName(u"cardRow"_s);
    auto *flow = new FlowLayout(row.widget, Spacing::related, 6);
    flow->addWidget(text);
    auto *controls = new QWidget;
    controls->setObjectName(u"cardRowControls"_s);
    row.controls = new QHBoxLayout(controls);
    row.controls->setContentsMargins(0, 0, 0, 0);
    row.controls->setSpacing(Spacing::related);
    flow->addWidget(controls, Qt::AlignRight);
    return row;
}

CardRow cardRow(const QString &title, const QString &caption)
{
    auto *texts = new QWidget;
    auto *column = new QVBoxLayout(texts);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    auto *titleLabel = new WrappingLabel(title);
    titleLabel->setObjectName(u"groupTitle"_s);
    titleLabel->setFont(AppFont::semibold12());
    column->addWidget(titleLabel);
    WrappingLabel *captionLabel = nullptr;
    if (!caption.isEmpty()) {
        captionLabel = new WrappingLabel(caption);
        captionLabel->setObjectName(u"caption"_s);
        captionLabel->setFont(AppFont::regular10());
        SystemColors::setSecondaryText(captionLabel);
        column->addWidget(captionLabel);
    }
    CardRow row = cardRow(texts);
    row.title = titleLabel;
    row.caption = captionLabel;
    return row;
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
    // Worked out from the palette around the button: its own holds what the sheet made of it.
    const QPalette around = SystemColors::surroundingPalette(button);
    // White text must stand out from the fill: a light tint is darkened as far as needed.
    const QColor fill = SystemColors::fillBehindWhiteText(
        tint.isValid() ? tint : SystemColors::color(SystemColor::blue, around));
    // The style's focus ring goes with its frame: the focus is shown as a ring at the fill's
    // edge, which the padding gives room for so that the button keeps its size. The ring lies on
    // the window, so it takes the window's text colour: white there would barely show on a light
    // window.
    const QColor ring = SystemColors::readableOn(around.color(QPalette::WindowText),
                                                 around.color(QPalette::Window), 3.0);
    const QString sheet
        = u"QPushButton { background: %1; color: white; border: none;"
          " border-radius: 5px; padding: 3px 10px; }"
          " QPushButton:focus { border: 2px solid %4; padding: 1px 8px; }"
          " QPushButton:pressed { background: %2; }"
          " QPushButton:disabled { background: %3; }"_s.arg(
              css(fill), css(fill.darker(120)), css(SystemColors::withOpacity(fill, 0.45)),
              css(ring));
    // Setting the same sheet again would polish the button anew for nothing.
    if (button->styleSheet() != sheet)
        button->setStyleSheet(sheet);
    // The colours follow a switch between light and dark with the tint last given.
    const bool following = button->property(prominentTintProperty).isValid();
    button->setProperty(prominentTintProperty, tint);
    if (!following) {
        SystemColors::followPalette(button, [button] {
            setProminentTint(button, button->property(prominentTintProperty).value<QColor>());
        });
    }
}

QString literalText(QString text)
{
    return text.replace(u'&', u"&&"_s);
}

void setElidesByDesign(QWidget *widget)
{
    widget->setProperty(elidesByDesignProperty, true);
}

namespace {

bool isTabStop(const QWidget *widget)
{
    return !widget->focusProxy() && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus;
}

void addStops(QWidget *widget, QList<QWidget *> &stops);

void addStops(QLayout *layout, QList<QWidget *> &stops, QSet<const QWidget *> &placed)
{
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            placed.insert(widget);
            addStops(widget, stops);
        } else if (QLayout *inner = item->layout()) {
            addStops(inner, stops, placed);
        }
    }
}

// The widget, then what its layout places in the layout's order, then the children it places
// itself (a scroll area's page, a stack's pages).
void addStops(QWidget *widget, QList<QWidget *> &stops)
{
    if (isTabStop(widget))
        stops.append(widget);
    QSet<const QWidget *> placed;
    if (QLayout *layout = widget->layout())
        addStops(layout, stops, placed);
    for (QWidget *child : widget->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
        if (!placed.contains(child) && !child->isWindow())
            addStops(child, stops);
    }
}

} // namespace

void orderTabByLayout(QWidget *part)
{
    QList<QWidget *> stops;
    addStops(part, stops);
    if (stops.isEmpty())
        return;
    // The part's stops follow the last widget Tab may stop at before the first widget of the
    // part in the window's chain.
    QWidget *window = part->window();
    QWidget *previous = nullptr;
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if (widget == part || part->isAncestorOf(widget))
            break;
        if (!widget->focusProxy() && widget->focusPolicy() != Qt::NoFocus)
            previous = widget;
    }
    for (QWidget *stop : std::as_const(stops)) {
        if (previous)
            QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

} // namespace Ui
