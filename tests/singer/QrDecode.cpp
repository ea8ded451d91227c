/*
 * Reads QR codes from a Qt picture the way a camera scanner sees them. The picture is padded with
 * a white border and enlarged by whole pixels into an 8-bit grey buffer. A zbar scanner with only
 * QR enabled reads that buffer, and each symbol's bytes come back as one string.
 */
#include "QrDecode.h"

#include <zbar.h>

#include <QPainter>

using namespace zbar;

namespace singertest
{
std::vector<std::string> DecodeQr(const QImage& picture, int scale)
{
    // Eight white pixels on every side give the symbol a blank margin around it. For an 84×84 grab
    // at scale 4, the canvas is 100×100 and the buffer is 400×400, which is 160000 bytes.
    const int border = 8;
    QImage canvas(picture.width() + 2 * border, picture.height() + 2 * border, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    {
        QPainter painter(&canvas);
        painter.drawImage(border, border, picture);
    }
    // Enlarged and turned grey by hand: Qt would spread large conversions over
    // threads of its own.
    const int w = canvas.width() * scale;
    const int h = canvas.height() * scale;
    std::vector<unsigned char> bytes(static_cast<size_t>(w * h));
    // Each output pixel takes canvas pixel (x/scale, y/scale), so every source pixel becomes a
    // solid scale×scale block with no blending.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            bytes[static_cast<size_t>(y * w + x)] = static_cast<unsigned char>(qGray(canvas.pixel(x / scale, y / scale)));

    zbar_image_scanner_t* scanner = zbar_image_scanner_create();
    // All symbologies are switched off first, then QR alone is switched back on.
    zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
    zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
    zbar_image_t* image = zbar_image_create();
    zbar_image_set_format(image, zbar_fourcc('Y', '8', '0', '0'));
    zbar_image_set_size(image, static_cast<unsigned>(w), static_cast<unsigned>(h));
    zbar_image_set_data(image, bytes.data(), bytes.size(), nullptr);
    std::vector<std::string> found;
    // A result of zero or less leaves the list empty. The data length is passed along, so embedded
    // zero bytes stay in each string.
    if (zbar_scan_image(scanner, image) > 0)
        for (const zbar_symbol_t* symbol = zbar_image_first_symbol(image); symbol != nullptr;
             symbol = zbar_symbol_next(symbol))
            found.emplace_back(zbar_symbol_get_data(symbol), zbar_symbol_get_data_length(symbol));
    zbar_image_destroy(image);
    zbar_image_scanner_destroy(scanner);
    return found;
}
}  // namespace singertest
