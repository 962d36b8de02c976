// QR codes in pictures chosen by the user: the picture is decoded by Qt's image readers, turned
// to grey levels and searched by zxing-cpp for a QR code, as the profile-from-QR-code path does.
// An input that no image reader takes is read as raw grey levels: its first byte sets the width.
#include "../fuzz_support.h"

#include <QImage>
#include <QImageReader>

#define ZX_USE_UTF8 // zxing-cpp: texts as UTF-8
#include <ZXing/ReadBarcode.h>

namespace {

// A picture larger than this is refused before its pixels are decoded.
constexpr int maxSide = 4096;

void findQrCode(const uchar *pixels, int width, int height, int bytesPerLine) {
    const ZXing::ImageView view(pixels, width, height, ZXing::ImageFormat::Lum, bytesPerLine);
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (result.isValid())
        (void)QString::fromStdString(result.text());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const QByteArray input = fuzzBytes(data, size);
    QImageReader::setAllocationLimit(64); // megabytes
    QImage image = QImage::fromData(input);
    if (!image.isNull() && image.width() <= maxSide && image.height() <= maxSide) {
        image = image.convertToFormat(QImage::Format_Grayscale8);
        findQrCode(image.constBits(), image.width(), image.height(), int(image.bytesPerLine()));
        return 0;
    }
    if (size < 2)
        return 0;
    const int width = int(data[0]) + 1;
    const int height = int((size - 1) / size_t(width));
    if (height > 0)
        findQrCode(data + 1, width, height, width);
    return 0;
}
