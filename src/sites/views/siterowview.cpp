// SPDX-License-Identifier: GPL-3.0-or-later
#include "siterowview.h"

#include "core/binarymanager.h"
#include "core/configstore.h"
#include "platform/desktop.h"
#include "sitelistmodel.h"
#include "sites/sitemanager.h"
#include "ui/appfont.h"
#include "ui/elidedlabel.h"
#include "ui/focusring.h"
#include "ui/icons.h"
#include "ui/systemcolors.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QFileInfo>
#include <QListView>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QResizeEvent>

#include <QCoroTask>

#include <functional>

namespace {

constexpr int horizontalPadding = 12;
constexpr int verticalPadding = 6;
constexpr int spacing = 8;
constexpr int openButtonExtent = 16;
constexpr int reasonSpacing = 2;
constexpr int reasonFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

int stateIconExtent()
{
    return QFontMetrics(AppFont::regular10()).height();
}

QColor textColor(const QStyleOptionViewItem &option)
{
    return option.palette.color(option.state & QStyle::State_Selected ? QPalette::HighlightedText
                                                                      : QPalette::Text);
}

// Calls `changed` whenever the watched widget's width changes.
class WidthWatch final : public QObject
{
public:
    WidthWatch(QWidget *widget, std::function<void()> changed)
        : QObject(widget)
        , m_changed(std::move(changed))
    {
        widget->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Resize) {
            const auto *resize = static_cast<QResizeEvent *>(event);
            if (resize->size().width() != resize->oldSize().width())
                m_changed();
        }
        return false;
    }

private:
    std::function<void()> m_changed;
};

} // namespace

SiteRowView::SiteRowView(SiteManager &sites, ConfigStore &config, BinaryManager &binaries,
                         Desktop &desktop, QObject *parent)
    : QStyledItemDelegate(parent)
    , m_sites(sites)
    , m_config(config)
    , m_binaries(binaries)
    , m_desktop(desktop)
{ }

QRect SiteRowView::openButtonRect(const QRect &rowRect)
{
    return QRect(rowRect.right() + 1 - horizontalPadding - openButtonExtent,
                 rowRect.center().y() - openButtonExtent / 2 + 1, openButtonExtent,
                 openButtonExtent);
}

QSize SiteRowView::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    int height = verticalPadding + QFontMetrics(AppFont::semibold12()).height() + 1
        + QFontMetrics(AppFont::regular10()).height() + verticalPadding;
    const QString reason = index.data(SiteListModel::UnservedReasonRole).toString();
    if (!reason.isEmpty()) {
        // The reason takes lines of its own under the folder, as many as it needs at the
        // list's width.
        const auto *view = qobject_cast<const QAbstractItemView *>(option.widget);
        const int rowWidth = view ? view->viewport()->width() : option.rect.width();
        height += reasonSpacing + reasonRect(QRect(0, 0, rowWidth, 0), reason).height();
    }
    // No width of its own: rows take the list's width. A wider hint made the rows of a narrower
    // list wider than the list, so that a click on the open button missed it.
    return QSize(0, height);
}

QRect SiteRowView::reasonRect(const QRect &rowRect, const QString &reason)
{
    const int left = rowRect.left() + horizontalPadding + stateIconExtent() + spacing;
    const int width = std::max(1, rowRect.right() + 1 - horizontalPadding - left);
    const QRect bounds = QFontMetrics(AppFont::regular10())
                             .boundingRect(QRect(0, 0, width, 100000), reasonFlags, reason);
    return QRect(left, 0, width, bounds.height());
}

