// SPDX-License-Identifier: GPL-3.0-or-later
#include "dbviewparts.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace DbViewParts {

namespace {

// Writes a colour for a style sheet, with the channels as 0 to 255 and alpha as a fraction: opaque
// white becomes "rgba(255, 255, 255, 1)".
QString cssColor(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alphaF());
}

// Setting the same sheet again would polish the widget anew, and change its palette, for nothing.
void setSheet(QWidget *widget, const QString &sheet)
{
    if (widget->styleSheet() != sheet)
        widget->setStyleSheet(sheet);
}

} // namespace

// The label has no parent yet; the caller has to place it in a layout or give it one. The same
// goes for the other widgets built here.
QLabel *text(const QString &content, const QFont &font, const QColor &color, bool wrap)
{
    auto *label = new QLabel(content);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(wrap);
    // Without a valid colour the label keeps the text colour of its palette.
    if (color.isValid())
        SystemColors::setTextColor(label, color);
    return label;
}

QLabel *symbol(const QString &name, const QColor &color, int extent)
{
    auto *label = new QLabel;
    label->setObjectName(QStringLiteral("symbol:") + name);
    // The pixmap is drawn once, with the colour and pixel ratio read at this moment.
    label->setPixmap(Icons::pixmap(name, color.isValid() ? color : label->palette().color(QPalette::WindowText),
                                   extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
    return label;
}

// The symbol is as tall as a line of the given font, so it grows with the text. For wrapping text
// it is aligned to the top, which keeps it beside the first line instead of the middle of the
// paragraph.
QWidget *symbolText(const QString &symbolName, const QString &content, const QFont &font,
                    const QColor &color, int spacing, bool wrap)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, spacing);
    layout->addWidget(symbol(symbolName, color, QFontMetrics(font).height()),
                      0, wrap ? Qt::AlignTop : Qt::AlignVCenter);
    QLabel *label = text(content, font, color, wrap);
    label->setObjectName(QStringLiteral("symbolTextLabel"));
    layout->addWidget(label, 1);
    return box;
}

// Qt takes a single ampersand as a shortcut marker, so each one is doubled: "A & B" is stored as
// "A && B". The button's text() returns that escaped form, hence the comparison with the escaped
// title.
void setButtonTitle(QPushButton *button, const QString &title)
{
    QString escaped = title;
    escaped.replace(u'&', QStringLiteral("&&"));
    if (button->text() != escaped)
        button->setText(escaped);
}

QPushButton *button(const QString &title, ButtonStyle style, const QColor &tint, ControlSize size,
                    const QString &symbolName, const QString &objectName)
{
    auto *result = new QPushButton;
    setButtonTitle(result, title);
    // Otherwise a button inside a dialog could be pressed by the Enter key.
    result->setAutoDefault(false);
    if (!objectName.isEmpty())
        result->setObjectName(objectName);
    Ui::useButtonFont(result);
    const QString padding = size == ControlSize::mini    ? QStringLiteral("1px 6px")
                          : size == ControlSize::small   ? QStringLiteral("2px 8px")
                                                         : QStringLiteral("5px 14px");
    // Worked out again after a switch between light and dark: the tint's own variant, a fill that
    // white text stands out from, a tint as text that stands out from the button's face.
    SystemColors::followPalette(result, [result, style, tint, padding, symbolName] {
        // A style sheet can alter the button's own palette, so the colours are taken from its
        // surroundings and not from the button that is being styled here.
        const QPalette around = SystemColors::surroundingPalette(result);
        if (style == ButtonStyle::prominent) {
            const QColor accent = SystemColors::fillBehindWhiteText(
                tint.isValid() ? SystemColors::inScheme(tint, around)
                               : around.color(QPalette::Highlight));
            if (!symbolName.isEmpty())
                result->setIcon(Icons::icon(symbolName, Qt::white));
            // The pressed fill divides the accent's brightness by 1.2, so a value of 240 drops to
            // 200; the disabled fill is the same accent at 0.45 opacity.
            setSheet(result,
                     QStringLiteral("QPushButton { background: %1; color: white; border: none;"
                                    " border-radius: 5px; padding: %2; }"
                                    " QPushButton:pressed { background: %3; }"
                                    " QPushButton:disabled { background: %4; }")
                         .arg(cssColor(accent), padding, cssColor(accent.darker(120)),
                              cssColor(SystemColors::withOpacity(accent, 0.45))));
            // Leaves before the bordered sheet below would replace this one.
            return;
        }
        const QColor face = around.color(QPalette::Button);
        const QColor textColor = tint.isValid()
            ? SystemColors::readableOn(SystemColors::inScheme(tint, around), face)
            : around.color(QPalette::ButtonText);
        if (!symbolName.isEmpty())
            result->setIcon(Icons::icon(symbolName, textColor));
        const QColor border = SystemColors::withOpacity(around.color(QPalette::WindowText), 0.25);
        setSheet(result,
                 QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                                " border-radius: 5px; padding: %4; }"
                                " QPushButton:pressed { background: %5; }"
                                " QPushButton:disabled { color: %6; }")
                     .arg(cssColor(face), cssColor(textColor), cssColor(border), padding,
                          cssColor(face.darker(110)),
                          cssColor(SystemColors::withOpacity(textColor, 0.45))));
    });
    return result;
}

