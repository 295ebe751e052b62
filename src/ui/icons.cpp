// SPDX-License-Identifier: GPL-3.0-or-later
#include "ui/icons.h"

#include <QFuture>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>
#include <QThread>
#include <QWidget>
#include <QtConcurrentRun>

#include <optional>

using namespace Qt::StringLiterals;

// The glyphs live in a static library, whose resource initialiser the linker
// would drop as unreferenced.
static void initIconResources()
{
    // The macro declares a function in the global namespace, so this call has to stay outside the
    // anonymous namespace below.
    Q_INIT_RESOURCE(icons);
}

namespace {

// Maps the name callers use to the base name of an SVG resource. Both are views of string
// literals, so the table is a compile-time constant that the pool thread can read without a lock.
struct Entry
{
    QLatin1StringView symbol;
    QLatin1StringView file;
};

// Several symbols may share one glyph; the file names follow the symbol they were drawn for.
constexpr Entry table[] = {
    {"antenna.radiowaves.left.and.right"_L1, "antenna.radiowaves.left.and.right"_L1},
    {"arrow.clockwise.circle"_L1, "arrow.clockwise.circle"_L1},
    {"checkmark"_L1, "checkmark"_L1},
    {"checkmark.circle.fill"_L1, "checkmark.circle.fill"_L1},
    {"chevron.left.forwardslash.chevron.right"_L1, "chevron.left.forwardslash.chevron.right"_L1},
    {"cpu"_L1, "cpu"_L1},
    {"cylinder.split.1x2.fill"_L1, "cylinder.split.1x2.fill"_L1},
    {"doc.on.doc"_L1, "doc.on.doc"_L1},
    {"doc.text.fill"_L1, "doc.text.fill"_L1},
    {"envelope"_L1, "envelope.fill"_L1},
    {"envelope.fill"_L1, "envelope.fill"_L1},
    {"exclamationmark.triangle.fill"_L1, "exclamationmark.triangle.fill"_L1},
    {"externaldrive.fill"_L1, "externaldrive.fill"_L1},
    {"gearshape.fill"_L1, "gearshape.fill"_L1},
    {"globe"_L1, "globe"_L1},
    {"heart.text.square.fill"_L1, "heart.text.square.fill"_L1},
    {"info.circle.fill"_L1, "info.circle.fill"_L1},
    {"ladybug"_L1, "ladybug.fill"_L1},
    {"ladybug.fill"_L1, "ladybug.fill"_L1},
    {"link"_L1, "link"_L1},
    {"magnifyingglass"_L1, "magnifyingglass"_L1},
    {"network"_L1, "network"_L1},
    {"person.3.fill"_L1, "person.3.fill"_L1},
    {"questionmark.square.dashed"_L1, "questionmark.square.dashed"_L1},
    {"rectangle.stack.badge.plus"_L1, "rectangle.stack.badge.plus"_L1},
    {"server.rack"_L1, "server.rack"_L1},
    {"square.grid.2x2.fill"_L1, "square.grid.2x2.fill"_L1},
    {"stethoscope"_L1, "stethoscope"_L1},
    {"terminal.fill"_L1, "terminal.fill"_L1},
    {"text.alignleft"_L1, "text.alignleft"_L1},
    {"trash"_L1, "trash"_L1},
    {"lock.fill"_L1, "lock.fill"_L1},
    {"arrow.up.forward.square"_L1, "arrow.up.forward.square"_L1},
    {"tray"_L1, "tray"_L1},
    {"tray.and.arrow.down"_L1, "tray.and.arrow.down"_L1},
    {"arrow.uturn.up"_L1, "arrow.uturn.up"_L1},
    {"curlybraces.square"_L1, "curlybraces.square"_L1},
    {"bolt.horizontal.fill"_L1, "bolt.horizontal.fill"_L1},
    {"play.fill"_L1, "play.fill"_L1},
    {"square.and.arrow.down"_L1, "square.and.arrow.down"_L1},
    {"key.fill"_L1, "key.fill"_L1},
    {"externaldrive.badge.plus"_L1, "externaldrive.badge.plus"_L1},
    {"clock.arrow.circlepath"_L1, "clock.arrow.circlepath"_L1},
    {"checkmark.circle"_L1, "checkmark.circle"_L1},
    {"globe.americas"_L1, "globe.americas"_L1},
    {"folder.badge.questionmark"_L1, "folder.badge.questionmark"_L1},
    {"wrench.and.screwdriver.fill"_L1, "wrench.and.screwdriver.fill"_L1},
    {"xmark"_L1, "xmark"_L1},
    {"xmark.circle.fill"_L1, "xmark.circle.fill"_L1},
    {"xmark.octagon.fill"_L1, "xmark.octagon.fill"_L1},
    {"chevron.left"_L1, "chevron.left"_L1},
    {"chevron.right"_L1, "chevron.right"_L1},
    {"mountain.2.fill"_L1, "mountain.2.fill"_L1},
    {"stop.fill"_L1, "stop.fill"_L1},
    {"mountain.2"_L1, "mountain.2"_L1},
    {"arrow.triangle.2.circlepath"_L1, "arrow.triangle.2.circlepath"_L1},
    {"arrow.clockwise"_L1, "arrow.clockwise"_L1},
    {"arrow.triangle.2.circlepath.circle.fill"_L1, "arrow.triangle.2.circlepath.circle.fill"_L1},
    {"macwindow"_L1, "macwindow"_L1},
    {"power"_L1, "power"_L1},
    {"curlybraces"_L1, "curlybraces"_L1},
    {"shield.fill"_L1, "shield.fill"_L1},
    {"folder.fill"_L1, "folder.fill"_L1},
    {"lock.shield.fill"_L1, "lock.shield.fill"_L1},
    {"exclamationmark.triangle"_L1, "exclamationmark.triangle"_L1},
    {"arrow.down.circle.fill"_L1, "arrow.down.circle.fill"_L1},
    {"arrow.down.square.fill"_L1, "arrow.down.square.fill"_L1},
    {"checkmark.seal.fill"_L1, "checkmark.seal.fill"_L1},
    {"shippingbox.fill"_L1, "shippingbox.fill"_L1},
    {"cloud.arrow.down.fill"_L1, "cloud.arrow.down.fill"_L1},
    {"plus"_L1, "plus"_L1},
    {"sparkles"_L1, "sparkles"_L1},
    {"sidebar.left"_L1, "sidebar.left"_L1},
    {"link.badge.minus"_L1, "link.badge.minus"_L1},
    {"slider.horizontal.3"_L1, "slider.horizontal.3"_L1},
    {"envelope.open"_L1, "envelope.open"_L1},
    {"envelope.open.fill"_L1, "envelope.open.fill"_L1},
    {"checklist"_L1, "checklist"_L1},
    {"person.fill"_L1, "person.fill"_L1},
    {"arrow.right"_L1, "arrow.right"_L1},
    {"shield.slash.fill"_L1, "shield.slash.fill"_L1},
    {"display"_L1, "display"_L1},
    {"iphone"_L1, "iphone"_L1},
    {"paperplane.fill"_L1, "paperplane.fill"_L1},
    {"hammer.fill"_L1, "hammer.fill"_L1},
    {"cursorarrow.rays"_L1, "cursorarrow.rays"_L1},
    {"folder"_L1, "folder"_L1},
    {"arrow.up.forward.app.fill"_L1, "arrow.up.forward.app.fill"_L1},
    {"rectangle.lefthalf.inset.filled.arrow.left"_L1, "rectangle.lefthalf.inset.filled.arrow.left"_L1},
    {"arrow.left.arrow.right"_L1, "arrow.left.arrow.right"_L1},
    {"line.3.horizontal.decrease.circle"_L1, "line.3.horizontal.decrease.circle"_L1},
    {"arrow.left.square"_L1, "arrow.left.square"_L1},
    {"arrow.uturn.down"_L1, "arrow.uturn.down"_L1},
    {"arrow.uturn.forward"_L1, "arrow.uturn.forward"_L1},
    {"checkmark.shield.fill"_L1, "checkmark.shield.fill"_L1},
    {"arrow.up.right"_L1, "arrow.up.right"_L1},
    {"info.circle"_L1, "info.circle"_L1},
    {"doc.text"_L1, "doc.text"_L1},
    {"hook"_L1, "hook"_L1},
    {"tablecells"_L1, "tablecells"_L1},
    {"bolt"_L1, "bolt"_L1},
    {"magnifyingglass.circle"_L1, "magnifyingglass.circle"_L1},
    {"externaldrive"_L1, "externaldrive"_L1},
    {"waveform"_L1, "waveform"_L1},
    {"wrench.fill"_L1, "wrench.fill"_L1},
    {"terminal"_L1, "terminal"_L1},
    {"folder.badge.gearshape"_L1, "folder.badge.gearshape"_L1},
    {"arrow.trianglehead.branch"_L1, "arrow.trianglehead.branch"_L1},
    {"tablecells.fill"_L1, "tablecells.fill"_L1},
    {"circle.square"_L1, "circle.square"_L1},
    {"arrow.down.circle"_L1, "arrow.down.circle"_L1},
    {"point.3.connected.trianglepath.dotted"_L1, "point.3.connected.trianglepath.dotted"_L1},
    {"arrow.down.doc"_L1, "arrow.down.doc"_L1},
    {"doc.plaintext"_L1, "doc.plaintext"_L1},
    {"chevron.up"_L1, "chevron.up"_L1},
    {"chevron.down"_L1, "chevron.down"_L1},
    {"bookmark.badge.plus"_L1, "bookmark.badge.plus"_L1},
    {"network.badge.shield.half.filled"_L1, "network.badge.shield.half.filled"_L1},
    {"arrow.up.right.and.arrow.down.left.rectangle"_L1, "arrow.up.right.and.arrow.down.left.rectangle"_L1},
    {"ant.fill"_L1, "ant.fill"_L1},
    {"arrow.down.app"_L1, "arrow.down.app"_L1},
    {"arrow.uturn.backward.circle"_L1, "arrow.uturn.backward.circle"_L1},
    {"bolt.circle.fill"_L1, "bolt.circle.fill"_L1},
    {"circle"_L1, "circle"_L1},
    {"circle.hexagongrid.fill"_L1, "circle.hexagongrid.fill"_L1},
    {"circle.lefthalf.filled"_L1, "circle.lefthalf.filled"_L1},
    {"cube.box.fill"_L1, "cube.box.fill"_L1},
    {"gauge.with.dots.needle.33percent"_L1, "gauge.with.dots.needle.33percent"_L1},
    {"heart.fill"_L1, "heart.fill"_L1},
    {"moon.fill"_L1, "moon.fill"_L1},
    {"shield.checkered"_L1, "shield.checkered"_L1},
    {"star.fill"_L1, "star.fill"_L1},
    {"sun.max.fill"_L1, "sun.max.fill"_L1},
    {"arrow.counterclockwise"_L1, "arrow.counterclockwise"_L1},
    {"camera.fill"_L1, "camera.fill"_L1},
    {"cross.case.fill"_L1, "cross.case.fill"_L1},
    {"doc.zipper"_L1, "doc.zipper"_L1},
    {"exclamationmark.octagon.fill"_L1, "exclamationmark.octagon.fill"_L1},
    {"shield.lefthalf.filled"_L1, "shield.lefthalf.filled"_L1},
    {"square.and.arrow.up"_L1, "square.and.arrow.up"_L1},
    {"building.2.fill"_L1, "building.2.fill"_L1},
    {"circle.hexagongrid"_L1, "circle.hexagongrid"_L1},
    {"cube.fill"_L1, "cube.fill"_L1},
    {"doc.fill"_L1, "doc.fill"_L1},
    {"line.3.horizontal"_L1, "line.3.horizontal"_L1},
    {"rectangle.and.text.magnifyingglass"_L1, "rectangle.and.text.magnifyingglass"_L1},
    {"shippingbox"_L1, "shippingbox"_L1},
    {"sparkle.magnifyingglass"_L1, "sparkle.magnifyingglass"_L1},
    {"w.circle.fill"_L1, "w.circle.fill"_L1},
    {"xmark.circle"_L1, "xmark.circle"_L1},
};

// Drawn for a symbol the table does not know, so a mistyped name shows up as a question mark
// instead of a blank.
constexpr QLatin1StringView fallbackFile = "questionmark.square.dashed"_L1;

// Also gives the key of the glyph cache. The main thread and the background parse both build their
// keys here; if they differed, the glyphs parsed in advance would not be found.
QString glyphPath(QLatin1StringView file)
{
    return u":/icons/"_s + file + u".svg"_s;
}

// Returns the path for the first entry that matches, or the fallback's. The result names the file
// and not the symbol, so "envelope" and "envelope.fill" lead to one path and share one parsed
// glyph.
QString resourcePath(const QString &symbol)
{
    QLatin1StringView file = fallbackFile;
    for (const Entry &entry : table) {
        if (entry.symbol == symbol) {
            file = entry.file;
            break;
        }
    }
    return glyphPath(file);
}

void ensureResources()
{
    // The initialiser of a function's static variable runs once, even when threads arrive
    // together; the comma expression only turns the void call into a value to store.
    static const bool resourcesReady = (initIconResources(), true);
    Q_UNUSED(resourcesReady);
}

using Glyphs = QHash<QString, QSvgRenderer *>;

// Every glyph, parsed by parseInBackground() on a pool thread and handed to the main thread.
QFuture<Glyphs> &parsedInBackground()
{
    // Holds one of three states: invalid when there is nothing to take over, valid and unfinished
    // while the pool thread works, valid and finished until adoptParsedInBackground() empties it.
    // Only the main thread is meant to touch it, as nothing here locks it.
    static QFuture<Glyphs> parsing;
    return parsing;
}

// Takes the glyphs parsed in the background into `cache` once they are all there; a glyph the
// main thread parsed meanwhile stays, and the other copy goes.
void adoptParsedInBackground(Glyphs &cache)
{
    QFuture<Glyphs> &parsing = parsedInBackground();
    // result() would block until the parse ends. Leaving early keeps a repaint from waiting; the
    // caller then parses the one glyph it needs itself.
    if (!parsing.isValid() || !parsing.isFinished())
        return;
    const Glyphs parsed = parsing.result();
    // Emptied so that the glyphs are taken over once. A second pass would find its own pointers in
    // the cache, treat them as duplicates and delete glyphs still in use.
    parsing = QFuture<Glyphs>();
    for (auto it = parsed.cbegin(); it != parsed.cend(); ++it) {
        // The cached copy has to be the one that stays, since renderer() has already handed out
        // references to it.
        if (cache.contains(it.key()))
            delete it.value();
        else
            cache.insert(it.key(), it.value());
    }
}

// Parsed glyphs are kept for the life of the process: there are few of them
// and they are drawn on every repaint. Views run on the main thread only.
QSvgRenderer &renderer(const QString &symbol)
{
    // Comes before any lookup: QSvgRenderer opens the path when it is constructed, and the glyph
    // it fails to load would stay in the cache.
    ensureResources();
    static Glyphs cache;
    const QString path = resourcePath(symbol);
    // The usual case on a repaint. The background result is looked at only after a miss, and the
    // cache is then asked again, because adopting may have brought in this very glyph.
    if (QSvgRenderer *r = cache.value(path))
        return *r;
    adoptParsedInBackground(cache);
    if (QSvgRenderer *r = cache.value(path))
        return *r;
    // Reached when no background parse was started, when it is still running, or when it did not
    // hold this path. The new glyph is cached, and the background copy is dropped later.
    auto *r = new QSvgRenderer(path);
    cache.insert(path, r);
    return *r;
}

// Draws a glyph in one colour at a size in device pixels. The glyph is rendered first and only its
// coverage is kept, so the colours inside the SVG do not matter.
QImage render(const QString &symbol, const QColor &color, QSize pixelSize)
{
    QImage image(pixelSize, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    // A painter cannot open on an image without pixels, so an empty size returns the null image as
    // it is.
    if (pixelSize.isEmpty())
        return image;
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    // Glyphs are square; keep them square and centred in a non-square box.
    const int side = qMin(pixelSize.width(), pixelSize.height());
    // A box of 20 by 16 gives a side of 16 and starts at x = 2, leaving 2 pixels free on the left
    // and on the right.
    const QRectF box((pixelSize.width() - side) / 2.0, (pixelSize.height() - side) / 2.0, side,
                     side);
    renderer(symbol).render(&p, box);
    // SourceIn multiplies the fill by the alpha already in the image: transparent pixels stay
    // transparent, smoothed edges stay smooth, and a translucent colour gives a translucent glyph.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(image.rect(), color);
    return image;
}

// A glyph in a fixed colour, or in a palette role read when it is drawn.
class TintedIconEngine final : public QIconEngine
{
public:
    TintedIconEngine(const QString &symbol, const QColor &color)
        : m_symbol(symbol)
        , m_color(color)
    { }
    // Leaves m_color invalid; colorFor() replaces it whenever a role is set.
    TintedIconEngine(const QString &symbol, QPalette::ColorRole role)
        : m_symbol(symbol)
        , m_role(role)
    { }

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State) override
    {
        // The image is rendered in device pixels and drawn into the logical rectangle: 16 by 16 at
        // a ratio of 2 is rendered as 32 by 32, which keeps it sharp.
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        // Null when the painter works on something other than a widget, such as a pixmap;
        // colorFor() then turns to the application's palette.
        const auto *widget = dynamic_cast<const QWidget *>(painter->device());
        QImage image = render(m_symbol, colorFor(mode, widget), rect.size() * dpr);
        image.setDevicePixelRatio(dpr);
        painter->drawImage(rect, image);
    }

    // No widget is known here, so a role takes its colour from the application's palette, even if
    // the icon ends up on a widget with a palette of its own.
    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State) override
    {
        return QPixmap::fromImage(render(m_symbol, colorFor(mode, nullptr), size));
    }

