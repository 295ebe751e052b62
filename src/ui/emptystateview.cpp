// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/emptystateview.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/uikit.h"
#include "ui/wrappinglabel.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace {

// Shows a centred placeholder: a symbol on a round badge, a title, and optionally a subtitle and
// an action button. The constructor builds all the widgets once, and later calls only change their
// contents. Whatever affects an optional part is stored and then passed through refresh(), which
// decides what is visible. A press on the button runs the stored callback.
constexpr int badgeSize = 56;
constexpr int badgeSymbolSize = 26;
constexpr int subtitleMaxWidth = 320;

// Draws a symbol centred on a faint circle of the same colour. Both colours come from the palette
// at each paint, so nothing has to be rebuilt when the palette changes.
class Badge final : public QWidget
{
public:
    explicit Badge(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"badge"_s);
        setFixedSize(badgeSize, badgeSize);
    }

    void setSymbol(const QString &symbol)
    {
        m_symbol = symbol;
        update();
    }
    QString symbol() const { return m_symbol; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QColor secondary = SystemColors::secondary(palette());
        p.setPen(Qt::NoPen);
        p.setBrush(SystemColors::withOpacity(secondary, 0.08));
        p.drawEllipse(QRectF(rect()));
        const QPixmap glyph
            = Icons::pixmap(m_symbol, secondary, badgeSymbolSize, devicePixelRatioF());
        // Logical pixels, like the widget's size: (56 - 26) / 2 leaves 15 px on each side of the
        // symbol.
        const QPoint corner((width() - badgeSymbolSize) / 2, (height() - badgeSymbolSize) / 2);
        p.drawPixmap(corner, glyph);
    }

private:
    QString m_symbol;
};

// A push button filled with the accent colour, whatever the style would draw.
class ProminentButton final : public QPushButton
{
public:
    using QPushButton::QPushButton;

    // The text's own size plus 10 px at each side and 3 px above and below. It replaces the
    // style's measure because paintEvent() draws no style frame, and the text is not elided there,
    // so it needs this width to show whole.
    QSize sizeHint() const override
    {
        const QFontMetrics fm(font());
        return {fm.horizontalAdvance(text()) + 2 * 10, fm.height() + 2 * 3};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor fill = palette().color(QPalette::Highlight);
        // Disabled is tested before pressed, so a disabled button takes the faded fill in either
        // case.
        if (!isEnabled())
            fill = SystemColors::withOpacity(fill, 0.4);
        else if (isDown())
            fill = fill.darker(120);
        p.setPen(Qt::NoPen);
        p.setBrush(fill);
        const QRectF bounds = QRectF(rect());
        p.drawRoundedRect(bounds, 5, 5);
        if (hasFocus()) {
            p.setBrush(Qt::NoBrush);
            p.setPen(QPen(SystemColors::withOpacity(fill, 0.5), 2));
            p.drawRoundedRect(bounds.adjusted(1, 1, -1, -1), 4, 4);
        }
        p.setPen(palette().color(QPalette::HighlightedText));
        p.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, text());
    }
};

} // namespace

EmptyStateView::EmptyStateView(const QString &icon, const QString &title,
                               std::optional<QString> subtitle, std::optional<QString> ctaTitle,
                               std::function<void()> ctaAction, QWidget *parent)
    : QWidget(parent)
    , m_icon(icon)
    , m_subtitle(std::move(subtitle))
    , m_ctaTitle(std::move(ctaTitle))
    , m_ctaAction(std::move(ctaAction))
{
    setObjectName(u"emptyState"_s);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);

    auto *badge = new Badge(this);
    m_badge = badge;

    m_title = new QLabel(title, this);
    m_title->setObjectName(u"title"_s);
    m_title->setFont(AppFont::semibold13());
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);

    // Starts empty; the refresh() at the end of the constructor fills in the text and sets the
    // visibility.
    m_subtitleLabel = new WrappingLabel(QString(), this);
    m_subtitleLabel->setObjectName(u"subtitle"_s);
    m_subtitleLabel->setFont(AppFont::regular11());
    m_subtitleLabel->setTextRole(QPalette::PlaceholderText);
    m_subtitleLabel->setAlignment(Qt::AlignHCenter);
    m_subtitleLabel->setMaximumWidth(subtitleMaxWidth);

    // The button sits 4 px further down than the stack's spacing; the margin
    // goes with it when it is hidden.
    m_ctaBox = new QWidget(this);
    auto *ctaRow = new QVBoxLayout(m_ctaBox);
    ctaRow->setContentsMargins(0, 4, 0, 0);
    m_ctaButton = new ProminentButton(m_ctaBox);
    ctaRow->addWidget(m_ctaButton, 0, Qt::AlignHCenter);
    m_ctaButton->setObjectName(u"ctaButton"_s);
    // In a dialog, an auto-default button can be pressed by the Enter key, which would run the
    // action unasked.
    m_ctaButton->setAutoDefault(false);
    Ui::useButtonFont(m_ctaButton);
    connect(m_ctaButton, &QPushButton::clicked, this, [this] {
        // The member is read at the time of the press, so an action replaced through
        // setCtaAction() takes effect without a new connection. The test matters because calling
        // an empty std::function throws.
        if (m_ctaAction)
            m_ctaAction();
    });

    auto *layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    // This stretch and the equal one at the end share the spare height, which keeps the stack
    // centred vertically.
    layout->addStretch(1);
    layout->addWidget(m_badge, 0, Qt::AlignHCenter);
    // Wrapping labels get their height for the width they really receive only
    // when no alignment narrows them after the fact: the title spans the
    // stack, the width-capped subtitle is centred by stretches.
    layout->addWidget(m_title);
    auto *subtitleRow = new QHBoxLayout;
    subtitleRow->addStretch(1);
    subtitleRow->addWidget(m_subtitleLabel);
    subtitleRow->addStretch(1);
    layout->addLayout(subtitleRow);
    layout->addWidget(m_ctaBox);
    layout->addStretch(1);

    badge->setSymbol(m_icon);
    // Comes last, because it uses the subtitle label, the button and its box, which must all exist
    // by then.
    refresh();
}

QString EmptyStateView::title() const
{
    return m_title->text();
}

void EmptyStateView::setIcon(const QString &icon)
{
    m_icon = icon;
    // The constructor stores a Badge in this member, which is what makes the unchecked cast valid.
    // Putting another widget type there would break it.
    static_cast<Badge *>(m_badge)->setSymbol(icon);
}

void EmptyStateView::setTitle(const QString &title)
{
    m_title->setText(title);
}

void EmptyStateView::setSubtitle(const std::optional<QString> &subtitle)
{
    m_subtitle = subtitle;
    refresh();
}

void EmptyStateView::setCtaTitle(const std::optional<QString> &ctaTitle)
{
    m_ctaTitle = ctaTitle;
    refresh();
}

void EmptyStateView::setCtaAction(std::function<void()> action)
{
    m_ctaAction = std::move(action);
    // Whether an action is present decides if the button shows, so a change of action can reveal
    // or hide it.
    refresh();
}

// Brings the optional parts in line with the stored values. An empty subtitle string still counts
// as set and keeps its label visible; std::nullopt hides it. The button needs both a title and an
// action, so either one alone leaves the whole box hidden, and the two can be set in any order.
void EmptyStateView::refresh()
{
    m_subtitleLabel->setText(m_subtitle.value_or(QString()));
    m_subtitleLabel->setVisible(m_subtitle.has_value());
    m_ctaButton->setText(m_ctaTitle.value_or(QString()));
    m_ctaBox->setVisible(m_ctaTitle.has_value() && bool(m_ctaAction));
}
