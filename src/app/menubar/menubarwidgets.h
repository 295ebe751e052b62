// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "app/menubar/menubarstyle.h"
#include "ui/icons.h"
#include "ui/spinner.h"
#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QEvent>
#include <QHBoxLayout>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

#include <cmath>
#include <optional>

// The small drawn pieces of the tray panel: its rules, plates, mark, buttons and badge.
namespace MenuBarWidgets {

using MenuBarStyle::Tint;

// A thin rule in the separator colour.
class Divider final : public QWidget
{
public:
    Divider(qreal opacity, QWidget *parent)
        : QWidget(parent)
        , m_opacity(opacity)
    {
        // One pixel high at any width: the horizontal policy lets a layout stretch the rule, the
        // vertical one keeps it from growing.
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The colour is looked up on each paint, so a switch between light and dark needs no call
        // from outside.
        p.fillRect(rect(), SystemColors::withOpacity(palette().color(QPalette::Mid), m_opacity));
    }

private:
    qreal m_opacity;
};

// A plain container that fills itself, optionally rounded and outlined.
class Backdrop final : public QWidget
{
public:
    // Roles and tints are kept unresolved and turned into colours while painting, so a plate
    // follows palette changes by itself.
    struct Look
    {
        QPalette::ColorRole fillRole = QPalette::Base;
        qreal fillOpacity = 0;
        qreal radius = 0;
        qreal strokeOpacity = 0; // of the separator colour; 0 draws none
        std::optional<Tint> tint; // fills with the tint instead of the role, when set
    };

    Backdrop(Look look, QWidget *parent)
        : QWidget(parent)
        , m_look(look)
    { }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        // A set tint wins over `fillRole`; `fillOpacity` applies to whichever is chosen.
        const QColor base = m_look.tint ? MenuBarStyle::tint(*m_look.tint, palette())
                                        : palette().color(m_look.fillRole);
        const QColor fill = SystemColors::withOpacity(base, m_look.fillOpacity);
        p.setBrush(fill);
        if (m_look.strokeOpacity > 0)
            p.setPen(QPen(
                SystemColors::withOpacity(palette().color(QPalette::Mid), m_look.strokeOpacity),
                1));
        else
            p.setPen(Qt::NoPen);
        // A pen one unit wide straddles its path, so the path is pulled in by half a unit to keep
        // the whole outline inside the widget. At 100 by 40 the path runs from 0.5 to 99.5 and the
        // stroke covers 0 to 100.
        const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_look.radius > 0)
            p.drawRoundedRect(r, m_look.radius, m_look.radius);
        else
            p.drawRect(QRectF(rect()));
    }

private:
    Look m_look;
};

// The product's mark: the mountain on a blue gradient tile.
class ProductMark final : public QWidget
{
public:
    explicit ProductMark(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(34, 34);
        // The shadow is painted beyond the fixed 34 by 34 square, into the parent's area, so it
        // needs some free room around the mark. The widget takes ownership of the effect.
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(8);
        shadow->setOffset(0, 2);
        shadow->setColor(SystemColors::withOpacity(QColor(0, 122, 255), 0.25));
        setGraphicsEffect(shadow);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, QColor::fromRgbF(0.12f, 0.45f, 0.95f));
        gradient.setColorAt(1, QColor::fromRgbF(0.05f, 0.65f, 0.92f));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
        const int extent = 18;
        // The device pixel ratio is passed so that the glyph suits high-density screens. Its
        // extent is in logical units: (34 - 18) / 2 puts it 8 in from the left and top.
        const QPixmap glyph = Icons::pixmap(QStringLiteral("mountain.2.fill"), Qt::white, extent,
                                            devicePixelRatioF());
        p.drawPixmap((width() - extent) / 2, (height() - extent) / 2, glyph);
    }
};


// A bezel-less button whose label is a row of an optional spinner, an optional symbol and a
// text, drawn on a rounded, optionally outlined plate. The whole plate takes the click.
class PanelButton final : public QAbstractButton
{
public:
    // Unlike the backdrop's look, this one holds finished colours. Nothing here recomputes them,
    // so whoever sets them must call `setLook` again when the palette changes.
    struct Look
    {
        QColor text;
        // For a plate without a fill use a transparent colour, not a default-constructed one: an
        // invalid QColor still reports full alpha, so painting would treat it as a real fill.
        QColor fill;
        QColor stroke; // invalid draws none
        qreal radius = 6;
    };