void SiteRowView::paint(QPainter *painter, const QStyleOptionViewItem &option,
                        const QModelIndex &index) const
{
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    background.text.clear();
    background.icon = QIcon();
    const QWidget *widget = option.widget;
    QStyle *style = widget ? widget->style() : QApplication::style();
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &background, painter, widget);

    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QPalette &palette = option.palette;
    const qreal ratio = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    const QRect content = option.rect.adjusted(horizontalPadding, verticalPadding,
                                               -horizontalPadding, -verticalPadding);
    const bool secured = index.data(SiteListModel::SecuredRole).toBool();
    const QString unservedReason = index.data(SiteListModel::UnservedReasonRole).toString();
    const bool served = unservedReason.isEmpty();

    // State symbol: a site no block answers for carries a warning instead of its HTTPS state.
    const int iconExtent = stateIconExtent();
    QString stateSymbol = QStringLiteral("exclamationmark.triangle.fill");
    SystemColor stateColor = SystemColor::orange;
    if (served) {
        stateSymbol = secured ? QStringLiteral("lock.fill") : QStringLiteral("globe");
        stateColor = secured ? SystemColor::green : SystemColor::blue;
    }
    // On the selection's colour a tinted symbol would vanish (blue on blue): it takes the
    // selected text's colour there.
    const bool selected = option.state & QStyle::State_Selected;
    const auto symbolColor = [&](SystemColor tint) {
        return selected ? palette.color(QPalette::HighlightedText)
                        : SystemColors::color(tint, palette);
    };
    const QPixmap state = Icons::pixmap(stateSymbol, symbolColor(stateColor), iconExtent, ratio);
    // Beside the domain and the folder; the reason's lines below them stay clear of it.
    const int nameLines = QFontMetrics(AppFont::semibold12()).height() + 1
        + QFontMetrics(AppFont::regular10()).height();
    const int iconMiddle = served ? option.rect.center().y() : content.top() + nameLines / 2;
    painter->drawPixmap(content.left(), iconMiddle - iconExtent / 2 + 1, state);

    // Open button at the trailing edge (none where no address answers), in the same place
    // either way so that the badges before it stay in line.
    const QRect openRect = openButtonRect(option.rect);
    if (served) {
        painter->drawPixmap(openRect.topLeft(),
                            Icons::pixmap(QStringLiteral("arrow.up.forward.square"),
                                          symbolColor(SystemColor::blue), openButtonExtent, ratio));
    }

    // Domain over folder, between the symbol and the open button. The domain takes the row's
    // whole width: the badge sits on the folder's line, so that a name is elided only where the
    // row itself is too narrow for it, and the tooltip carries it whole.
    const int textLeft = content.left() + iconExtent + spacing;
    const int textRight = openRect.left() - spacing;
    const QFontMetrics domainMetrics(AppFont::semibold12());
    const QRect domainRect(textLeft, content.top(), std::max(0, textRight - textLeft),
                           domainMetrics.height());
    painter->setFont(AppFont::semibold12());
    painter->setPen(textColor(option));
    painter->drawText(domainRect, Qt::AlignLeft | Qt::AlignVCenter,
                      domainMetrics.elidedText(index.data(SiteListModel::DomainRole).toString(),
                                               Qt::ElideRight, domainRect.width()));

    const QFontMetrics badgeMetrics(AppFont::regular10());
    const int lineTop = domainRect.bottom() + 2;
    const QString badge = index.data(SiteListModel::BadgeRole).toString();
    const QSize badgeSize(badgeMetrics.horizontalAdvance(badge) + 10, badgeMetrics.height() + 4);
    const QRect badgeRect(textRight - badgeSize.width(),
                          lineTop + badgeMetrics.height() / 2 - badgeSize.height() / 2,
                          badgeSize.width(), badgeSize.height());
    QPainterPath badgeShape;
    badgeShape.addRoundedRect(badgeRect, 4, 4);
    painter->fillPath(
        badgeShape,
        SystemColors::withOpacity(SystemColors::color(SystemColor::blue, palette), 0.1));
    painter->setFont(AppFont::regular10());
    painter->drawText(badgeRect, Qt::AlignCenter, badge);

    const int pathWidth = std::max(0, badgeRect.left() - spacing - textLeft);
    const QRect pathRect(textLeft, lineTop, pathWidth, badgeMetrics.height());
    painter->setPen(selected ? textColor(option) : SystemColors::secondary(palette));
    // A folder keeps its last name in view.
    painter->drawText(
        pathRect, Qt::AlignLeft | Qt::AlignVCenter,
        elidedPath(index.data(SiteListModel::PathRole).toString(), badgeMetrics, pathWidth));

    // Why the site is not served, whole, on lines of its own.
    if (!served) {
        QRect reason = reasonRect(option.rect, unservedReason);
        reason.moveTop(pathRect.bottom() + 1 + reasonSpacing);
        // The warning's orange made readable on whatever the list is drawn on (a window's grey
        // as much as a field's white).
        const QColor orange = SystemColors::color(SystemColor::orange, palette);
        painter->setPen(selected ? textColor(option)
                                 : SystemColors::readableOn(
                                     SystemColors::readableOn(orange, palette.color(QPalette::Window)),
                                     palette.color(QPalette::Base)));
        painter->drawText(reason, reasonFlags, unservedReason);
    }
    painter->restore();
    // Where Up, Down and Space act, selected or not.
    Ui::paintItemFocus(*painter, option);
}

bool SiteRowView::editorEvent(QEvent *event, QAbstractItemModel *model,
                              const QStyleOptionViewItem &option, const QModelIndex &index)
{
    if (event->type() == QEvent::MouseButtonRelease) {
        const auto *mouse = static_cast<QMouseEvent *>(event);
        if (mouse->button() == Qt::LeftButton
            && openButtonRect(option.rect).contains(mouse->position().toPoint())
            && index.data(SiteListModel::UnservedReasonRole).toString().isEmpty()) {
            openAddress(index.data(SiteListModel::UrlRole).toString());
            return true;
        }
    }
    return QStyledItemDelegate::editorEvent(event, model, option, index);
}

