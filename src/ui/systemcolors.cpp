// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/systemcolors.h"

#include <QApplication>
#include <QEvent>

namespace {

// The palette a widget would have without a text colour of its own.
QPalette surroundingPalette(const QWidget *widget)
{
    return widget->parentWidget() ? widget->parentWidget()->palette()
                                  : QApplication::palette(widget);
}

constexpr char followedProperty[] = "calvoraSecondaryText";
const QString followerName = QStringLiteral("calvoraSecondaryTextFollower");

void paintText(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

class SecondaryTextFollower final : public QObject
{
public:
    explicit SecondaryTextFollower(QWidget *widget)
        : QObject(widget)
    {
        setObjectName(followerName);
        widget->installEventFilter(this);
        apply(widget);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        const QEvent::Type type = event->type();
        if (!m_applying && (type == QEvent::PaletteChange || type == QEvent::ParentChange))
            apply(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void apply(QWidget *widget)
    {
        const QColor wanted = SystemColors::secondary(surroundingPalette(widget));
        if (widget->palette().color(QPalette::WindowText) == wanted
            && widget->palette().color(QPalette::Text) == wanted)
            return;
        m_applying = true;
        paintText(widget, wanted);
        m_applying = false;
    }

    bool m_applying = false;
};

} // namespace

namespace SystemColors {

bool isDark(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() < 128;
}

QColor color(SystemColor name, const QPalette &palette)
{
    const bool dark = isDark(palette);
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
    // Any other colour is the widget's own from now on.
    if (QObject *follower = widget->findChild<QObject *>(followerName, Qt::FindDirectChildrenOnly)) {
        delete follower;
        widget->setProperty(followedProperty, false);
    }
    paintText(widget, color);
}

void setSecondaryText(QWidget *widget)
{
    if (widget->property(followedProperty).toBool())
        return;
    widget->setProperty(followedProperty, true);
    new SecondaryTextFollower(widget);
}

} // namespace SystemColors