    PanelButton(int spacing, QMargins padding, const QFont &textFont, QWidget *parent)
        : QAbstractButton(parent)
        , m_textFont(textFont)
    {
        setCursor(Qt::PointingHandCursor);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(padding);
        row->setSpacing(spacing);
        m_spinner = new Spinner(12, this);
        m_spinner->setObjectName(QStringLiteral("spinner"));
        m_spinner->hide();
        m_symbol = new QLabel(this);
        m_symbol->setObjectName(QStringLiteral("symbol"));
        m_label = new QLabel(this);
        m_label->setObjectName(QStringLiteral("label"));
        m_label->setFont(textFont);
        row->addWidget(m_spinner, 0, Qt::AlignVCenter);
        row->addWidget(m_symbol, 0, Qt::AlignVCenter);
        row->addWidget(m_label, 0, Qt::AlignVCenter);
        // Without this the labels and the spinner would be the targets of clicks that land on
        // them. It has to run after the children exist; one added later needs the attribute set
        // separately.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // Sets the content; an empty symbol shows none.
    void setContent(const QString &symbol, const QFont &symbolFont, const QString &text,
                    bool spinning)
    {
        // Name and font are kept because `applyLook` has to render the symbol again whenever the
        // colour changes, long after this call.
        m_symbolName = symbol;
        m_symbolFont = symbolFont;
        // The base class's text is never painted, since `paintEvent` draws only the plate; it
        // gives the button its `text()` and accessible name. The label below shows the words.
        setText(text);
        m_label->setText(text);
        m_spinner->setVisible(spinning);
        // A hidden child drops out of the row together with its spacing, so a button with text
        // alone has no gap in front of it.
        m_symbol->setVisible(!symbol.isEmpty());
        applyLook();
        // The size hint comes from the row, which has just changed, so the surrounding layout is
        // told to ask again.
        updateGeometry();
    }
    void setLook(const Look &look)
    {
        // May come before or after `setContent`: each stores its part and then applies both.
        m_look = look;
        applyLook();
    }
    const Look &look() const { return m_look; }

    QSize sizeHint() const override { return layout()->sizeHint(); }
    QSize minimumSizeHint() const override { return layout()->minimumSize(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = m_look.fill;
        // While pressed, the plate shows its own fill at 0.6 opacity. A fully transparent fill
        // would give no feedback, so the text colour stands in for it.
        if (isDown())
            fill = SystemColors::withOpacity(fill.alphaF() > 0 ? fill : m_look.text, 0.6);
        p.setBrush(fill);
        p.setPen(m_look.stroke.isValid() ? QPen(m_look.stroke, 1) : QPen(Qt::NoPen));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_look.radius,
                          m_look.radius);
    }
    void changeEvent(QEvent *event) override
    {
        QAbstractButton::changeEvent(event);
        // Enabling and disabling change the dimming done in `applyLook`, and the children's
        // colours are set explicitly, so they must be set anew.
        if (event->type() == QEvent::EnabledChange)
            applyLook();
    }

private:
    void applyLook()
    {
        // Text, spinner and symbol share this one colour and dim together when disabled; the plate
        // keeps its fill and stroke.
        const QColor text
            = isEnabled() ? m_look.text : SystemColors::withOpacity(m_look.text, 0.45);
        MenuBarStyle::setTextColor(m_label, text);
        m_spinner->setColor(text);
        // The name is empty until `setContent` gives one, and `setLook` may run earlier. The
        // symbol label is then hidden, so there is nothing to render.
        if (!m_symbolName.isEmpty())
            MenuBarStyle::setSymbol(m_symbol, m_symbolName, text, m_symbolFont);
        update();
    }

    QFont m_textFont;
    QFont m_symbolFont;
    QString m_symbolName;
    Look m_look;
    Spinner *m_spinner = nullptr;
    QLabel *m_symbol = nullptr;
    QLabel *m_label = nullptr;
};

// The restart button: a framed arrow that turns while a restart runs.
class RestartButton final : public QAbstractButton
{
public:
    explicit RestartButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(28, 28);
        setCursor(Qt::PointingHandCursor);
        // One animation serves both the endless turn and the return to rest; each step stores the
        // angle and repaints.
        m_turn = new QVariantAnimation(this);
        connect(m_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
            m_angle = value.toReal();
            update();
        });
    }

    bool isSpinning() const { return m_spinning; }
    void setSpinning(bool spinning)
    {
        // A repeated call must not restart the animation, or the arrow would jump back to 0 in
        // mid-turn.
        if (spinning == m_spinning)
            return;
        m_spinning = spinning;
        m_turn->stop();
        if (spinning) {
            m_turn->setStartValue(0.0);
            m_turn->setEndValue(360.0);
            m_turn->setDuration(800);
            // Repeats until `setSpinning(false)`. As 360 and 0 degrees look the same and the speed
            // is constant, the seam between turns does not show.
            m_turn->setLoopCount(-1);
            m_turn->setEasingCurve(QEasingCurve::Linear);
        } else {
            // Back to rest by the shorter way.
            m_turn->setStartValue(m_angle);
            // From 270 the arrow runs on to 360, from 90 it goes back to 0. Either end looks
            // upright, so the angle may stay at 360 until the next spin starts from 0.
            m_turn->setEndValue(m_angle > 180 ? 360.0 : 0.0);
            m_turn->setDuration(250);
            // Loop count and easing must be set in both branches, because the animation keeps the
            // values of its last use.
            m_turn->setLoopCount(1);
            m_turn->setEasingCurve(QEasingCurve::InOutQuad);
        }
        m_turn->start();
        // Flag and property change at once, while the arrow still needs 250 ms to settle.
        setProperty("spinning", spinning);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QPalette pal = palette();
        p.setBrush(SystemColors::withOpacity(pal.color(QPalette::Base), isDown() ? 1.0 : 0.85));
        p.setPen(QPen(SystemColors::withOpacity(pal.color(QPalette::Mid), 0.3), 1));
        p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        QColor color = SystemColors::secondary(pal);
        if (!isEnabled())
            color = SystemColors::withOpacity(color, 0.45);
        const int extent = 14;
        const QPixmap glyph
            = Icons::pixmap(QStringLiteral("arrow.clockwise"), color, extent, devicePixelRatioF());
        // The frame is already drawn, so only the glyph turns. Moving the origin to the centre
        // before rotating, and then drawing from minus half the extent, makes it spin in place.
        p.translate(width() / 2.0, height() / 2.0);
        p.rotate(m_angle);
        p.drawPixmap(QPointF(-extent / 2.0, -extent / 2.0), glyph);
    }

