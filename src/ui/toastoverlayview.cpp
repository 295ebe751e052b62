// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/toastoverlayview.h"

#include "core/errorpresenter.h"
#include "ui/softshadow.h"
#include "ui/toastcard.h"

#include <QEvent>
#include <QGraphicsOpacityEffect>
#include <QPainter>
#include <QRegion>
#include <QScopedValueRollback>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

namespace {

constexpr int shadowMargin = 12;
constexpr int shadowBlur = 8;
constexpr int shadowOffset = 4;
constexpr int enterMs = 350;
constexpr int leaveMs = 250;

// The shadow every card casts on what lies beneath it.
void paintShadow(QPainter &p, const QRectF &card, qreal opacity)
{
    SoftShadow::paint(p, card, {ToastCard::radius, shadowBlur, QPointF(0, shadowOffset)},
                      QColor::fromRgbF(0, 0, 0, 0.18f), opacity);
}

// Every overlay alive (main thread only), so that a window's overlay can tell whether a sheet over
// it shows the toasts.
QList<ToastOverlayView *> &liveOverlays()
{
    static QList<ToastOverlayView *> overlays;
    return overlays;
}

// Whether the window `sheet` belongs to the window `owner`, directly or through windows between.
bool isOwnedBy(const QWidget *sheet, const QWidget *owner)
{
    for (const QWidget *parent = sheet->parentWidget(); parent;
         parent = parent->window()->parentWidget()) {
        if (parent->window() == owner)
            return true;
    }
    return false;
}

QRectF lerp(const QRectF &a, const QRectF &b, qreal t)
{
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t,
            a.width() + (b.width() - a.width()) * t, a.height() + (b.height() - a.height()) * t};
}

} // namespace