    // `size` already counts device pixels.
    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state,
                         qreal scale) override
    {
        QPixmap pm = pixmap(size, mode, state);
        pm.setDevicePixelRatio(scale);
        return pm;
    }

    // A glyph can be rendered at any size, so the requested one is granted unchanged.
    QSize actualSize(const QSize &size, QIcon::Mode, QIcon::State) override { return size; }
    // Copies the role itself and not the colour it stands for at the moment, so a cloned icon goes
    // on following the palette.
    QIconEngine *clone() const override { return new TintedIconEngine(*this); }
    QString key() const override { return u"calvora-tinted"_s; }
    QString iconName() override { return m_symbol; }

private:
    QColor colorFor(QIcon::Mode mode, const QWidget *widget) const
    {
        QColor c = m_color;
        if (m_role) {
            const QPalette palette = widget ? widget->palette() : QGuiApplication::palette();
            c = palette.color(*m_role);
        }
        // Scales the alpha instead of setting it, so a translucent colour stays fainter than an
        // opaque one: 1.0 becomes 0.4 and 0.5 becomes 0.2. The other modes share the plain colour.
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.4f);
        return c;
    }

    // Private because only clone() needs it; copies of a QIcon share or clone the engine through
    // Qt.
    TintedIconEngine(const TintedIconEngine &) = default;

    QString m_symbol;
    QColor m_color;
    // Decides between the two kinds of icon: when set, the colour is looked up at each drawing,
    // when empty, m_color counts.
    std::optional<QPalette::ColorRole> m_role;
};

} // namespace

