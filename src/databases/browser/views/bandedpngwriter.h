// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <QSize>

#include <functional>

class QImage;
class QIODevice;

// Writes a tall opaque image as PNG one horizontal band at a time, so that only one band is ever
// in memory: a diagram of hundreds of tables at twice its size is tens of megapixels, and
// touching that much fresh memory costs more than drawing it. Light compression, for speed.
namespace BandedPngWriter {

// Asks `paintBand` to draw the rows from `top` (in pixels) into `band`, an RGB32 image of the full
// width and `bandRows` rows (fewer for the last band) that is reused from band to band. False when
// the device refused the data or the encoder failed.
bool write(QIODevice *device, const QSize &pixels, int bandRows,
           const std::function<void(QImage &band, int top)> &paintBand);

} // namespace BandedPngWriter
