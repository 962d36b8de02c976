/*
 * Lets the user choose files through dialogs and moves bytes between those files and the
 * application. Each dialog method of Picker answers absent without dialogs or when nothing was
 * chosen, while failures are thrown. pickerConfigQRCode relies on readQrCode, and saveFileWithPath
 * reads its source and then goes through saveFile.
 */
#include "common/picker.h"

#include "common/app_path.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/string_ext.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>

#define ZX_USE_UTF8 // zxing-cpp: texts as UTF-8
#include <ZXing/ReadBarcode.h>

namespace {

// Pictures larger than this are refused before their pixels are decoded.
constexpr int maxImageSide = 4096;

QByteArray readAll(const QString &path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Canonical paths resolve symbolic links and are empty for missing files, so a missing file is
// never inside. The added slash keeps "/data/app2/x" from counting as inside "/data/app".
bool insideDir(const QString &path, const QString &dir) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(dir).canonicalFilePath();
    return !file.isEmpty() && !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

} // namespace

std::optional<QString> readQrCode(const QString &imagePath) {
    QImageReader reader(imagePath);
    const QSize size = reader.size();
    // The size may be invalid when the format cannot tell it up front, so the limit is tested
    // again on the decoded image.
    if (size.isValid() && (size.width() > maxImageSide || size.height() > maxImageSide))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() > maxImageSide || image.height() > maxImageSide)
        return std::nullopt;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points into the image's pixels, so the image must stay alive and unchanged
    // until the read ends. QImage pads its rows to four bytes (101 grey pixels take 104), hence
    // the explicit row length.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

QCoro::Task<std::optional<PickedFile>> Picker::pickerFile() {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await _dialogs->openFile(appPath().downloadDirPath());
    if (!path)
        co_return std::nullopt;
    co_return PickedFile{.name = QFileInfo(*path).fileName(), .path = *path, .bytes = readAll(*path)};
}

QCoro::Task<std::optional<QString>> Picker::pickerConfigQRCode() {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await _dialogs->openImage();
    if (!path)
        co_return std::nullopt;
    const std::optional<QString> text = readQrCode(*path);
    // An unreadable picture, an empty code and a text that is no URL all give the same message;
    // cancelling stays silent.
    if (!text || text->isEmpty() || !StringExt::isUrl(*text))
        throw MessageException(currentAppLocalizations().pleaseUploadValidQrcode());
    co_return text;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFile(QString fileName, QByteArray bytes) {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QUrl> location = co_await _dialogs->saveFile(appPath().downloadDirPath(), fileName, bytes);
    // For a location that is not a local file nothing is written here; the dialog was already
    // given the bytes.
    if (location && location->isLocalFile())
        FileExt::safeWriteAsBytes(location->toLocalFile(), bytes);
    co_return location;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFileWithPath(QString fileName, QString path) {
    if (!QFileInfo::exists(path))
        FileExt::safeWriteAsBytes(path, {});
    const QByteArray bytes = readAll(path);
    // Decided while the file surely exists, before the dialog suspends the coroutine.
    const bool temporary = insideDir(path, appPath().privateDirPath());
    std::optional<QUrl> location;
    std::exception_ptr failure;
    try {
        location = co_await saveFile(std::move(fileName), bytes);
    } catch (...) {
        // Held back so that a temporary source is deleted after success, cancelling and failure
        // alike, before the failure goes on to the caller.
        failure = std::current_exception();
    }
    if (temporary)
        FileExt::safeDelete(path);
    if (failure)
        std::rethrow_exception(failure);
    co_return location;
}

Picker &picker() {
    static Picker instance;
    return instance;
}
