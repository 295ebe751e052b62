// SPDX-License-Identifier: GPL-3.0-or-later
#include "databases/browser/views/bandedpngwriter.h"

#include <QIODevice>
#include <QImage>

#include <png.h>

#include <csetjmp>

namespace {

struct Output
{
    QIODevice *device;
    bool failed;
};

void writeData(png_structp png, png_bytep data, png_size_t length)
{
    auto *output = static_cast<Output *>(png_get_io_ptr(png));
    if (output->device->write(reinterpret_cast<const char *>(data), qint64(length))
        != qint64(length)) {
        output->failed = true;
        png_error(png, "write failed");
    }
}

void flushData(png_structp) { }

void quietWarning(png_structp, png_const_charp) { }

// The encoder reports errors by a long jump back here, so nothing that needs destroying may live
// in this frame: the bands are painted by the caller's code, which has returned before the
// encoder runs.
bool encode(png_structp png, png_infop info, Output *output, const QSize &pixels, int bandRows,
            const std::function<void(QImage &band, int top)> *paintBand, QImage *band)
{
    if (setjmp(png_jmpbuf(png)))
        return false;
    png_set_write_fn(png, output, writeData, flushData);
    png_set_IHDR(png, info, png_uint_32(pixels.width()), png_uint_32(pixels.height()), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_write_info(png, info);
    // RGB32 pixels are 0xffRRGGBB words: blue first in memory on this byte order, and a filler.
    if (Q_BYTE_ORDER == Q_LITTLE_ENDIAN)
        png_set_bgr(png);
    png_set_filler(png, 0, Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? PNG_FILLER_AFTER : PNG_FILLER_BEFORE);
    for (int top = 0; top < pixels.height(); top += bandRows) {
        const int rows = qMin(bandRows, pixels.height() - top);
        (*paintBand)(*band, top);
        for (int row = 0; row < rows; ++row)
            png_write_row(png, band->constScanLine(row));
    }
    png_write_end(png, info);
    return true;
}

} // namespace

namespace BandedPngWriter {

bool write(QIODevice *device, const QSize &pixels, int bandRows,
           const std::function<void(QImage &band, int top)> &paintBand)
{
    if (pixels.isEmpty() || bandRows <= 0)
        return false;
    QImage band(pixels.width(), qMin(bandRows, pixels.height()), QImage::Format_RGB32);
    if (band.isNull())
        return false;
    png_structp png
        = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, quietWarning);
    if (!png)
        return false;
    png_infop info = png_create_info_struct(png);
    Output output {device, false};
    const bool written = info && encode(png, info, &output, pixels, bandRows, &paintBand, &band);
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return written && !output.failed;
}

} // namespace BandedPngWriter
