// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The drawn pieces of the onboarding sheet: its mark, feedback lines, status and progress cards,
// and the small styling helpers they share with the sheet.

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace OnboardingWidgets {

using namespace Qt::StringLiterals;

// Builds and recolours small widgets that hold no startup state of their own: the caller pushes
// symbol, colour, text or progress through set(), and the getters read back what is shown. Colours
// arrive in two ways. Backgrounds are computed in paintEvent(), so those taken from the palette
// follow a theme change at the next repaint, while symbols, label palettes and the bar's style
// sheet keep the colours of the last set(). After a palette change the caller therefore has to
// call set() again with the current values.
inline constexpr int sidePadding = 24;
inline constexpr int sectionGap = 12;
inline constexpr int paneSpacing = 12;
inline constexpr qreal cardRadius = 8;

// Qt style sheets take no QColor, so the colour is written out with all four channels as integers
// from 0 to 255: opaque pure blue becomes "rgba(0, 0, 255, 255)".
inline QString rgba(const QColor &color)
{
    return u"rgba(%1, %2, %3, %4)"_s.arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

// The colour and the screen's scale are baked into the pixmap, so a change of either needs another
// call. The fixed size is in logical pixels and keeps the label square in its row.
inline void setSymbol(QLabel *label, const QString &symbol, const QColor &color, int extent)
{
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
}

inline void setTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette pal = widget->palette();
    // setPalette() sends the widget a palette change event and repaints it. Returning early when
    // the colour is already set lets callers run this on every refresh without that work.
    if (pal.color(role) == color)
        return;
    pal.setColor(role, color);
    widget->setPalette(pal);
}

// Button titles are shown as written: an ampersand is no mnemonic marker here.
inline void setButtonTitle(QPushButton *button, const QString &title)
{
    // The button holds the converted title, so the comparison has to use that form too; comparing
    // the raw title could set the text again on every refresh.
    const QString shown = Ui::literalText(title);
    if (button->text() != shown)
        button->setText(shown);
}

// One frame of the small busy indicator: an open ring turned by `angle` degrees.
inline QPixmap spinnerPixmap(int angle, const QColor &color, int extent, qreal dpr)
{
    // The pixmap is allocated in device pixels, then given its ratio so that the painting below
    // works in logical units. It starts with undefined content, hence the transparent fill.
    QPixmap pixmap(QSize(extent, extent) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal width = qMax(1.5, extent / 7.0);
    p.setPen(QPen(color, width, Qt::SolidLine, Qt::RoundCap));
    // The pen straddles the ring's outline, so the ring is inset by a full pen width to keep the
    // stroke and its round caps inside. With extent 14 the pen is 2 wide and the ring 10 across.
    const QRectF ring = QRectF(0, 0, extent, extent).adjusted(width, width, -width, -width);
    // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three o'clock. The
    // negated start makes a growing angle turn clockwise, and the 270 degree span leaves a quarter
    // open.
    p.drawArc(ring, -angle * 16, 270 * 16);
    return pixmap;
}

inline QFrame *divider(QWidget *parent)
{
    auto *line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Plain);
    line->setFixedHeight(1);
    // A plain frame line is drawn in the widget's foreground role, so this picks the divider's
    // colour and lets it follow the palette.
    line->setForegroundRole(QPalette::Mid);
    return line;
}

// The app's mark: a rounded square in a blue to purple gradient with the mountains on it.
class MarkTile final : public QWidget
{
public:
    explicit MarkTile(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(40, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
        gradient.setColorAt(0, SystemColors::color(SystemColor::blue, palette()));
        gradient.setColorAt(
            1, SystemColors::isDark(palette()) ? QColor(191, 90, 242) : QColor(175, 82, 222));
        p.setPen(Qt::NoPen);
        p.setBrush(gradient);
        p.drawRoundedRect(QRectF(rect()), 10, 10);
        QFont font;
        font.setPointSizeF(20);
        const int extent = AppFont::pixelSize(font);
        const QPixmap glyph
            = Icons::pixmap(u"mountain.2.fill"_s, Qt::white, extent, devicePixelRatioF());
        // Centres the glyph with integer division: an extent of 26 in the 40 pixel tile puts it at
        // 7, 7.
        p.drawPixmap(QPoint((width() - extent) / 2, (height() - extent) / 2), glyph);
    }
};


// A symbol and a wrapping line of text in one colour, under a step's button.
class FeedbackLine final : public QWidget
{
public:
    explicit FeedbackLine(QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(6);
        m_symbol = new QLabel(this);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        m_text = new WrappingLabel(QString(), this);
        m_text->setFont(AppFont::regular11());
        row->addWidget(m_text, 1);
    }

    // Symbol and text must get the same colour here, since one is a pixmap and the other uses its
    // palette. Visibility is left to the caller, even for an empty text.
    void set(const QString &symbol, const QColor &color, const QString &text)
    {
        setSymbol(m_symbol, symbol, color, AppFont::pixelSize(AppFont::regular11()) + 1);
        setTextColor(m_text, QPalette::WindowText, color);
        m_text->setText(text);
    }
    QString text() const { return m_text->text(); }

private:
    QLabel *m_symbol;
    WrappingLabel *m_text;
};

// A tinted rounded card with a symbol, a title and a wrapping detail.
class StatusCard final : public QWidget
{
public:
    explicit StatusCard(QWidget *parent)
        : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(10);
        m_symbol = new QLabel(this);
        row->addWidget(m_symbol, 0, Qt::AlignTop);
        auto *texts = new QVBoxLayout;
        texts->setContentsMargins(0, 0, 0, 0);
        texts->setSpacing(4);
        // A long headline wraps: on one line it would make the step wider than the sheet.
        m_title = new WrappingLabel(QString(), this);
        m_title->setFont(AppFont::semibold12());
        m_detail = new WrappingLabel(QString(), this);
        m_detail->setFont(AppFont::regular11());
        texts->addWidget(m_title);
        texts->addWidget(m_detail);
        // The stretch gives the texts all the width beside the symbol, which they need to wrap;
        // the nested layout belongs to the row from here on.
        row->addLayout(texts, 1);
    }

    void set(const QString &symbol, const QColor &color, const QString &title,
             const QString &detail)
    {
        m_color = color;
        setSymbol(m_symbol, symbol, color, AppFont::pixelSize(AppFont::semibold12()));
        m_title->setText(title);
        m_detail->setText(detail);
        setTextColor(m_detail, QPalette::WindowText, SystemColors::secondary(palette()));
        // The tint is painted by the card itself, so a new colour needs an explicit repaint even
        // when neither text changes.
        update();
    }
    QString title() const { return m_title->text(); }
    QString detail() const { return m_detail->text(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColors::withOpacity(m_color, 0.08));
        p.drawRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    }

private:
    // Kept for paintEvent(); invalid until the first set().
    QColor m_color;
    QLabel *m_symbol;
    WrappingLabel *m_title;
    WrappingLabel *m_detail;
};

// The start's status line, its percentage and its bar, on a blue rounded card.
class ProgressCard final : public QWidget
{
public:
    explicit ProgressCard(QWidget *parent)
        : QWidget(parent)
    {
        auto *stack = new QVBoxLayout(this);
        stack->setContentsMargins(14, 14, 14, 14);
        stack->setSpacing(8);
        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        m_status = new WrappingLabel(QString(), this);
        m_status->setFont(AppFont::semibold12());
        row->addWidget(m_status, 1);
        m_percent = new QLabel(this);
        m_percent->setFont(AppFont::monoSemibold11());
        row->addWidget(m_percent, 0, Qt::AlignTop);
        stack->addLayout(row);
        m_bar = new QProgressBar(this);
        // A thousand steps let the bar move in tenths of a percent, finer than the whole number
        // shown beside it.
        m_bar->setRange(0, 1000);
        m_bar->setTextVisible(false);
        m_bar->setFixedHeight(6);
        stack->addWidget(m_bar);
        m_note
            = new QLabel(u"You can leave this window open while Calvora finishes startup."_s, this);
        m_note->setFont(AppFont::regular10());
        stack->addWidget(m_note);
    }

    // Text, percentage and bar are all derived from one status and progress pair, so they can't
    // drift apart. An empty status shows the checking text instead of a blank line.
    void set(const QString &status, double progress)
    {
        m_status->setText(status.isEmpty() ? OnboardingStartup::checkingText() : status);
        m_percent->setText(QString::number(OnboardingStartup::progressPercent(progress)) + u'%');
        m_fraction = OnboardingStartup::progressBarValue(progress);
        // Only the bar's value is clamped; fraction() returns the number before clamping. The
        // conversion truncates, so 0.4567 gives 456 of 1000.
        m_bar->setValue(int(qBound(0.0, m_fraction, 1.0) * 1000));
        const QColor blue = SystemColors::color(SystemColor::blue, palette());
        setTextColor(m_percent, QPalette::WindowText, blue);
        setTextColor(m_note, QPalette::WindowText, SystemColors::secondary(palette()));
        // The 3 pixel radius is half the bar's fixed height of 6, which rounds its ends fully;
        // change the two together.
        m_bar->setStyleSheet(u"QProgressBar { border: none; border-radius: 3px; background: %1; }"
                             " QProgressBar::chunk { border-radius: 3px; background: %2; }"_s.arg(
                                 rgba(SystemColors::withOpacity(blue, 0.18)), rgba(blue)));
    }
    QString status() const { return m_status->text(); }
    QString percent() const { return m_percent->text(); }
    double fraction() const { return m_fraction; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(
            SystemColors::withOpacity(SystemColors::color(SystemColor::blue, palette()), 0.08));
        p.drawRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    }

private:
    WrappingLabel *m_status;
    QLabel *m_percent;
    QProgressBar *m_bar;
    QLabel *m_note;
    // What fraction() reports before the first set().
    double m_fraction = 0.05;
};

} // namespace OnboardingWidgets
