// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/views/toolspaneview.h"

#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"
#include "ui/wrappinglabel.h"

#include <QEvent>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// Shows the developer tools as a two-column, scrolling grid of clickable cards under a heading.
// The pane walks a fixed table of tools, makes a card for each one whose section is in the set
// given to it, and a click writes that section into the shared navigation state. A card lays out
// its tile, texts and chevron with a layout but works out its own height for a width, so the
// constants here and the spacings in its constructor must agree with that arithmetic. Cards and
// pane recolour themselves on palette and style changes.
constexpr int cardPadding = 14;
constexpr int tileExtent = 44;
constexpr qreal cornerRadius = 8;

// The label becomes a square with the font's pixel size as its side; nothing else of the font is
// used.
void setSymbol(QLabel *label, const QString &symbol, const QColor &color, const QFont &font)
{
    const int extent = AppFont::pixelSize(font);
    label->setPixmap(Icons::pixmap(symbol, color, extent, label->devicePixelRatioF()));
    label->setFixedSize(extent, extent);
}

// Changes one role in a copy of the widget's palette and leaves the others as they were.
void setTextColor(QWidget *widget, QPalette::ColorRole role, const QColor &color)
{
    QPalette pal = widget->palette();
    pal.setColor(role, color);
    widget->setPalette(pal);
}

// The rounded square behind a card's symbol.
class IconTile final : public QWidget
{
public:
    explicit IconTile(QWidget *parent)
        : QWidget(parent)
    {
        setFixedSize(tileExtent, tileExtent);
    }
    void setColor(const QColor &color)
    {
        m_color = color;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        // The fill is the symbol's own tint at 12% opacity, so tile and symbol match.
        p.setBrush(SystemColors::withOpacity(m_color, 0.12));
        p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
    }

private:
    QColor m_color;
};

// Serves only as a size for setSymbol(): the tile's symbol is as large as 18-point text.
QFont tileSymbolFont()
{
    QFont font;
    font.setPointSizeF(18);
    return font;
}

} // namespace

QColor toolTintColor(ToolTint tint, const QPalette &palette)
{
    switch (tint) {
    case ToolTint::blue:
        return SystemColors::color(SystemColor::blue, palette);
    case ToolTint::green:
        return SystemColors::color(SystemColor::green, palette);
    case ToolTint::orange:
        return SystemColors::color(SystemColor::orange, palette);
    case ToolTint::red:
        return SystemColors::color(SystemColor::red, palette);
    case ToolTint::purple:
        return SystemColors::color(SystemColor::purple, palette);
    case ToolTint::cyan:
        return SystemColors::color(SystemColor::cyan, palette);
    case ToolTint::indigo:
        return SystemColors::color(SystemColor::indigo, palette);
    case ToolTint::secondary:
        return SystemColors::secondary(palette);
    }
    // Reached only with a value outside the enum, and gives an invalid QColor. A new tint needs
    // its own case above.
    return {};
}

ToolCard::ToolCard(const ToolCardInfo &info, QWidget *parent)
    : QAbstractButton(parent)
    , m_info(info)
{
    setCursor(Qt::PointingHandCursor);
    // The button's own text stays empty because labels show the title, so the accessible name has
    // to be set separately.
    setAccessibleName(info.title);
    setToolTip(info.subtitle);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(cardPadding, cardPadding, cardPadding, cardPadding);
    row->setSpacing(14);

    auto *tile = new IconTile(this);
    m_tile = tile;
    auto *tileLayout = new QHBoxLayout(tile);
    tileLayout->setContentsMargins(0, 0, 0, 0);
    m_symbol = new QLabel(tile);
    m_symbol->setAlignment(Qt::AlignCenter);
    tileLayout->addWidget(m_symbol, 0, Qt::AlignCenter);
    row->addWidget(tile, 0, Qt::AlignVCenter);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->setContentsMargins(0, 0, 0, 0);
    m_title = new WrappingLabel(info.title, this);
    m_title->setFont(AppFont::semibold12());
    // Ignored width keeps a long text from widening the card: the label takes what the row has
    // left and wraps in it. The subtitle does the same.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_subtitle = new WrappingLabel(info.subtitle, this);
    m_subtitle->setFont(AppFont::regular11());
    m_subtitle->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // Extra height goes above and below the texts, never between title and subtitle.
    texts->addStretch(1);
    texts->addWidget(m_title);
    texts->addWidget(m_subtitle);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    m_chevron = new QLabel(this);
    row->addWidget(m_chevron, 0, Qt::AlignVCenter);

    // The whole card answers the click, whatever part is under the pointer.
    for (QWidget *child : findChildren<QWidget *>())
        child->setAttribute(Qt::WA_TransparentForMouseEvents);

    // Comes last because it colours the tile, symbol, chevron and subtitle made above.
    applyColors();
}

