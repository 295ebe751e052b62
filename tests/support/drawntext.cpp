// SPDX-License-Identifier: GPL-3.0-or-later
#include "drawntext.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <cmath>
#include <optional>

namespace {

// Records the texts that painting code draws instead of producing pixels. A QPainter opened on a
// RecordingDevice sends its calls to the RecordingEngine inside, which follows the clip through
// updateState and notes text items in drawTextItem: in texts, and again in cutTexts when they
// stick out of the clip sideways. The DrawnText functions set up such a device for a paint
// function, a view's row or a widget, then read one of the two lists. Each call uses a fresh
// device, so nothing carries over.
class RecordingEngine final : public QPaintEngine
{
public:
    // Claims every feature, so that QPainter hands its drawing over as it is rather than emulating
    // a missing feature by other calls.
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }

    QStringList texts;
    QStringList cutTexts;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &state) override
    {
        // The clip the painter asks for, as a rectangle in the device's coordinates: the rows
        // and widgets looked at here clip to rectangles and paint untransformed.
        const QPaintEngine::DirtyFlags dirty = state.state();
        // The two clip changes come before the enabled flag, because clipTo sets m_clipEnabled
        // itself and the painter's own flag must have the last word.
        if (dirty & QPaintEngine::DirtyClipPath)
            clipTo(state.clipOperation(), state.clipPath().boundingRect());
        if (dirty & QPaintEngine::DirtyClipRegion)
            clipTo(state.clipOperation(), QRectF(state.clipRegion().boundingRect()));
        if (dirty & QPaintEngine::DirtyClipEnabled)
            m_clipEnabled = state.isClipEnabled();
    }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawPath(const QPainterPath &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawTextItem(const QPointF &position, const QTextItem &item) override
    {
        texts << item.text();
        // Half a pixel of slack absorbs rounding: with a clip from 0 to 100, a text from 4 to
        // 100.4 passes and one from 4 to 101 counts as cut. Height is not looked at.
        if (m_clipEnabled && m_clip
            && (position.x() < m_clip->left() - 0.5
                || position.x() + item.width() > m_clip->right() + 0.5))
            cutTexts << item.text();
    }
    Type type() const override { return QPaintEngine::User; }

private:
    void clipTo(Qt::ClipOperation operation, const QRectF &rect)
    {
        // With a clip from 0 to 100, intersecting 50 to 150 leaves 50 to 100; an intersection with
        // no earlier clip simply becomes the clip.
        if (operation == Qt::NoClip)
            m_clip.reset();
        else if (operation == Qt::IntersectClip && m_clip)
            m_clip = m_clip->intersected(rect);
        else
            m_clip = rect;
        m_clipEnabled = operation != Qt::NoClip;
    }

    std::optional<QRectF> m_clip;
    bool m_clipEnabled = false;
};

class RecordingDevice final : public QPaintDevice
{
public:
    explicit RecordingDevice(const QSize &size)
        : m_size(size)
    { }

    mutable RecordingEngine engine;

    QPaintEngine *paintEngine() const override { return &engine; }

protected:
    int metric(PaintDeviceMetric metric) const override
    {
        // The screen's resolution, so that fonts measure as they do in the widgets.
        const QScreen *screen = QGuiApplication::primaryScreen();
        const int dpi = screen ? int(std::lround(screen->logicalDotsPerInch())) : 96;
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmWidthMM:
            // Pixels over dpi times 25.4, kept in integers: 960 pixels at 96 dpi give 254 mm.
            return m_size.width() * 254 / (dpi * 10);
        case PdmHeightMM:
            return m_size.height() * 254 / (dpi * 10);
        case PdmNumColors:
            return INT_MAX;
        case PdmDepth:
            return 32;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return dpi;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        }
        return 0;
    }

private:
    QSize m_size;
};

} // namespace

QStringList DrawnText::record(const QSize &size, const std::function<void(QPainter &)> &paint)
{
    RecordingDevice device(size);
    {
        // The inner block ends the painter before the device it paints on goes away.
        QPainter painter(&device);
        paint(painter);
    }
    return device.engine.texts;
}

namespace {

QStringList paintRow(QAbstractItemView *view, const QModelIndex &index, int width, bool cutOnly)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.widget = view;
    option.state |= QStyle::State_Enabled;
    if (width >= 0)
        option.rect.setWidth(width);
    QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
    // The device is only as large as the row, so the row moves to its origin; a row 240 pixels
    // down the view would otherwise be painted outside it.
    option.rect.moveTopLeft({0, 0});
    const auto paint = [&](QPainter &painter) { delegate->paint(&painter, option, index); };
    return cutOnly ? DrawnText::cut(option.rect.size(), paint)
                   : DrawnText::record(option.rect.size(), paint);
}

} // namespace

QStringList DrawnText::ofRow(QAbstractItemView *view, const QModelIndex &index, int width)
{
    return paintRow(view, index, width, false);
}

QStringList DrawnText::cut(const QSize &size, const std::function<void(QPainter &)> &paint)
{
    RecordingDevice device(size);
    {
        QPainter painter(&device);
        paint(painter);
    }
    return device.engine.cutTexts;
}

QStringList DrawnText::cutOfRow(QAbstractItemView *view, const QModelIndex &index, int width)
{
    return paintRow(view, index, width, true);
}

QStringList DrawnText::ofWidget(QWidget *widget)
{
    RecordingDevice device(widget->size());
    // No render flags means that neither children nor the window background are drawn; the empty
    // region stands for the whole widget.
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.engine.texts;
}
