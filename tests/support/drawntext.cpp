// SPDX-License-Identifier: GPL-3.0-or-later
#include "drawntext.h"

#include <QAbstractItemDelegate>
#include <QAbstractItemView>
#include <QGuiApplication>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QStyleOptionViewItem>
#include <QWidget>

#include <cmath>

namespace {

class RecordingEngine final : public QPaintEngine
{
public:
    RecordingEngine()
        : QPaintEngine(QPaintEngine::AllFeatures)
    { }

    QStringList texts;

    bool begin(QPaintDevice *) override { return true; }
    bool end() override { return true; }
    void updateState(const QPaintEngineState &) override { }
    void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { }
    void drawPath(const QPainterPath &) override { }
    void drawPolygon(const QPointF *, int, PolygonDrawMode) override { }
    void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
    Type type() const override { return QPaintEngine::User; }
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
        QPainter painter(&device);
        paint(painter);
    }
    return device.engine.texts;
}

QStringList DrawnText::ofRow(QAbstractItemView *view, const QModelIndex &index, int width)
{
    QStyleOptionViewItem option;
    option.initFrom(view->viewport());
    option.rect = view->visualRect(index);
    option.widget = view;
    option.state |= QStyle::State_Enabled;
    if (width >= 0)
        option.rect.setWidth(width);
    QAbstractItemDelegate *delegate = view->itemDelegateForIndex(index);
    option.rect.moveTopLeft({0, 0});
    return record(option.rect.size(),
                  [&](QPainter &painter) { delegate->paint(&painter, option, index); });
}

QStringList DrawnText::ofWidget(QWidget *widget)
{
    RecordingDevice device(widget->size());
    widget->render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    return device.engine.texts;
}