void SiteRowView::installOn(QAbstractItemView *view)
{
    view->setItemDelegate(this);
    // A site that is not served takes the lines its reason needs at the list's width.
    if (auto *list = qobject_cast<QListView *>(view)) {
        list->setUniformItemSizes(false);
        list->setResizeMode(QListView::Adjust);
        // A list laid out top to bottom lays out again only when its height changes; a reason
        // wraps to more lines when the width shrinks (a scroll bar that appears after the first
        // layout, the window made narrower), and would be cut. The watch lives with the list,
        // which may outlive this delegate.
        new WidthWatch(list->viewport(),
                       [self = QPointer<SiteRowView>(this), guarded = QPointer<QListView>(list)] {
                           if (self && guarded && guarded->model()
                               && guarded->model()->rowCount() > 0)
                               Q_EMIT self->sizeHintChanged(guarded->model()->index(0, 0));
                       });
        // A row that gains or loses its reason changes its height.
        if (QAbstractItemModel *model = list->model()) {
            connect(model, &QAbstractItemModel::dataChanged, this,
                    [this](const QModelIndex &topLeft) { Q_EMIT sizeHintChanged(topLeft); });
        }
    }
    view->setContextMenuPolicy(Qt::CustomContextMenu);
    QPointer<QAbstractItemView> guarded(view);
    connect(view, &QWidget::customContextMenuRequested, this, [this, guarded](const QPoint &pos) {
        if (!guarded)
            return;
        const Site *site = registrySite(guarded->indexAt(pos));
        if (!site)
            return;
        QMenu *menu = contextMenu(*site, guarded);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(guarded->viewport()->mapToGlobal(pos));
        Q_EMIT contextMenuShown(menu);
    });
}

const Site *SiteRowView::registrySite(const QModelIndex &index) const
{
    if (!index.isValid())
        return nullptr;
    const QUuid id = index.data(SiteListModel::IdRole).toUuid();
    for (const Site &site : m_sites.sites()) {
        if (site.id == id)
            return &site;
    }
    return nullptr;
}

QMenu *SiteRowView::contextMenu(const Site &site, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    QAction *open = menu->addAction(QStringLiteral("Open in Browser"));
    open->setObjectName(QStringLiteral("openInBrowserAction"));
    open->setEnabled(site.isServed());
    connect(open, &QAction::triggered, this, [this, site] { openInBrowser(site); });
    QAction *reveal = menu->addAction(QStringLiteral("Reveal in File Manager"));
    reveal->setObjectName(QStringLiteral("revealAction"));
    connect(reveal, &QAction::triggered, this, [this, site] { revealInFileManager(site); });
    menu->addSeparator();

    QMenu *versions = menu->addMenu(QStringLiteral("Set PHP Version"));
    versions->setObjectName(QStringLiteral("phpVersionMenu"));
    QPointer<SiteManager> registry(&m_sites);
    for (const PhpVersion version : m_config.config().phpVersions) {
        const bool installed = QFileInfo::exists(m_binaries.phpBinaryPath(version));
        const QString text = version.toString();
        QAction *item
            = versions->addAction(installed ? text : text + QStringLiteral(" (Not Installed)"));
        item->setData(text);
        item->setEnabled(installed && version != site.phpVersion);
        connect(item, &QAction::triggered, this, [registry, site, version] {
            if (registry)
                registry->runInBackground(registry->setPhpVersion(site, version));
        });
    }

    QAction *secure = menu->addAction(site.isSecured ? QStringLiteral("Unsecure")
                                                     : QStringLiteral("Secure with SSL"));
    secure->setObjectName(QStringLiteral("secureAction"));
    const QUuid id = site.id;
    connect(secure, &QAction::triggered, this, [registry, id] {
        if (registry)
            registry->runInBackground(registry->toggleSecure(id));
    });
    return menu;
}

void SiteRowView::openInBrowser(const Site &site) const
{
    if (!site.isServed())
        return;
    openAddress(site.url(m_config.config()));
}

void SiteRowView::openAddress(const QString &address) const
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return;
    m_desktop.openUrl(url);
}

void SiteRowView::revealInFileManager(const Site &site) const
{
    // A folder that went away meanwhile ends quietly, as the menu promised nothing else.
    if (site.path.isEmpty() || !QFileInfo(site.path).isDir())
        return;
    m_desktop.revealInFileManager(site.path);
}
