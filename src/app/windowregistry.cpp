// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/windowregistry.h"

#include "app/firstframe.h"
#include "platform/userdefaults.h"
#include "ui/accessibleroles.h"
#include "ui/windowminimum.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QScreen>
#include <QWidget>

namespace {

// The screen that shows the largest part of `frame`, if any shows a part of it.
const QScreen *screenShowing(const QRect &frame)
{
    const QScreen *best = nullptr;
    qint64 bestArea = 0;
    for (const QScreen *screen : QGuiApplication::screens()) {
        const QRect shared = screen->availableGeometry() & frame;
        const qint64 area = qint64(shared.width()) * shared.height();
        if (area > bestArea)
            best = screen, bestArea = area;
    }
    return best;
}

// Moves the window wholly into `area`, made smaller where it does not fit: a window kept from a
// larger screen or a different arrangement of screens must not open partly out of reach.
void fitInto(QWidget *window, const QRect &area)
{
    const QRect frame = window->frameGeometry();
    const QSize margins = frame.size() - window->size();
    window->resize(window->size().boundedTo(area.size() - margins));
    const QSize outer = window->size() + margins;
    window->move(qBound(area.left(), frame.left(), area.left() + area.width() - outer.width()),
                 qBound(area.top(), frame.top(), area.top() + area.height() - outer.height()));
}

} // namespace

WindowRegistry::WindowRegistry(QObject *parent)
    : QObject(parent)
{ }

WindowRegistry::~WindowRegistry()
{
    for (auto it = m_open.cbegin(); it != m_open.cend(); ++it) {
        if (QWidget *window = it.value()) {
            keepPlace(it.key(), window);
            delete window;
        }
    }
}

void WindowRegistry::registerWindow(WindowSpec spec)
{
    if (!m_specs.contains(spec.id))
        m_order.append(spec.id);
    m_specs.insert(spec.id, std::move(spec));
}

bool WindowRegistry::open(const QString &id)
{
    const auto spec = m_specs.constFind(id);
    if (spec == m_specs.cend())
        return false;

    QWidget *window = m_open.value(id);
    if (!window) {
        window = spec->build();
        window->setAttribute(Qt::WA_DeleteOnClose);
        window->setObjectName(id);
        window->setWindowTitle(spec->title);
        AccessibleRoles::exposeAsWindow(window);
        Ui::keepWithinScreen(window);
        if (!spec->defaultSize.isEmpty())
            window->resize(spec->defaultSize.expandedTo(window->minimumSize()));
        place(id, window, !spec->defaultSize.isEmpty());
        m_open.insert(id, window);
        window->installEventFilter(this);
        window->show();
        FirstFrame::prepareMemory(window);
        Q_EMIT windowOpened(id, window);
    } else {
        if (window->isMinimized())
            window->showNormal();
        window->show();
    }
    window->raise();
    window->activateWindow();
    return true;
}

void WindowRegistry::place(const QString &id, QWidget *window, bool sized) const
{
    // A window placed by the application keeps its place when its native window is made again
    // (as a window is when a web view first appears in it); one placed by the window manager
    // would be placed anew.
    if (m_places) {
        const QByteArray kept = m_places->value(placeKey(id)).toByteArray();
        // Made first, the native window knows its frame, which the kept place includes.
        if (!kept.isEmpty())
            window->winId();
        if (!kept.isEmpty() && window->restoreGeometry(kept)) {
            if (const QScreen *screen = screenShowing(window->frameGeometry())) {
                fitInto(window, screen->availableGeometry());
                return;
            }
        }
    }
    const QWidget *beside = QApplication::activeWindow();
    const QScreen *screen = beside ? beside->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        if (!sized)
            window->adjustSize();
        return;
    }
    const QRect area = screen->availableGeometry();
    // The size the content asks for, as far as the screen has room (adjustSize() would stop at
    // two thirds of the screen and cut a window that needs more). A default size is no larger
    // than the screen either.
    if (!sized)
        window->resize(window->sizeHint().expandedTo(window->minimumSizeHint()));
    window->resize(window->size().boundedTo(area.size()));
    QRect frame(QPoint(0, 0), window->size());
    frame.moveCenter(area.center());
    window->move(qMax(area.left(), frame.left()), qMax(area.top(), frame.top()));
}

void WindowRegistry::keepPlace(const QString &id, const QWidget *window) const
{
    if (m_places && !window->isMinimized())
        m_places->setValue(placeKey(id), window->saveGeometry());
}

bool WindowRegistry::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType()) {
        auto *window = static_cast<QWidget *>(watched);
        const auto *key = static_cast<QKeyEvent *>(event);
        // A key that reaches the window itself was taken by none of its controls.
        if (key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier
            && m_open.value(window->objectName()) == window
            && !m_openOnEscape.contains(window->objectName())) {
            window->close();
            return true;
        }
    }
    if (event->type() == QEvent::Close && watched->isWidgetType()) {
        auto *window = static_cast<QWidget *>(watched);
        if (m_open.value(window->objectName()) == window)
            keepPlace(window->objectName(), window);
    }
    return QObject::eventFilter(watched, event);
}
