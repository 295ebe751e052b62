// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/systemcolors.h"

#include "ui/appearance.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include <cmath>
#include <optional>

namespace {

using SystemColors::surroundingPalette;

constexpr SystemColor allNames[]
    = {SystemColor::blue,   SystemColor::green, SystemColor::orange, SystemColor::red,
       SystemColor::indigo, SystemColor::teal,  SystemColor::purple, SystemColor::cyan};

QColor namedColor(SystemColor name, bool dark);

const QString followerName = QStringLiteral("calvoraTextFollower");

void paintText(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    palette.setColor(QPalette::ButtonText, color);
    widget->setPalette(palette);
}

// Keeps a widget's text in a colour of the scheme around it (the secondary one, or a named one
// made readable), now and after every change of palette: a colour fixed once stays the old
// scheme's after a switch between light and dark (dark grey on a dark window).
class TextFollower final : public QObject
{
public:
    using Colour = std::function<QColor(const QPalette &)>;

    // `plainText`: the scheme's text colour, not its secondary one (both carry no name).
    TextFollower(QWidget *widget, std::optional<SystemColor> name, Colour colour,
                 bool plainText = false)
        : QObject(widget)
        , m_name(name)
        , m_plainText(plainText)
        , m_colour(std::move(colour))
    {
        setObjectName(followerName);
        widget->installEventFilter(this);
        apply(widget);
    }

    std::optional<SystemColor> name() const { return m_name; }
    bool isSecondary() const { return !m_name && !m_plainText; }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (!m_applying && (type == QEvent::PaletteChange || type == QEvent::ParentChange)) {
            auto *widget = static_cast<QWidget *>(watched);
            apply(widget);
            // The change reaches the widgets one by one, the parent perhaps after this one, and a
            // style sheet polished again gives back the palette it was polished with: once all
            // of that is done, the colour is worked out again.
            if (!m_pending) {
                m_pending = true;
                QTimer::singleShot(0, this, [this, widget] {
                    m_pending = false;
                    apply(widget);
                });
            }
        }
        return false;
    }

private:
    void apply(QWidget *widget)
    {
        const QColor wanted = m_colour(surroundingPalette(widget));
        if (widget->palette().color(QPalette::WindowText) == wanted
            && widget->palette().color(QPalette::Text) == wanted
            && widget->palette().color(QPalette::ButtonText) == wanted)
            return;
        m_applying = true;
        paintText(widget, wanted);
        m_applying = false;
    }

    std::optional<SystemColor> m_name;
    bool m_plainText;
    Colour m_colour;
    bool m_applying = false;
    bool m_pending = false;
};

TextFollower *followerOf(QWidget *widget)
{
    return dynamic_cast<TextFollower *>(
        widget->findChild<QObject *>(followerName, Qt::FindDirectChildrenOnly));
}

// Named colours as text: readable on the window by a margin, so that they stay readable on the
// light tint of their own colour that badges are drawn on.
constexpr qreal namedTextContrast = 6.0;

QColor namedText(SystemColor name, const QPalette &palette)
{
    return SystemColors::readableOn(SystemColors::color(name, palette),
                                    palette.color(QPalette::Window), namedTextContrast);
}

double luminance(const QColor &color)
{
    const auto channel = [](double value) {
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF())
        + 0.0722 * channel(color.blueF());
}

QColor mixed(const QColor &a, const QColor &b, qreal share)
{
    return QColor::fromRgbF(float(a.redF() * (1 - share) + b.redF() * share),
                            float(a.greenF() * (1 - share) + b.greenF() * share),
                            float(a.blueF() * (1 - share) + b.blueF() * share));
}

class PaletteFollower final : public QObject
{
public:
    PaletteFollower(QWidget *widget, std::function<void()> apply)
        : QObject(widget)
        , m_apply(std::move(apply))
    {
        widget->installEventFilter(this);
        m_apply();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if ((type == QEvent::PaletteChange || type == QEvent::ApplicationPaletteChange)
            && !m_pending) {
            // The change reaches the widgets one by one; what `apply` reads is settled after.
            m_pending = true;
            QTimer::singleShot(0, this, [this] {
                m_apply();
                m_pending = false;
            });
        }
        return false;
    }

private:
    std::function<void()> m_apply;
    bool m_pending = false;
};

} // namespace

namespace SystemColors {

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor color(SystemColor name, const QPalette &palette)
{
    return namedColor(name, isDark(palette));
}

QColor inScheme(const QColor &color, const QPalette &palette)
{
    for (SystemColor name : allNames) {
        if (color == namedColor(name, false) || color == namedColor(name, true))
            return namedColor(name, isDark(palette));
    }
    // The text colours of the forced schemes, the secondary one among them.
    for (ColorScheme scheme : {ColorScheme::light, ColorScheme::dark}) {
        const QPalette forced = Appearance::palette(scheme);
        if (color == secondary(forced))
            return secondary(palette);
        if (color == forced.color(QPalette::WindowText))
            return palette.color(QPalette::WindowText);
    }
    return color;
}

} // namespace SystemColors