// A nominal 320 pixels wide, with the height the texts need at that width: 320 - 28 - 44 - 28
// leaves them 220 less the chevron.
QSize ToolCard::sizeHint() const
{
    const int width = 320;
    return {width, heightForWidth(width)};
}

QSize ToolCard::minimumSizeHint() const
{
    // Padding, tile, gap, at least 40 pixels of text, gap, chevron: 140 plus the chevron's width.
    // heightForWidth() takes the same parts off again and arrives at 40 for the texts.
    const int width = 2 * cardPadding + tileExtent + 14 + 40 + 14 + m_chevron->sizeHint().width();
    return {width, heightForWidth(width)};
}

int ToolCard::heightForWidth(int width) const
{
    // Mirrors the constructor's layout: padding on both sides, the tile, two gaps of 14 and the
    // chevron. A margin or spacing changed there must change here and in minimumSizeHint(), or
    // texts are cut off or leave a gap.
    const int textWidth
        = width - 2 * cardPadding - tileExtent - 2 * 14 - m_chevron->sizeHint().width();
    // A very narrow card would give a zero or negative text width, hence the floor of 1. The 3 is
    // the spacing between title and subtitle.
    const int texts = m_title->heightForWidth(qMax(1, textWidth)) + 3
        + m_subtitle->heightForWidth(qMax(1, textWidth));
    // The tile sets the least height: with short texts the card is 28 + 44 = 72 pixels high.
    return 2 * cardPadding + qMax(tileExtent, texts);
}

void ToolCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards on each side, so that the 1-pixel outline, centred on its path, falls
    // wholly inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QColor fill = SystemColors::withOpacity(palette().color(QPalette::Base), 0.3);
    // While pressed, the card is filled from Mid instead of Base.
    if (isDown())
        fill = SystemColors::withOpacity(palette().color(QPalette::Mid), 0.3);
    p.setBrush(fill);
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    p.drawRoundedRect(frame, cornerRadius, cornerRadius);
}

void ToolCard::changeEvent(QEvent *event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        applyColors();
}

void ToolCard::applyColors()
{
    const QPalette pal = palette();
    const QColor tint = toolTintColor(m_info.tint, pal);
    // The constructor stores an IconTile in m_tile, which makes this cast valid.
    static_cast<IconTile *>(m_tile)->setColor(tint);
    setSymbol(m_symbol, m_info.symbol, tint, tileSymbolFont());
    setSymbol(m_chevron, QStringLiteral("chevron.right"), SystemColors::secondary(pal),
              AppFont::semibold10());
    setTextColor(m_subtitle, QPalette::WindowText, SystemColors::secondary(pal));
}

