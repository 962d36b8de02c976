#pragma once

// A picture holding a QR code, for the tests that add a profile from one.

#include <QImage>
#include <QString>

#include <ZXing/BitMatrix.h>
#include <ZXing/MultiFormatWriter.h>

// Writes "qr.png" holding the text as a QR code into dir and returns its path.
inline QString writeQrPicture(const QString &dir, const QString &text) {
    const ZXing::BitMatrix matrix =
        ZXing::MultiFormatWriter(ZXing::BarcodeFormat::QRCode).setMargin(4).encode(text.toStdString(), 240, 240);
    QImage image(matrix.width(), matrix.height(), QImage::Format_Grayscale8);
    for (int y = 0; y < matrix.height(); ++y)
        for (int x = 0; x < matrix.width(); ++x)
            image.setPixel(x, y, matrix.get(x, y) ? qRgb(0, 0, 0) : qRgb(255, 255, 255));
    const QString path = dir + QStringLiteral("/qr.png");
    image.save(path);
    return path;
}
