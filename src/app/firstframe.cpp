// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/firstframe.h"

#include "platform/memorypages.h"

#include <QBackingStore>
#include <QEvent>
#include <QImage>
#include <QRegion>
#include <QThreadPool>
#include <QWidget>

#include <vector>

namespace {

// One per window waiting for its paint, holding everything that waits, in the order it was asked
// for: a filter each would run them last-asked first (event filters are called newest first), so
// that a report of the frame would wait for the work the frame was meant to go before.
class FirstPaintFilter final : public QObject
{
public:
    explicit FirstPaintFilter(QWidget *window)
        : QObject(window)
    {
        window->installEventFilter(this);
    }

    bool hasFired() const { return m_fired; }
    void add(std::function<void()> then) { m_waiting.push_back(std::move(then)); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_fired) {
            m_fired = true;
            watched->removeEventFilter(this);
            // After this paint has been handled, so the frame is really drawn.
            QMetaObject::invokeMethod(
                this,
                [this] {
                    const std::vector<std::function<void()>> waiting = std::move(m_waiting);
                    for (const std::function<void()> &then : waiting) {
                        if (then)
                            then();
                    }
                    deleteLater();
                },
                Qt::QueuedConnection);
        }
        return false;
    }

private:
    std::vector<std::function<void()>> m_waiting;
    bool m_fired = false;
};

} // namespace

namespace FirstFrame {

void whenDrawn(QWidget *window, std::function<void()> then)
{
    if (!window)
        return;
    FirstPaintFilter *filter = nullptr;
    for (QObject *child : window->children()) {
        auto *waiting = dynamic_cast<FirstPaintFilter *>(child);
        if (waiting && !waiting->hasFired())
            filter = waiting;
    }
    if (!filter)
        filter = new FirstPaintFilter(window);
    filter->add(std::move(then));
}

void prepareMemory(QWidget *window)
{
    QBackingStore *const store = window ? window->backingStore() : nullptr;
    if (!store)
        return;
    // The size the first paint would give it; that paint then draws into this memory.
    if (store->size() != window->size())
        store->resize(window->size());
    // The store's memory exists only within a paint: a Wayland store makes its buffer when a
    // paint begins, and before that has none to give. An empty paint makes it (and changes no
    // pixel); the window's first real paint then draws into the same buffer.
    store->beginPaint(QRegion());
    const QPaintDevice *const device = store->paintDevice();
    const bool image = device && device->devType() == QInternal::Image;
    const uchar *const bits = image ? static_cast<const QImage *>(device)->constBits() : nullptr;
    const auto size = image ? std::size_t(static_cast<const QImage *>(device)->sizeInBytes()) : 0;
    store->endPaint();
    if (!bits)
        return;
    // A store resized or gone meanwhile leaves the call nothing, or pages nobody draws into.
    QThreadPool::globalInstance()->start([bits, size] { MemoryPages::makePresent(bits, size); });
}

} // namespace FirstFrame