// Built on the first call and shared afterwards. tr() runs at that moment, so translators must be
// installed before it.
const QList<ToolCardInfo> &ToolsPaneView::cardTable()
{
    static const QList<ToolCardInfo> table = {
        {AppSection::mailbox, QStringLiteral("envelope.fill"), ToolTint::blue, tr("Mailbox"),
         tr("Intercept and view application SMTP emails")},
        {AppSection::dumps, QStringLiteral("ladybug.fill"), ToolTint::purple, tr("Dumps Console"),
         tr("Inspect dump() and dd() outputs instantly")},
        {AppSection::inspector, QStringLiteral("antenna.radiowaves.left.and.right"), ToolTint::cyan,
         tr("Request Inspector"),
         tr("Watch local site requests, filter, export as cURL and replay")},
        {AppSection::webhooks, QStringLiteral("link"), ToolTint::orange, tr("Webhooks"),
         tr("Capture and verify incoming webhooks")},
        {AppSection::tinker, QStringLiteral("terminal.fill"), ToolTint::purple,
         tr("PHP Tinker REPL"), tr("Interactive PHP & Eloquent code execution console")},
        {AppSection::templates, QStringLiteral("rectangle.stack.badge.plus"), ToolTint::blue,
         tr("New Project Scaffold"), tr("Scaffold Laravel, WordPress, and Slim apps")},
        {AppSection::dbBrowser, QStringLiteral("externaldrive.fill"), ToolTint::green,
         tr("Database Browser"), tr("Explore project databases and tables")},
        {AppSection::logs, QStringLiteral("text.alignleft"), ToolTint::secondary, tr("Logs Viewer"),
         tr("Diagnose Nginx and PHP system logs")},
        {AppSection::teamSync, QStringLiteral("person.3.fill"), ToolTint::indigo, tr("Team Sync"),
         tr("Export and apply shared project runtime recipes")},
        {AppSection::projectHealth, QStringLiteral("heart.text.square.fill"), ToolTint::red,
         tr("Project Health"), tr("Run site diagnostics and inspect project metrics")},
        {AppSection::diagnostics, QStringLiteral("stethoscope"), ToolTint::purple,
         tr("Support Diagnostics"), tr("Export a sanitized support bundle")},
    };
    return table;
}

QSet<AppSection> ToolsPaneView::defaultAvailableTools()
{
    return {AppSection::logs};
}

// The navigation state is kept by reference and must outlive the pane. The set of tools is read
// only here; changing it later adds or removes no cards.
ToolsPaneView::ToolsPaneView(NavigationState &navigationState,
                             const QSet<AppSection> &availableTools, QWidget *parent)
    : QWidget(parent)
    , m_navigationState(navigationState)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *header = new QWidget(this);
    auto *headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(20, 16, 20, 16);
    auto *headerTexts = new QVBoxLayout;
    headerTexts->setSpacing(2);
    auto *heading = new QLabel(tr("Calvora developer tools"), header);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setFont(AppFont::bold16());
    // Kept in a member because its secondary colour is fixed in its palette and changeEvent() has
    // to renew it.
    auto *lead = m_lead = new WrappingLabel(
        tr("Inspect requests, capture emails, check project diagnostics, and configure webhooks"),
        header);
    lead->setObjectName(QStringLiteral("lead"));
    lead->setFont(AppFont::regular11());
    setTextColor(lead, QPalette::WindowText, SystemColors::secondary(palette()));
    headerTexts->addWidget(heading);
    headerTexts->addWidget(lead);
    headerRow->addLayout(headerTexts, 1);
    column->addWidget(header);

    auto *divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);
    column->addWidget(divider);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("toolScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    // The grid takes the viewport's width, so cards rewrap as the pane narrows. With the
    // horizontal bar off, wider content could not be scrolled to.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *gridHost = new QWidget(scroll);
    gridHost->setAutoFillBackground(false);
    auto *grid = new QGridLayout(gridHost);
    grid->setContentsMargins(20, 20, 20, 20);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(14);
    // Equal stretch shares the width evenly between the two columns, even when a single card
    // leaves the second one empty.
    grid->setColumnStretch(0, 1);
    grid->setColumnStretch(1, 1);
    grid->setColumnMinimumWidth(0, 10);
    grid->setColumnMinimumWidth(1, 10);

    int index = 0;
    for (const ToolCardInfo &info : cardTable()) {
        // Skipped before the index moves on, so a tool left out leaves no hole in the grid.
        if (!availableTools.contains(info.section))
            continue;
        auto *card = new ToolCard(info, gridHost);
        const AppSection section = info.section;
        connect(card, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
        // Fills row by row: indexes 0, 1 and 2 go to (0,0), (0,1) and (1,0).
        grid->addWidget(card, index / 2, index % 2);
        m_cards.append(card);
        ++index;
    }
    // An empty row below the last card takes the spare height, which would otherwise stretch the
    // cards.
    grid->setRowStretch(grid->rowCount(), 1);
    scroll->setWidget(gridHost);
    column->addWidget(scroll, 1);
}

void ToolsPaneView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    // Only the lead is renewed here; each card handles its own change event.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        setTextColor(m_lead, QPalette::WindowText, SystemColors::secondary(palette()));
}

void ToolsPaneView::selectSection(AppSection section)
{
    m_navigationState.setSelectedSection(section);
}