namespace Icons {

QIcon icon(const QString &symbol, const QColor &color)
{
    // The QIcon takes ownership of the engine. Nothing is parsed or rendered until the icon is
    // drawn or asked for a pixmap.
    return QIcon(new TintedIconEngine(symbol, color));
}

// For icons that must follow the palette: a switch between light and dark shows at the next
// repaint without building the icon anew.
QIcon icon(const QString &symbol, QPalette::ColorRole role)
{
    return QIcon(new TintedIconEngine(symbol, role));
}

QPixmap pixmap(const QString &symbol, const QColor &color, int extent, qreal devicePixelRatio)
{
    // `extent` is in logical pixels: 15 at a ratio of 1.25 is 18.75, rounded to 19 device pixels.
    // The ratio set below makes the pixmap count as about 15 again in layouts.
    const int side = qRound(extent * devicePixelRatio);
    QPixmap pm = QPixmap::fromImage(render(symbol, color, QSize(side, side)));
    pm.setDevicePixelRatio(devicePixelRatio);
    return pm;
}

// Parses the glyphs ahead of their first use, so that the first repaint need not do it. Call it on
// the main thread; the result waits in parsedInBackground() until renderer() misses a glyph and
// adopts it. Skipping the call costs only time, as renderer() parses on demand.
void parseInBackground()
{
    QFuture<Glyphs> &parsing = parsedInBackground();
    // A parse that is running, or finished and not yet adopted, is left alone; replacing the
    // future would lose the glyphs it holds.
    if (parsing.isValid())
        return;
    // Done before the pool thread starts, because the work below opens the resources without
    // registering them itself.
    ensureResources();
    // Qt takes the first thread that asks for its QThread as its main thread. Asked here, before
    // the pool starts, that is the calling thread even while no application object exists yet;
    // the glyphs are handed to it.
    QThread *const mainThread = QThread::currentThread();
    parsing = QtConcurrent::run([mainThread] {
        Glyphs parsed;
        const auto parse = [&parsed, mainThread](QLatin1StringView file) {
            const QString path = glyphPath(file);
            // Entries may share a file. Without this check the second insert would replace the
            // first pointer, and that glyph would leak.
            if (parsed.contains(path))
                return;
            auto *glyph = new QSvgRenderer(path);
            // Only the thread an object lives in can push it to another one, so this has to happen
            // here and not when the glyphs are adopted.
            glyph->moveToThread(mainThread);
            parsed.insert(path, glyph);
        };
        for (const Entry &entry : table)
            parse(entry.file);
        // Adds nothing while the table lists this file too; it keeps the fallback covered if that
        // entry is ever removed.
        parse(fallbackFile);
        return parsed;
    });
}

// Loaded straight from its own SVG, so it keeps the file's colours. It bypasses the table and the
// glyph cache, and contains() and symbols() do not report it.
QIcon applicationIcon()
{
    ensureResources();
    return QIcon(u":/icons/calvora.svg"_s);
}

// Tells a known symbol from one that icon() and pixmap() would draw as the fallback, since those
// two report no error. The comparison is exact and case-sensitive.
bool contains(const QString &symbol)
{
    for (const Entry &entry : table) {
        if (entry.symbol == symbol)
            return true;
    }
    return false;
}

// Lists the names in table order, not the files: symbols that share a glyph each appear.
QStringList symbols()
{
    QStringList names;
    for (const Entry &entry : table)
        names << QString(entry.symbol);
    return names;
}

} // namespace Icons
