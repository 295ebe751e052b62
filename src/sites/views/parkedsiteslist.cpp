// SPDX-License-Identifier: GPL-3.0-or-later
#include "parkedsiteslist.h"

#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/elidedlabel.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QShowEvent>
#include <QStringListModel>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <functional>

namespace {

// Lists the parked folders, one row each, and lets a click in a row hand its folder back to the
// site manager. Names flow from the manager's parkedSites through reload() into a string list
// model, and the delegate paints them from there. A click on the painted button goes through the
// delegate's callback to releaseParkedSite, and the view learns of the outcome from
// parkedSitesChanged, which runs reload() again. The button is no widget: painting, clicks,
// tooltip and releaseButtonRect() share releaseRect(), so they agree on where it is.
constexpr int horizontalPadding = 10;
constexpr int verticalPadding = 4;
constexpr int spacing = 6;

int symbolExtent()
{
    return QFontMetrics(AppFont::regular10()).height();
}

// QRect::right() is the last pixel inside the rectangle, hence the + 1. For a row at 0,0 of 200 by
// 20 and an extent of 12, x is 199 + 1 - 10 - 12 = 178 and y is 9 - 6 + 1 = 4, which leaves 10
// pixels free at the right and 4 above and below.
QRect releaseRect(const QRect &row)
{
    const int extent = symbolExtent();
    return QRect(row.right() + 1 - horizontalPadding - extent, row.center().y() - extent / 2 + 1,
                 extent, extent);
}

// One parked folder: tray, name on one line, release button at the trailing edge.
class ParkedRowDelegate final : public QStyledItemDelegate
{
public:
    ParkedRowDelegate(std::function<void(const QString &)> release, QObject *parent)
        : QStyledItemDelegate(parent)
        , m_release(std::move(release))
    { }

    QSize sizeHint(const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        // reload() computes the same height to size the whole list, so the two sums must change
        // together, or rows are cut off or leave a gap.
        return QSize(200, 2 * verticalPadding + QFontMetrics(AppFont::regular11()).height());
    }

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        painter->save();
        const QPalette &palette = option.palette;
        // The icons are rendered at the pixel ratio of the device painted on, so that they stay
        // sharp on scaled displays.
        const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        const int extent = symbolExtent();
        const QColor secondary = SystemColors::secondary(palette);
        const int left = option.rect.left() + horizontalPadding;
        const int iconTop = option.rect.center().y() - extent / 2 + 1;
        painter->drawPixmap(left, iconTop,
                            Icons::pixmap(QStringLiteral("tray"), secondary, extent, ratio));
        const QRect release = releaseRect(option.rect);
        painter->drawPixmap(release.topLeft(),
                            Icons::pixmap(QStringLiteral("arrow.uturn.up"),
                                          palette.color(QPalette::Text), extent, ratio));
        const int textLeft = left + extent + spacing;
        // The name gets what lies between the two icons. In a row 200 wide with an extent of 12 it
        // runs from 28 to the button at 178 less the spacing, 144 pixels; a row too narrow for
        // that gives 0 and not a negative width.
        const QRect textRect(textLeft, option.rect.top(),
                             std::max(0, release.left() - spacing - textLeft),
                             option.rect.height());
        const QFontMetrics metrics(AppFont::regular11());
        painter->setFont(AppFont::regular11());
        painter->setPen(palette.color(QPalette::Text));
        painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter,
                          elidedPath(index.data().toString(), metrics, textRect.width()));
        painter->restore();
    }

    bool editorEvent(QEvent *event, QAbstractItemModel *model, const QStyleOptionViewItem &option,
                     const QModelIndex &index) override
    {
        if (event->type() == QEvent::MouseButtonRelease) {
            const auto *mouse = static_cast<QMouseEvent *>(event);
            if (mouse->button() == Qt::LeftButton
                && releaseRect(option.rect).contains(mouse->position().toPoint())) {
                // Releasing can change the model before the call returns, so the name is passed as
                // a string of its own and `index` is not touched afterwards.
                m_release(index.data().toString());
                return true;
            }
        }
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    }

    bool helpEvent(QHelpEvent *event, QAbstractItemView *view, const QStyleOptionViewItem &option,
                   const QModelIndex &index) override
    {
        // Just the button has this tooltip; the rest of the row keeps the default handling.
        if (event->type() == QEvent::ToolTip && releaseRect(option.rect).contains(event->pos())) {
            QToolTip::showText(event->globalPos(), ParkedSitesList::releaseToolTip(), view);
            return true;
        }
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    }

