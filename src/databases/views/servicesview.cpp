// SPDX-License-Identifier: GPL-3.0-or-later
#include "servicesview.h"

#include "databasecard.h"
#include "databases/databasemanager.h"
#include "dbviewparts.h"
#include "nodetab.h"
#include "ui/accessibleroles.h"
#include "ui/appfont.h"
#include "ui/icons.h"
#include "ui/stablescrollarea.h"
#include "ui/systemcolors.h"

#include <QAbstractButton>
#include <QFrame>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// A tab of the bar: symbol and title in the accent colour while selected, with a line under it.
class TabButton final : public QAbstractButton
{
public:
    TabButton(const QString &symbol, const QString &title, QWidget *parent = nullptr)
        : QAbstractButton(parent)
        , m_symbol(symbol)
    {
        setText(title);
        // The checked state drives both the painting and the toggled signal through which
        // ServicesView learns of a choice.
        setCheckable(true);
        AccessibleRoles::exposeAsTab(this);
        setCursor(Qt::PointingHandCursor);
        // Width is shared out by the bar's layout, while the height stays at that of sizeHint.
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

    QSize sizeHint() const override
    {
        // The extra 22 includes the 2 at the bottom that paintEvent keeps for the selection line.
        return {120, QFontMetrics(AppFont::semibold12()).height() + 22};
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The accent as text, made readable on the window.
        const QColor color = isChecked()
            ? SystemColors::readableOn(palette().color(QPalette::Highlight),
                                       palette().color(QPalette::Window))
            : palette().color(QPalette::PlaceholderText);
        const QFontMetrics metrics(AppFont::semibold12());
        const int glyph = QFontMetrics(AppFont::regular12()).height();
        // Symbol, gap and title are centred as one group. A glyph of 15, the gap of 5 and a title
        // of 60 make 80, so in a button 240 wide the group starts at 80.
        const int contentWidth = glyph + 5 + metrics.horizontalAdvance(text());
        const int left = (width() - contentWidth) / 2;
        const int middle = (height() - 2) / 2;
        painter.drawPixmap(QRect(left, middle - glyph / 2, glyph, glyph),
                           Icons::pixmap(m_symbol, color, glyph, devicePixelRatioF()));
        painter.setFont(AppFont::semibold12());
        painter.setPen(color);
        // The rectangle is as wide as the whole button and reaches past its right edge. That does
        // no harm, since the text is left-aligned and its width was already used for the centring.
        painter.drawText(QRect(left + glyph + 5, 0, width(), height() - 2),
                         Qt::AlignLeft | Qt::AlignVCenter, text());
        if (isChecked())
            painter.fillRect(QRect(0, height() - 2, width(), 2), palette().color(QPalette::Highlight));
    }

private:
    QString m_symbol;
};

} // namespace

ServicesView::ServicesView(Dependencies deps, Tab tab, QWidget *parent)
    : QWidget(parent)
    , m_databases(deps.databases)
{
    setObjectName(QStringLiteral("servicesView"));
    // Taller or wider on request: the list of cards scrolls and the cards take the width.
    setMinimumSize(panelWidth, panelHeight);
    resize(panelWidth, panelHeight);
    QVBoxLayout *layout = DbViewParts::column(this, 0);

    auto *bar = new QWidget;
    QHBoxLayout *barRow = DbViewParts::row(bar, 0, QMargins(20, 0, 20, 0));
    for (Tab each : {Tab::databases, Tab::node}) {
        auto *button = new TabButton(each == Tab::databases ? QStringLiteral("externaldrive.fill")
                                                            : QStringLiteral("arrow.trianglehead.branch"),
                                     tabTitle(each));
        button->setObjectName(each == Tab::databases ? QStringLiteral("databasesTab")
                                                     : QStringLiteral("nodeTab"));
        // On the state, not on a click: an assistive tool's press or toggle sends no click.
        // The chosen tab stays chosen until another is.
        connect(button, &QAbstractButton::toggled, this, [this, each, button](bool on) {
            // Only a real choice or an attempt to switch off the current tab does anything.
            // Pressing Node.js while Databases is current selects it; the Databases button then
            // reports off, but is no longer m_tab, so neither branch runs. Pressing Node.js again
            // reports off for m_tab, and the button is checked again.
            if (each != m_tab && on)
                setSelectedTab(each);
            else if (each == m_tab && !on)
                button->setChecked(true);
        });
        m_tabButtons.insert(each, button);
        barRow->addWidget(button, 1);
    }
    layout->addWidget(bar);
    layout->addWidget(DbViewParts::divider());

    m_pages = new QStackedWidget;
    auto *scroll = new StableScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *grid = new QWidget;
    // One card a row: half the panel leaves a card's name, status and action no room.
    auto *gridLayout = new QVBoxLayout(grid);
    gridLayout->setContentsMargins(14, 14, 14, 14);
    gridLayout->setSpacing(10);
    // The set of cards is fixed here, one for each service the manager lists now. Later refreshes
    // update these cards and add none.
    for (const DatabaseServiceModel &service : m_databases.services()) {
        auto *card = new DatabaseCard({deps.databases, deps.navigation, deps.openMainWindow},
                                      service.kind);
        m_cards.insert(service.kind, card);
        gridLayout->addWidget(card);
    }
    // Takes up the spare height, so that the cards stay together at the top.
    gridLayout->addStretch(1);
    scroll->setWidget(grid);
    // Databases must be page 0 and Node.js page 1, the indexes setSelectedTab uses.
    m_pages->addWidget(scroll);
    m_nodeTab = new NodeTab(deps.node);
    m_pages->addWidget(m_nodeTab);
    layout->addWidget(m_pages, 1);

    // Gathers bursts: each state change restarts a single-shot timer of zero, so five changes in a
    // row within one pass of the event loop lead to one refresh of the cards.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setSingleShot(true);
    m_refreshTimer->setInterval(0);
    connect(m_refreshTimer, &QTimer::timeout, this, &ServicesView::refresh);
    connect(&m_databases, &DatabaseManager::stateChanged, m_refreshTimer,
            qOverload<>(&QTimer::start));
    // Comes last because it needs the buttons and the pages to exist.
    setSelectedTab(tab);
}

QString ServicesView::tabTitle(Tab tab)
{
    return tab == Tab::databases ? QStringLiteral("Databases") : QStringLiteral("Node.js");
}

QAbstractButton *ServicesView::tabButton(Tab tab) const
{
    return m_tabButtons.value(tab);
}

void ServicesView::setSelectedTab(Tab tab)
{
    // Must be set before the buttons change, as their toggled handlers compare with it. With the
    // old value still there, unchecking the old button would make its handler check it again.
    m_tab = tab;
    for (auto it = m_tabButtons.cbegin(); it != m_tabButtons.cend(); ++it)
        it.value()->setChecked(it.key() == tab);
    m_pages->setCurrentIndex(tab == Tab::databases ? 0 : 1);
}

void ServicesView::refresh()
{
    // A refresh called directly also covers a pending one. When the timer itself calls, it has
    // already run out and the stop changes nothing.
    m_refreshTimer->stop();
    for (DatabaseCard *card : std::as_const(m_cards))
        card->refresh();
}

// Runs at each show event and not just the first, so a window that is hidden and opened again asks
// for a new discovery.
void ServicesView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Opening the panel asks only for a discovery; the Node.js detection runs elsewhere.
    m_databases.discoverServices(QPointer<QObject>(this));
}
