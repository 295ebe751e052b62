// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/windowminimum.h"

#include <QEvent>
#include <QWidget>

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

} // namespace

namespace Ui {

void setWindowMinimumSize(QWidget *view, const QSize &size)
{
    new WindowMinimum(view, size);
}

} // namespace Ui
