// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/stablescrollarea.h"

#include <QApplication>
#include <QEvent>
#include <QScrollBar>

#include <utility>

StableScrollArea::StableScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // The page's controls take the focus and the area scrolls to each; the area itself shows no
    // focus, and Tab would stop on it with nothing to see.
    setFocusPolicy(Qt::NoFocus);
    // Without a horizontal bar the area still scrolls sideways to show a focused or wide child,
    // and nothing would bring it back: the left of the page would stay out of view.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value != 0 && horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            horizontalScrollBar()->setValue(0);
    });
    // A scroll of the user's (or a view's own, to show something) is where the anchor now is;
    // one that comes from the page changing size is not.
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_inLayout && !m_correcting)
            takeAnchor();
    });
    // A control the user clicks or tabs to is taken where it is, before the page changes for it.
    connect(qApp, &QApplication::focusChanged, this, [this] {
        if (anchor() != m_anchor)
            takeAnchor();
    });
}

StableScrollArea::~StableScrollArea()
{
    // The page's controls die in QWidget's destructor, after this object's members: a focus
    // change or an event they send on their way out must not reach the anchor's bookkeeping.
    disconnect(qApp, &QApplication::focusChanged, this, nullptr);
    disconnect(verticalScrollBar(), nullptr, this, nullptr);
    disconnect(horizontalScrollBar(), nullptr, this, nullptr);
    for (const QPointer<QWidget> &link : std::as_const(m_chain)) {
        if (link)
            link->removeEventFilter(this);
    }
    if (m_kept)
        m_kept->removeEventFilter(this);
}

void StableScrollArea::setFollowsContentWidth(bool follows)
{
    m_followsContentWidth = follows;
    if (follows)
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    updateGeometry();
}

QSize StableScrollArea::minimumSizeHint() const
{
    QSize hint = QScrollArea::minimumSizeHint();
    if (!m_followsContentWidth || !widget())
        return hint;
    const int bar = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
        ? 0
        : verticalScrollBar()->sizeHint().width();
    const int frame = 2 * frameWidth();
    hint.setWidth(qMax(hint.width(), widget()->minimumSizeHint().width() + bar + frame));
    return hint;
}

bool StableScrollArea::focusNextPrevChild(bool next)
{
    // A move asked for while the focus sits on a control that has just been disabled or hidden
    // is that control passing the focus on: it is kept where it is instead. A control already
    // kept passes it on (that is a Tab).
    QWidget *focused = focusWidget();
    const bool busy = focused && (!focused->isEnabled() || focused->isHidden());
    if (busy && focused != m_kept && isAncestorOf(focused)) {
        if (m_kept)
            m_kept->removeEventFilter(this);
        m_kept = focused;
        focused->installEventFilter(this);
        return true;
    }
    return QScrollArea::focusNextPrevChild(next);
}

bool StableScrollArea::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        // The content needs another width at least (a card grew a row): the layouts around the
        // area hear of it, or a splitter would keep the area narrower than the content.
        if (m_followsContentWidth)
            updateGeometry();
        // The page is laid out anew once this event is through.
        QMetaObject::invokeMethod(this, &StableScrollArea::keepAnchor, Qt::QueuedConnection);
    }
    if (watched == m_kept
        && (((event->type() == QEvent::EnabledChange || event->type() == QEvent::ShowToParent)
             && m_kept->isEnabled() && !m_kept->isHidden())
            || event->type() == QEvent::FocusOut)) {
        m_kept->removeEventFilter(this);
        m_kept = nullptr;
    }
    if (event->type() == QEvent::Move && watched != widget() && !m_correcting
        && m_chain.contains(static_cast<QWidget *>(watched)))
        keepAnchor();
    if (watched == widget() && event->type() == QEvent::Resize) {
        const bool outer = std::exchange(m_inLayout, true);
        const bool handled = QScrollArea::eventFilter(watched, event);
        m_inLayout = outer;
        keepAnchor();
        return handled;
    }
    return QScrollArea::eventFilter(watched, event);
}

bool StableScrollArea::event(QEvent *event)
{
    if (event->type() != QEvent::LayoutRequest)
        return QScrollArea::event(event);
    const bool outer = std::exchange(m_inLayout, true);
    const bool handled = QScrollArea::event(event);
    m_inLayout = outer;
    keepAnchor();
    return handled;
}

QWidget *StableScrollArea::anchor() const
{
    QWidget *focused = m_kept ? m_kept.data() : focusWidget();
    if (!focused || !widget() || !widget()->isAncestorOf(focused))
        return nullptr;
    return focused;
}

int StableScrollArea::anchorTop(const QWidget *anchor) const
{
    // A control hidden while it is busy keeps its place in its parent, which the layouts move.
    return anchor->mapTo(viewport(), QPoint(0, 0)).y();
}

void StableScrollArea::takeAnchor()
{
    QWidget *held = anchor();
    if (held != m_anchor) {
        // Each move of the anchor or of a parent on the page is undone as it happens, before a
        // frame could show it moved.
        for (const QPointer<QWidget> &link : std::as_const(m_chain)) {
            if (link)
                link->removeEventFilter(this);
        }
        m_chain.clear();
        for (QWidget *link = held; link && link != widget(); link = link->parentWidget()) {
            link->installEventFilter(this);
            m_chain.append(link);
        }
    }
    m_anchor = held;
    if (m_anchor)
        m_anchorTop = anchorTop(m_anchor);
}

void StableScrollArea::keepAnchor()
{
    QWidget *current = anchor();
    if (!current || current != m_anchor) {
        takeAnchor();
        return;
    }
    // Only a control in view is held there: one scrolled away is not what the user looks at.
    if (m_anchorTop + current->height() <= 0 || m_anchorTop >= viewport()->height())
        return;
    const int moved = anchorTop(current) - m_anchorTop;
    if (moved == 0)
        return;
    QScrollBar *bar = verticalScrollBar();
    const bool outer = std::exchange(m_correcting, true);
    bar->setValue(bar->value() + moved);
    m_correcting = outer;
    // What the range does not allow yet (the page grows after its parts have moved) is made up
    // for by a later pass.
}