private:
    QVariantAnimation *m_turn = nullptr;
    bool m_spinning = false;
    qreal m_angle = 0;
};

// The state capsule beside the product name: a dot and "Running", "Stopped" or what is amiss.
class StateBadge final : public QWidget
{
public:
    explicit StateBadge(QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        // The left margin leaves room for the painted dot: 6 of inset, 6 of diameter and 4 of gap.
        // It must change together with the ellipse in `paintEvent`.
        row->setContentsMargins(6 + 6 + 4, 2, 6, 2);
        row->setSpacing(0);
        m_text = new QLabel(this);
        m_text->setObjectName(QStringLiteral("stateBadgeText"));
        m_text->setFont(MenuBarStyle::font(10, QFont::DemiBold));
        row->addWidget(m_text);
    }
    QLabel *textLabel() const { return m_text; }
    // `active`: some of the stack runs; `degraded`: not as a started stack should (nginx down,
    // a start with warnings, what an earlier run left running without the rest).
    void setState(const QString &text, bool active, bool degraded)
    {
        m_running = active;
        // Colours are resolved here and stored, not looked up while painting, so the state must be
        // set again after a palette change.
        const QPalette pal = palette();
        // `degraded` shows only together with `active`; an inactive badge is grey either way.
        const QColor tone = MenuBarStyle::tint(degraded ? Tint::orange : Tint::green, pal);
        const QColor secondary = SystemColors::secondary(pal);
        m_text->setText(text);
        MenuBarStyle::setTextColor(m_text, active ? tone : secondary);
        m_dot = active ? tone : SystemColors::withOpacity(secondary, 0.6);
        m_fill = active ? SystemColors::withOpacity(tone, 0.12)
                        : SystemColors::withOpacity(pal.color(QPalette::Text), 0.06);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_fill);
        const QRectF r = QRectF(rect());
        // Half the height as radius turns the rectangle into a capsule at any font size.
        p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        p.setBrush(m_dot);
        p.drawEllipse(QRectF(6, (height() - 6) / 2.0, 6, 6));
    }

private:
    QLabel *m_text = nullptr;
    bool m_running = false;
    QColor m_dot;
    QColor m_fill;
};

// The parent owns the label; the caller still has to place it in a layout.
inline QLabel *sectionHeader(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    QFont font = MenuBarStyle::font(10, QFont::Bold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    label->setFont(font);
    label->setContentsMargins(2, 0, 2, 0);
    return label;
}

inline PanelButton *panelButton(QWidget *parent) // the look is set by the caller
{
    return new PanelButton(5, QMargins(10, 6, 10, 6), MenuBarStyle::font(11, QFont::DemiBold),
                           parent);
}

// The digits are not grouped by locale: 3306 gives "Port 3306". The number is not range-checked.
inline QString portText(qint64 port)
{
    return QStringLiteral("Port ") + QString::number(port);
}

} // namespace MenuBarWidgets
