// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/stablescrollarea.h"

#include <QEvent>
#include <QScrollBar>

StableScrollArea::StableScrollArea(QWidget *parent)
    : QScrollArea(parent)
{
    // Without a horizontal bar the area still scrolls sideways to show a focused or wide child,
    // and nothing would bring it back: the left of the page would stay out of view.
    connect(horizontalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
        if (value != 0 && horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
            horizontalScrollBar()->setValue(0);
    });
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
    // A move asked for while the focus sits on a control that has just been disabled is that
    // control passing the focus on: it is kept where it is instead. A control already kept
    // disabled passes it on (that is a Tab).
    QWidget *focused = focusWidget();
    if (focused && !focused->isEnabled() && focused != m_kept && isAncestorOf(focused)) {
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
    // The content needs another width at least (a card grew a row): the layouts around the area
    // hear of it, or a splitter would keep the area narrower than the content.
    if (m_followsContentWidth && watched == widget() && event->type() == QEvent::LayoutRequest)
        updateGeometry();
    if (watched == m_kept
        && ((event->type() == QEvent::EnabledChange && m_kept->isEnabled())
            || event->type() == QEvent::FocusOut)) {
        m_kept->removeEventFilter(this);
        m_kept = nullptr;
    }
    return QScrollArea::eventFilter(watched, event);
}