namespace {

QColor namedColor(SystemColor name, bool dark)
{
    switch (name) {
    case SystemColor::blue:
        return dark ? QColor(10, 132, 255) : QColor(0, 122, 255);
    case SystemColor::green:
        return dark ? QColor(48, 209, 88) : QColor(52, 199, 89);
    case SystemColor::orange:
        return dark ? QColor(255, 159, 10) : QColor(255, 149, 0);
    case SystemColor::red:
        return dark ? QColor(255, 69, 58) : QColor(255, 59, 48);
    case SystemColor::indigo:
        return dark ? QColor(94, 92, 230) : QColor(88, 86, 214);
    case SystemColor::teal:
        return dark ? QColor(64, 200, 224) : QColor(48, 176, 199);
    case SystemColor::purple:
        return dark ? QColor(191, 90, 242) : QColor(175, 82, 222);
    case SystemColor::cyan:
        return dark ? QColor(100, 210, 255) : QColor(50, 173, 230);
    }
    return {};
}

} // namespace

namespace SystemColors {

QColor secondary(const QPalette &palette)
{
    const QColor placeholder = palette.color(QPalette::PlaceholderText);
    // Some platform themes leave the role equal to the text colour, which would
    // erase the difference between primary and secondary text.
    if (placeholder.isValid() && placeholder != palette.color(QPalette::WindowText))
        return placeholder;
    QColor c = palette.color(QPalette::WindowText);
    c.setAlphaF(0.55f);
    return c;
}

QColor withOpacity(QColor color, qreal opacity)
{
    color.setAlphaF(float(color.alphaF() * opacity));
    return color;
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // The scheme's secondary colour asked for by its value is the secondary role all the same: it
    // follows a switch between the light and dark schemes, as setSecondaryText() does.
    if (color == secondary(surroundingPalette(widget)) || color == secondary(widget->palette())) {
        setSecondaryText(widget);
        return;
    }
    // So does a named colour of the scheme, made readable as text.
    for (const QPalette &palette : {surroundingPalette(widget), widget->palette()}) {
        for (SystemColor name : allNames) {
            if (color != SystemColors::color(name, palette))
                continue;
            if (TextFollower *follower = followerOf(widget); follower && follower->name() == name)
                return;
            delete followerOf(widget);
            new TextFollower(widget, name,
                             [name](const QPalette &around) { return namedText(name, around); });
            return;
        }
    }
    // The text colour of the scheme is that role: it follows the scheme too.
    if (color == surroundingPalette(widget).color(QPalette::WindowText)) {
        delete followerOf(widget);
        new TextFollower(
            widget, std::nullopt,
            [](const QPalette &around) { return around.color(QPalette::WindowText); }, true);
        return;
    }
    // Any other colour is the widget's own from now on.
    delete followerOf(widget);
    paintText(widget, color);
}

void setSecondaryText(QWidget *widget)
{
    if (TextFollower *follower = followerOf(widget); follower && follower->isSecondary())
        return;
    delete followerOf(widget);
    new TextFollower(widget, std::nullopt, &secondary);
}

QPalette surroundingPalette(const QWidget *widget)
{
    return widget->parentWidget() ? widget->parentWidget()->palette()
                                  : QApplication::palette(widget);
}

void followPalette(QWidget *widget, std::function<void()> apply)
{
    new PaletteFollower(widget, std::move(apply));
}

QColor fillBehindWhiteText(const QColor &fill)
{
    QColor shown = fill;
    for (int step = 0; step < 20 && contrast(Qt::white, shown) < 4.6; ++step)
        shown = shown.darker(106);
    return shown;
}

double contrast(const QColor &a, const QColor &b)
{
    const double first = luminance(a);
    const double second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

QColor composited(const QColor &top, const QColor &bottom)
{
    return mixed(bottom, top, top.alphaF());
}

QColor readableOn(const QColor &text, const QColor &background, qreal ratio)
{
    // Drawn over the background first, then moved towards black on a light background or
    // towards white on a dark one until it stands out enough.
    QColor shown = mixed(background, text, text.alphaF());
    const QColor towards = luminance(background) > 0.18 ? QColor(Qt::black) : QColor(Qt::white);
    for (int step = 0; step < 20 && contrast(shown, background) < ratio; ++step)
        shown = mixed(shown, towards, 0.1);
    return shown;
}

} // namespace SystemColors