// The label wraps and takes all the width the spinner leaves, so a long message grows downwards.
QWidget *progressRow(const QString &content, const QColor &color, const QFont &font)
{
    auto *box = new QWidget;
    QHBoxLayout *layout = row(box, 8);
    auto *spinner = new Spinner(12);
    spinner->setColor(color);
    layout->addWidget(spinner);
    QLabel *label = text(content, font, color, true);
    label->setObjectName(QStringLiteral("progressText"));
    layout->addWidget(label, 1);
    return box;
}

QFrame *divider()
{
    auto *line = new QFrame;
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    // A plain line is drawn in the foreground role, so this sets its colour.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// Given a parent, the layout installs itself on that widget, which must not have a layout yet. The
// margins are always set, so the default of zero replaces those of the style.
QHBoxLayout *row(QWidget *parent, int spacing, const QMargins &margins)
{
    auto *layout = new QHBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

QVBoxLayout *column(QWidget *parent, int spacing, const QMargins &margins)
{
    auto *layout = new QVBoxLayout(parent);
    layout->setSpacing(spacing);
    layout->setContentsMargins(margins);
    return layout;
}

} // namespace DbViewParts

// Until setLook() is called both colour functions are empty, and the box paints neither fill nor
// outline.
DbBox::DbBox(QWidget *parent)
    : QFrame(parent)
{ }

// Returns a function instead of a colour: fill() and border() call it with the current palette at
// each paint. It holds copies of its arguments, so it can outlive this call.
DbBox::PaletteColor DbBox::role(QPalette::ColorRole role, qreal opacity)
{
    return [role, opacity](const QPalette &palette) {
        return SystemColors::withOpacity(palette.color(role), opacity);
    };
}

DbBox::PaletteColor DbBox::named(SystemColor name, qreal opacity)
{
    return [name, opacity](const QPalette &palette) {
        return SystemColors::withOpacity(SystemColors::color(name, palette), opacity);
    };
}

DbBox::PaletteColor DbBox::secondary(qreal opacity)
{
    return [opacity](const QPalette &palette) {
        return SystemColors::withOpacity(SystemColors::secondary(palette), opacity);
    };
}

void DbBox::setLook(PaletteColor fill, PaletteColor border, qreal radius, qreal borderWidth)
{
    m_fill = std::move(fill);
    m_border = std::move(border);
    m_radius = radius;
    m_borderWidth = borderWidth;
    update();
}

// QFrame's own painting is not called, so a frame shape set on the box would not show.
void DbBox::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen is centred on its path, so half of it would fall outside the widget. With a width of
    // 1, a box of 100 by 40 gets an area of 99 by 39 starting at 0.5, and the outline stays
    // inside.
    const qreal inset = m_borderWidth / 2;
    const QRectF area = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    const QColor fill = this->fill();
    const QColor border = this->border();
    painter.setPen(border.isValid() && border.alpha() > 0 ? QPen(border, m_borderWidth)
                                                          : QPen(Qt::NoPen));
    painter.setBrush(fill.isValid() ? QBrush(fill) : QBrush(Qt::NoBrush));
    painter.drawRoundedRect(area, m_radius, m_radius);
}

DbSwitch::DbSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    // Checkable, it reads out as a switch with its state and offers the toggle action.
    setCheckable(true);
    // A click while off arrives as toggled(true) with m_on still false. setOn(false) then unchecks
    // the button, whose nested toggled(false) matches m_on and returns at once, and
    // changeRequested(true) goes out a single time.
    connect(this, &QAbstractButton::toggled, this, [this](bool on) {
        if (on == m_on)
            return;
        // Goes back before the signal is sent, so that an owner calling setOn() directly from its
        // slot has the last word.
        setOn(m_on);
        Q_EMIT changeRequested(on);
    });
}

void DbSwitch::setOn(bool on)
{
    // m_on must change before setChecked(): the toggled handler then finds both equal and stays
    // quiet. In the other order it would take the owner's update for a user's request and undo it.
    m_on = on;
    if (isChecked() != on)
        setChecked(on);
}

QSize DbSwitch::sizeHint() const
{
    // The same size as the track in paintEvent(); change both together.
    return {30, 18};
}

void DbSwitch::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The track keeps its size and is centred in a larger widget: at a width of 50 it starts at
    // 10.
    const QRectF track = QRectF(0, 0, 30, 18).translated((width() - 30) / 2.0, (height() - 18) / 2.0);
    const QColor on = SystemColors::color(SystemColor::green, palette());
    const QColor off = SystemColors::withOpacity(palette().color(QPalette::WindowText), 0.2);
    painter.setPen(Qt::NoPen);
    // A disabled switch has the same pale track in both states; only the knob's position still
    // tells them apart.
    painter.setBrush(isEnabled() ? (isChecked() ? on : off) : SystemColors::withOpacity(off, 0.5));
    painter.drawRoundedRect(track, 9, 9);
    const qreal knob = 14;
    // The knob keeps a gap of 2 on each side: within the track of 30 it starts at 2 when off and
    // at 30 - 14 - 2 = 14 when on.
    const qreal x = isChecked() ? track.right() - knob - 2 : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}
