// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firstframe.h"

#include <QEvent>
#include <QWidget>

namespace {

class FirstPaintFilter final : public QObject
{
public:
    FirstPaintFilter(QWidget *window, std::function<void()> then)
        : QObject(window)
        , m_then(std::move(then))
    {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint) {
            watched->removeEventFilter(this);
            // After this paint has been handled, so the frame is really drawn.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    if (m_then)
                        m_then();
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::function<void()> m_then;
};

} // namespace

namespace FirstFrame {

void whenDrawn(QWidget *window, std::function<void()> then)
{
    if (window)
        new FirstPaintFilter(window, std::move(then));
}

} // namespace FirstFrame