private:
    std::function<void(const QString &)> m_release;
};

QLabel *secondaryLabel(const QString &text, const QFont &font)
{
    auto *label = new QLabel(text);
    label->setFont(font);
    SystemColors::setSecondaryText(label);
    return label;
}

} // namespace

ParkedSitesList::ParkedSitesList(SiteManager &sites, QWidget *parent)
    : QWidget(parent)
    , m_sites(sites)
{
    auto *symbol = new QLabel;
    const int extent = symbolExtent();
    symbol->setPixmap(Icons::pixmap(QStringLiteral("tray.and.arrow.down"),
                                    SystemColors::secondary(palette()), extent,
                                    devicePixelRatioF()));
    auto *title = new QLabel(QStringLiteral("Parked"));
    title->setFont(AppFont::semibold11());
    m_count = secondaryLabel(QString(), AppFont::regular10());
    m_count->setObjectName(QStringLiteral("parkedCount"));
    auto *header = new QHBoxLayout;
    header->setContentsMargins(10, 8, 10, 2);
    header->setSpacing(6);
    header->addWidget(symbol);
    header->addWidget(title);
    header->addWidget(m_count);
    header->addStretch();

    m_model = new QStringListModel(this);
    m_list = new QListView;
    m_list->setAccessibleName(QStringLiteral("Parked"));
    m_list->setObjectName(QStringLiteral("parkedList"));
    m_list->setModel(m_model);
    m_list->setUniformItemSizes(true);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_list->setFocusPolicy(Qt::NoFocus);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The fixed height set in reload() counts row heights alone and has no room for gaps between
    // rows.
    m_list->setSpacing(0);
    m_list->viewport()->setAutoFillBackground(false);
    // The view stays see-through so that the tint painted by paintEvent() shows behind the rows.
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }"));
    // The pointer becomes null when the manager is destroyed, so a click after that does nothing.
    QPointer<SiteManager> registry(&m_sites);
    m_list->setItemDelegate(new ParkedRowDelegate(
        [registry](const QString &name) {
            if (registry)
                registry->releaseParkedSite(name);
        },
        m_list));

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(4);
    layout->addLayout(header);
    layout->addWidget(m_list);

    // The first reload() needs the model, the list and the count label, so it comes after all of
    // them are built.
    connect(&m_sites, &SiteManager::parkedSitesChanged, this, &ParkedSitesList::reload);
    reload();
}

QRect ParkedSitesList::releaseButtonRect(int row) const
{
    // `row` must exist in the model. An invalid index has an empty visual rectangle, but the
    // result computed from it would still have the button's full size.
    return releaseRect(m_list->visualRect(m_model->index(row)));
}

void ParkedSitesList::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Spontaneous show events come from the window system, as when a minimised window is restored;
    // the folders are read again just when the application itself shows the widget.
    if (!event->spontaneous())
        m_sites.loadParkedSites();
}

void ParkedSitesList::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), SystemColors::withOpacity(palette().color(QPalette::Button), 0.15));
}

void ParkedSitesList::reload()
{
    const QStringList &names = m_sites.parkedSites();
    // Setting the strings resets the model and with it the scroll position, so an unchanged list
    // is left alone.
    if (m_model->stringList() != names)
        m_model->setStringList(names);
    m_count->setText(u'(' + QString::number(names.size()) + u')');
    // The list sits under the site list; it grows with its rows up to a few, then scrolls.
    const int rowHeight = 2 * verticalPadding + QFontMetrics(AppFont::regular11()).height();
    // With rows 24 high, three names give 3 * 24 + 2 = 74, no names give 2, and nine names stop at
    // 6 * 24 + 2 = 146 and scroll.
    m_list->setFixedHeight(rowHeight * int(std::min<qsizetype>(names.size(), 6)) + 2);
}
