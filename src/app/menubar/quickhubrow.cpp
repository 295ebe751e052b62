// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/menubar/quickhubrow.h"

#include "app/menubar/menubarstyle.h"
#include "app/menubar/symbolplate.h"
#include "ui/elidedlabel.h"
#include "ui/systemcolors.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVariantAnimation>

namespace {

// Builds and paints one clickable row. The constructor lays out the child widgets once, and the
// setters then change those children in place, so the row is never rebuilt. What depends on the
// palette or the icon colour goes through applyColors, which the constructor calls last because it
// writes to children that must already exist. The row's own paintEvent draws nothing but the hover
// or press wash, and the children paint themselves on top of it.
constexpr int plateExtent = 24;
constexpr qreal plateRadius = 6;

// The count capsule: white bold text on a filled pill.
class BadgeLabel final : public QLabel
{
public:
    explicit BadgeLabel(QWidget *parent)
        : QLabel(parent)
    {
        setFont(MenuBarStyle::font(9, QFont::Bold));
        setAlignment(Qt::AlignCenter);
        setContentsMargins(5, 1, 5, 1);
        MenuBarStyle::setTextColor(this, Qt::white);
    }
    void setFill(const QColor &color)
    {
        m_fill = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *event) override
    {
        {
            // The inner scope ends this painter before QLabel::paintEvent opens its own, since Qt
            // allows one active painter per widget. Painting the pill first also keeps the text on
            // top of it.
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            p.setPen(Qt::NoPen);
            p.setBrush(m_fill);
            const QRectF r = QRectF(rect());
            // Half the height as radius makes the ends full half circles: a badge 16 high gets a
            // radius of 8.
            p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
        }
        QLabel::paintEvent(event);
    }

private:
    QColor m_fill;
};

} // namespace

QuickHubRow::QuickHubRow(const QString &icon, const QColor &iconColor, const QString &title,
                         QWidget *parent)
    : HoverButton(parent)
    , m_icon(icon)
    , m_iconColor(iconColor)
    , m_titleText(title)
{
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
    setAttribute(Qt::WA_Hover);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(10, 7, 10, 7);
    row->setSpacing(9);

    m_plate = new SymbolPlate(plateExtent, plateRadius, 0.14, this);
    m_plate->setObjectName(QStringLiteral("plate"));
    row->addWidget(m_plate, 0, Qt::AlignVCenter);

    m_title = new QLabel(title, this);
    m_title->setObjectName(QStringLiteral("title"));
    m_title->setFont(MenuBarStyle::font(12, QFont::DemiBold));
    row->addWidget(m_title, 0, Qt::AlignVCenter);
    m_subtitle = new ElidedLabel(this);
    m_subtitle->setObjectName(QStringLiteral("subtitle"));
    m_subtitle->setFont(MenuBarStyle::font(10.5));
    m_subtitle->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The figure takes the room left and gives way before the title does.
    row->addWidget(m_subtitle, 1);

    m_badge = new BadgeLabel(this);
    m_badge->setObjectName(QStringLiteral("badge"));
    m_badge->hide();
    row->addWidget(m_badge, 0, Qt::AlignVCenter);

    m_chevron = new QLabel(this);
    m_chevron->setObjectName(QStringLiteral("chevron"));
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    // The whole row answers the click, also between the title and the figure.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    applyColors();
}

void QuickHubRow::setSubtitle(const QString &subtitle)
{
    if (subtitle == m_subtitleText)
        return;
    m_subtitleText = subtitle;
    m_subtitle->setText(subtitle);
}

// Both values are stored even when one is absent, so the getters report what was passed. With a
// text but no colour the badge is hidden and the label keeps its previous content.
void QuickHubRow::setBadge(const std::optional<QString> &text, const std::optional<QColor> &color)
{
    m_badgeText = text;
    m_badgeColor = color;
    if (isBadgeShown()) {
        m_badge->setText(*m_badgeText);
        // The cast holds because the constructor assigns nothing but a BadgeLabel to m_badge; the
        // header can only name it as a QLabel, as the class is local to this file.
        static_cast<BadgeLabel *>(m_badge)->setFill(*m_badgeColor);
    }
    m_badge->setVisible(isBadgeShown());
}

void QuickHubRow::setIconColor(const QColor &color)
{
    if (color == m_iconColor)
        return;
    // The plate keeps its own copy of the colour, so the new one reaches it only through the
    // setSymbol call in applyColors.
    m_iconColor = color;
    applyColors();
}

QSize QuickHubRow::sizeHint() const
{
    // The height comes from the layout's minimum, and the Fixed vertical policy makes it binding.
    // The width of 300 is just a preference, because the horizontal policy lets the row grow.
    return {300, QAbstractButton::minimumSizeHint().height()};
}

void QuickHubRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // A hover level of 0.5 gives an opacity of 0.03. A press replaces this value with 0.1 instead
    // of adding to it.
    qreal opacity = 0.06 * hoverLevel();
    if (isDown())
        opacity = 0.1;
    if (opacity > 0)
        p.fillRect(rect(), SystemColors::withOpacity(palette().color(QPalette::Text), opacity));
}

void QuickHubRow::applyColors()
{
    const QPalette pal = palette();
    const QColor secondary = SystemColors::secondary(pal);
    m_plate->setSymbol(m_icon, m_iconColor, MenuBarStyle::font(11, QFont::DemiBold));
    MenuBarStyle::setTextColor(m_title, pal.color(QPalette::WindowText));
    MenuBarStyle::setTextColor(m_subtitle, secondary);
    MenuBarStyle::setSymbol(m_chevron, QStringLiteral("chevron.right"),
                            SystemColors::withOpacity(secondary, 0.45),
                            MenuBarStyle::font(9, QFont::DemiBold));
    update();
}
