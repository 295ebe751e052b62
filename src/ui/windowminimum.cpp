// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowminimum.h"

#include <QEvent>
#include <QLayout>
#include <QPointer>
#include <QResizeEvent>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <optional>

namespace {

class WindowMinimum final : public QObject
{
public:
    WindowMinimum(QWidget *view, const QSize &size)
        : QObject(view)
        , m_size(size)
    {
        view->installEventFilter(this);
        apply(view);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::ParentChange && watched == parent())
            apply(static_cast<QWidget *>(watched));
        return false;
    }

private:
    void apply(QWidget *view) const
    {
        view->setMinimumSize(view->isWindow() ? m_size : QSize(0, 0));
    }

    QSize m_size;
};

class ScreenFit final : public QObject
{
public:
    explicit ScreenFit(QWidget *window)
        : QObject(window)
        , m_window(window)
        , m_designed(window->minimumSize())
    {
        window->installEventFilter(this);
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched != m_window)
            return false;
        if (event->type() == QEvent::Show) {
            if (QWindow *handle = m_window->windowHandle(); handle && !m_followsScreen) {
                m_followsScreen = true;
                connect(handle, &QWindow::screenChanged, this, &ScreenFit::fit);
            }
            fit();
        } else if (event->type() == QEvent::LayoutRequest && m_window->isVisible()) {
            fit();
        } else if (event->type() == QEvent::Resize && m_window->isVisible()) {
            followResize(*static_cast<QResizeEvent *>(event));
        } else if (event->type() == QEvent::Move && m_window->isVisible()
                   && m_window->frameGeometry().size() - m_window->size() != m_margins) {
            // The frame a window manager puts around the window is known only once it has put
            // it there (on X11, after the window is mapped, which moves it): the room inside the
            // area is worked out again with it. A move by the user leaves the frame as it was.
            fit();
        }
        return false;
    }

private:
    // A layout that comes to need more room raises the window's minimum itself (a tab with a
    // wider page is shown), and the window grows with it before fit() hears of it: that growth
    // is undone when the need goes, as fit()'s own. Any other new size is the user's.
    void followResize(const QResizeEvent &event)
    {
        const QSize before = event.oldSize();
        const QSize least = m_window->minimumSize();
        const bool forced = before.isValid()
            && (before.width() < least.width() || before.height() < least.height())
            && event.size() == before.expandedTo(least);
        if (forced) {
            if (!m_grownFrom)
                m_grownFrom = before;
            m_grownTo = event.size();
        } else if (m_grownFrom && event.size() != m_grownTo) {
            m_grownFrom.reset();
        }
    }

    void fit()
    {
        const QScreen *screen = m_window->screen();
        if (!screen || m_window->isMaximized() || m_window->isFullScreen())
            return;
        const QRect area = screen->availableGeometry();
        const QSize margins = m_window->frameGeometry().size() - m_window->size();
        m_margins = margins;
        const QSize room = (area.size() - margins).expandedTo(QSize(1, 1));
        // The layout's own minimum no longer shows in minimumSize() once one is set here.
        QSize needed = m_designed;
        if (const QLayout *layout = m_window->layout())
            needed = needed.expandedTo(layout->totalMinimumSize());
        const QSize least = needed.boundedTo(room);

        // Worked out here rather than read back: a window's new size may arrive from the window
        // system later.
        const QSize before = m_window->size();
        QSize size = before.expandedTo(least);
        if (size != before) {
            if (!m_grownFrom)
                m_grownFrom = before;
        } else if (m_grownFrom) {
            if (size != m_grownTo) {
                m_grownFrom.reset(); // resized by the user since: that size is theirs
            } else {
                size = m_grownFrom->expandedTo(least);
                if (size == *m_grownFrom)
                    m_grownFrom.reset();
            }
        }
        size = size.boundedTo(room);
        // Known before the resize, which reports back at once.
        m_grownTo = size;
        if (m_window->minimumSize() != least)
            m_window->setMinimumSize(least);
        if (size != m_window->size())
            m_window->resize(size);

        const QRect frame(m_window->frameGeometry().topLeft(), size + margins);
        if (area.contains(frame))
            return;
        m_window->move(qBound(area.left(), frame.left(), area.right() + 1 - frame.width()),
                       qBound(area.top(), frame.top(), area.bottom() + 1 - frame.height()));
    }

    QWidget *m_window;
    QSize m_designed;
    std::optional<QSize> m_grownFrom;
    QSize m_grownTo;
    // The frame around the window when the room was last worked out.
    QSize m_margins;
    bool m_followsScreen = false;
};

} // namespace

namespace Ui {

void setWindowMinimumSize(QWidget *view, const QSize &size)
{
    new WindowMinimum(view, size);
}

void keepWithinScreen(QWidget *window)
{
    new ScreenFit(window);
}

} // namespace Ui
