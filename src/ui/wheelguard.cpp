// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/wheelguard.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QWheelEvent>

namespace {

// Redirects wheel turns over combo boxes and spin boxes without the focus to the scroll area they
// lie in. install() puts one Guard on the application object, so that eventFilter() sees an event
// before its receiver does. Polish events are used to adjust the focus policy; wheel events are
// put to acceptsWheel() and, when it declines, handed to scrollInstead(), which takes its target
// from scrollAreaAround().
bool isGuarded(const QObject *object)
{
    return qobject_cast<const QComboBox *>(object)
        || qobject_cast<const QAbstractSpinBox *>(object);
}

// The scroll area whose scrolled content the control is part of, if any; an area the control
// merely sits beside (in a margin or a corner of it) does not scroll it.
QAbstractScrollArea *scrollAreaAround(QWidget *control)
{
    // The climb ends at the control's own window, so a turn inside a dialog does not scroll the
    // window behind it.
    for (QWidget *w = control->parentWidget(); w && !w->isWindow(); w = w->parentWidget()) {
        auto *area = qobject_cast<QAbstractScrollArea *>(w);
        if (area && area->viewport()->isAncestorOf(control))
            return area;
    }
    return nullptr;
}

class Guard final : public QObject
{
public:
    using QObject::QObject;

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        switch (event->type()) {
        case QEvent::Polish:
            // A wheel turn over the control would focus it first, and then change it.
            if (isGuarded(watched)) {
                auto *widget = static_cast<QWidget *>(watched);
                // Only WheelFocus is lowered: a control with a narrower policy, such as
                // Qt::NoFocus, keeps it.
                if (widget->focusPolicy() == Qt::WheelFocus)
                    widget->setFocusPolicy(Qt::StrongFocus);
            }
            break;
        case QEvent::Wheel:
            if (isGuarded(watched) && !WheelGuard::acceptsWheel(watched))
                return scrollInstead(static_cast<QWidget *>(watched),
                                     static_cast<QWheelEvent *>(event));
            break;
        default:
            break;
        }
        return false;
    }

private:
    static bool scrollInstead(QWidget *control, QWheelEvent *event)
    {
        // Ignored from the start: if no area is found, Qt goes on to offer the turn to the
        // control's parents, while returning true keeps it from the control itself.
        event->ignore();
        QAbstractScrollArea *area = scrollAreaAround(control);
        if (!area)
            return true;
        QWidget *viewport = area->viewport();
        const QPointF position = viewport->mapFromGlobal(event->globalPosition());
        // A new event is needed because the position of the original is relative to the control,
        // not to the viewport.
        QWheelEvent forwarded(position, event->globalPosition(), event->pixelDelta(),
                              event->angleDelta(), event->buttons(), event->modifiers(),
                              event->phase(), event->inverted(), event->source(),
                              event->pointingDevice());
        QCoreApplication::sendEvent(viewport, &forwarded);
        event->setAccepted(forwarded.isAccepted());
        return true;
    }
};

} // namespace

namespace WheelGuard {

void install()
{
    static Guard *guard = nullptr;
    // Without an application object nothing is recorded, so a later call can still install the
    // guard.
    if (guard || !qApp)
        return;
    guard = new Guard(qApp);
    qApp->installEventFilter(guard);
}

bool acceptsWheel(const QObject *control)
{
    const auto *widget = qobject_cast<const QWidget *>(control);
    return widget && widget->hasFocus();
}

} // namespace WheelGuard