// Beneath the overlay, as large as it: the cards' shadows and the leaving cards, which take no
// click.
class ToastShadowLayer final : public QWidget
{
public:
    ToastShadowLayer(const ToastOverlayView &overlay, QWidget *parent)
        : QWidget(parent)
        , m_overlay(overlay)
    {
        setObjectName(u"toastShadows"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        hide();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        m_overlay.paintShadows(p, -QPointF(pos()));
    }

private:
    const ToastOverlayView &m_overlay;
};

ToastOverlayView::ToastOverlayView(ErrorPresenter &presenter, QWidget *parent)
    : QWidget(parent)
    , m_presenter(&presenter)
    , m_motion(new QVariantAnimation(this))
{
    Q_ASSERT(parent);
    setObjectName(u"toastOverlay"_s);
    m_shadows = new ToastShadowLayer(*this, parent);
    m_shadows->stackUnder(this);
    m_motion->setStartValue(0.0);
    m_motion->setEndValue(1.0);
    m_motion->setEasingCurve(QEasingCurve::OutCubic);
    connect(m_motion, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { applyFrame(value.toReal()); });

    if (parent)
        parent->installEventFilter(this);
    m_window = window();
    if (m_window != parent)
        m_window->installEventFilter(this);
    liveOverlays().append(this);
    connect(&presenter, &ErrorPresenter::activeToastsChanged, this, &ToastOverlayView::sync);
    connect(&presenter, &ErrorPresenter::toastAdded, this, &ToastOverlayView::sync);
    connect(&presenter, &ErrorPresenter::toastRemoved, this, &ToastOverlayView::sync);

    hide();
    sync();
}

ToastOverlayView::~ToastOverlayView()
{
    liveOverlays().removeOne(this);
    delete m_shadows;
    // The window beneath a sheet that goes without being hidden first shows the toasts again.
    for (ToastOverlayView *other : std::as_const(liveOverlays())) {
        if (other->m_presenter == m_presenter)
            QMetaObject::invokeMethod(other, &ToastOverlayView::sync, Qt::QueuedConnection);
    }
}

void ToastOverlayView::keepAbove(QWidget *floor)
{
    Q_ASSERT(floor && parentWidget() && parentWidget()->isAncestorOf(floor));
    if (m_floor)
        m_floor->removeEventFilter(this);
    m_floor = floor;
    floor->installEventFilter(this);
    if (!m_order.isEmpty() || !m_ghosts.isEmpty())
        updateGeometryFromSlots();
}

bool ToastOverlayView::underSheet() const
{
    const QWidget *own = m_window;
    if (!own)
        return false;
    for (const ToastOverlayView *other : std::as_const(liveOverlays())) {
        const QWidget *sheet = other->m_window;
        if (other != this && other->m_presenter == m_presenter && sheet && sheet != own
            && sheet->isVisible() && isOwnedBy(sheet, own))
            return true;
    }
    return false;
}

void ToastOverlayView::reroute() const
{
    const QList<ToastOverlayView *> overlays = liveOverlays();
    for (ToastOverlayView *overlay : overlays) {
        if (overlay->m_presenter == m_presenter)
            overlay->sync();
    }
}

void ToastOverlayView::setAnimated(bool animated)
{
    m_animated = animated;
    if (!animated) {
        m_motion->stop();
        for (const Ghost &ghost : std::as_const(m_ghosts))
            delete ghost.animation;
        m_ghosts.clear();
        applyFrame(1.0);
    }
}

QList<QWidget *> ToastOverlayView::cards() const
{
    QList<QWidget *> list;
    for (const QUuid &id : m_order)
        list << m_cards.value(id);
    return list;
}

QRectF ToastOverlayView::toParent(const QRectF &anchored) const
{
    // Anchored rectangles are relative to the bottom-trailing corner of the card stack.
    const QWidget *parent = parentWidget();
    const QSizeF area = parent ? QSizeF(parent->size()) : QSizeF(size());
    const qreal bottom = m_floor && parent
        ? qreal(m_floor->mapTo(parent, QPoint(0, 0)).y() - cardSpacing)
        : area.height() - edgeMargin;
    if (layoutDirection() == Qt::RightToLeft)
        return {edgeMargin - anchored.right(), bottom + anchored.top(), anchored.width(),
                anchored.height()};
    return anchored.translated(area.width() - edgeMargin, bottom);
}

QWidget *ToastOverlayView::makeCard(int index)
{
    auto *card = new ToastCard(m_presenter->activeToasts().at(index), *m_presenter, this);
    card->resize(cardWidth, card->preferredHeight());
    return card;
}

void ToastOverlayView::sync()
{
    if (!m_presenter)
        return;
    const QScopedValueRollback placing(m_placing, true);
    const QList<AppToast> &toasts = m_presenter->activeToasts();
    QList<QUuid> ids;
    ids.reserve(toasts.size());
    for (const AppToast &toast : toasts)
        ids << toast.id;
    // A sheet over the window shows them: here they go at once, unseen under it.
    const bool yielding = underSheet();
    if (yielding)
        ids.clear();
    // While the pointer rests on a card that stays, nothing moves under it, so that a click
    // aimed at its button lands there: cards that go leave their place empty and new ones wait
    // until the pointer leaves the stack.
    const QUuid resting = m_resting ? m_resting->property("toastId").toUuid() : QUuid();
    const bool hold = !resting.isNull() && ids.contains(resting);
    if (hold)
        ids.removeIf([this](const QUuid &id) { return !m_cards.contains(id); });
    // Once the hold ends, the cards it kept in place close up even when none waited.
    if (ids == m_order && (hold || !m_held))
        return;

    const bool animate = m_animated && isVisible() && !yielding;
    for (const QUuid &id : std::as_const(m_order)) {
        if (ids.contains(id))
            continue;
        QWidget *card = m_cards.take(id);
        const Slot slot = m_slots.take(id);
        if (animate && card->isVisible()) {
            Ghost ghost;
            ghost.picture = card->grab();
            ghost.rect = slot.current;
            ghost.animation = new QVariantAnimation(this);
            ghost.animation->setStartValue(0.0);
            ghost.animation->setEndValue(1.0);
            ghost.animation->setDuration(leaveMs);
            ghost.animation->setEasingCurve(QEasingCurve::OutCubic);
            QVariantAnimation *animation = ghost.animation;
            connect(animation, &QVariantAnimation::valueChanged, this,
                    [this, animation](const QVariant &value) {
                        for (Ghost &g : m_ghosts) {
                            if (g.animation == animation)
                                g.progress = value.toReal();
                        }
                        updateGeometryFromSlots();
                    });
            connect(animation, &QVariantAnimation::finished, this, [this, animation] {
                m_ghosts.removeIf([animation](const Ghost &g) { return g.animation == animation; });
                animation->deleteLater();
                updateGeometryFromSlots();
            });
            m_ghosts << ghost;
            animation->start();
        }
        // Not deleted at once: the removal may come from a click on this very card.
        card->hide();
        card->deleteLater();
    }

    // Stack from the corner upwards: the newest card sits at the bottom.
    qreal bottom = 0;
    for (qsizetype i = ids.size() - 1; i >= 0; --i) {
        const QUuid &id = ids.at(i);
        QWidget *card = m_cards.value(id);
        const bool entering = !card;
        if (entering) {
            card = makeCard(int(i));
            card->installEventFilter(this);
            m_cards.insert(id, card);
        }
        const qreal height = card->height();
        const QRectF target(-cardWidth, bottom - height, cardWidth, height);
        bottom -= height + cardSpacing;

        Slot &slot = m_slots[id];
        if (entering) {
            // Enters from below the window's bottom edge.
            slot.from = target.translated(0, edgeMargin - target.top());
            slot.fromOpacity = 0;
            slot.current = slot.from;
            slot.opacity = 0;
        } else {
            slot.from = slot.current;
            slot.fromOpacity = slot.opacity;
        }
        slot.to = hold ? slot.current : target;
    }
    m_order = ids;
    m_held = hold;
    if (const int height = ids.isEmpty() ? 0 : int(-bottom) - cardSpacing;
        height != m_stackHeight) {
        m_stackHeight = height;
        Q_EMIT stackHeightChanged(height);
    }

    if (!m_order.isEmpty() && isHidden()) {
        show();
        raiseAboveContent();
    }
    if (m_animated && isVisible()) {
        m_motion->stop();
        m_motion->setDuration(enterMs);
        m_motion->start();
        applyFrame(0.0);
    } else {
        applyFrame(1.0);
    }
}

void ToastOverlayView::applyFrame(qreal progress)
{
    for (const QUuid &id : std::as_const(m_order)) {
        Slot &slot = m_slots[id];
        slot.current = lerp(slot.from, slot.to, progress);
        slot.opacity = slot.fromOpacity + (1 - slot.fromOpacity) * progress;
    }
    if (progress >= 1.0) {
        for (const QUuid &id : std::as_const(m_order)) {
            Slot &slot = m_slots[id];
            slot.from = slot.to;
            slot.fromOpacity = 1;
        }
    }
    updateGeometryFromSlots();
}

void ToastOverlayView::updateGeometryFromSlots()
{
    const QScopedValueRollback placing(m_placing, true);
    QWidget *parent = parentWidget();
    if (!parent)
        return;
    QRectF bounds;
    for (const QUuid &id : std::as_const(m_order))
        bounds |= toParent(m_slots.value(id).current);
    for (const Ghost &ghost : std::as_const(m_ghosts))
        bounds |= toParent(ghost.rect);
    if (bounds.isEmpty()) {
        hide();
        if (m_shadows)
            m_shadows->hide();
        return;
    }
    const QRect area = bounds.adjusted(-shadowMargin, -shadowMargin, shadowMargin, shadowMargin)
                           .toAlignedRect()
                           .intersected(parent->rect());
    setGeometry(area);
    if (m_shadows) {
        m_shadows->setGeometry(area);
        m_shadows->show();
        m_shadows->update();
    }

    // Only a card takes a click: a press beside one, on its shadow or between two cards, is for
    // the widget beneath.
    QRegion hits;
    for (const QUuid &id : std::as_const(m_order)) {
        const Slot &slot = m_slots.value(id);
        QWidget *card = m_cards.value(id);
        const QRectF placed = toParent(slot.current).translated(-area.topLeft());
        card->move(placed.topLeft().toPoint());
        hits += QRect(placed.topLeft().toPoint(), card->size());
        if (slot.opacity < 1) {
            auto *effect = qobject_cast<QGraphicsOpacityEffect *>(card->graphicsEffect());
            if (!effect) {
                effect = new QGraphicsOpacityEffect(card);
                card->setGraphicsEffect(effect);
            }
            effect->setOpacity(slot.opacity);
        } else if (card->graphicsEffect()) {
            card->setGraphicsEffect(nullptr);
        }
        card->show();
    }
    // An empty mask would be none at all, and the whole area would take clicks.
    setMask(hits.isEmpty() ? QRegion(-1, -1, 1, 1) : hits);
    if (isHidden())
        show();
    update();
}

void ToastOverlayView::raiseAboveContent()
{
    raise();
    if (m_shadows)
        m_shadows->stackUnder(this);
}

bool ToastOverlayView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Enter || event->type() == QEvent::Leave) {
        auto *card = qobject_cast<QWidget *>(watched);
        if (card && card->parentWidget() == this) {
            // A card shown or moved under a pointer at rest is not one the user went to.
            if (event->type() == QEvent::Enter) {
                if (!m_placing)
                    m_resting = card;
            } else if (m_resting == card) {
                m_resting = nullptr;
                // What waited takes its place; not at once, for a card may leave the pointer
                // by being hidden in the middle of a change.
                QMetaObject::invokeMethod(this, &ToastOverlayView::sync, Qt::QueuedConnection);
            }
        }
    }
    if (watched == m_window && (event->type() == QEvent::Show || event->type() == QEvent::Hide))
        reroute();
    if (watched == m_floor && (event->type() == QEvent::Move || event->type() == QEvent::Resize)
        && (!m_order.isEmpty() || !m_ghosts.isEmpty()))
        updateGeometryFromSlots();
    if (watched == parentWidget()) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::LayoutDirectionChange:
            if (!m_order.isEmpty() || !m_ghosts.isEmpty())
                updateGeometryFromSlots();
            break;
        case QEvent::ChildAdded:
            // Stay above content added to the window later, once that content
            // is fully built.
            if (static_cast<QChildEvent *>(event)->child()->isWidgetType() && !m_raisePending) {
                m_raisePending = true;
                QMetaObject::invokeMethod(
                    this,
                    [this] {
                        m_raisePending = false;
                        raiseAboveContent();
                    },
                    Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ToastOverlayView::paintShadows(QPainter &p, const QPointF &origin) const
{
    for (const Ghost &ghost : std::as_const(m_ghosts)) {
        const qreal scale = 1 - 0.1 * ghost.progress;
        const qreal opacity = 1 - ghost.progress;
        QRectF rect = toParent(ghost.rect).translated(origin);
        const QPointF centre = rect.center();
        rect.setSize(rect.size() * scale);
        rect.moveCenter(centre);
        paintShadow(p, rect, opacity);
        p.setOpacity(opacity);
        p.drawPixmap(rect, ghost.picture, QRectF(ghost.picture.rect()));
        p.setOpacity(1);
    }
    for (const QUuid &id : std::as_const(m_order)) {
        const Slot &slot = m_slots.value(id);
        paintShadow(p, toParent(slot.current).translated(origin), slot.opacity);
    }
}
