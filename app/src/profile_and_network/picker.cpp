/*
 * Lets the user pick files through the FileDialogs port, reads or writes their bytes, and extracts
 * a link from a QR code in a picture. Each operation awaits a dialog first and returns none if no
 * port is set or the user cancels; problems with the content are thrown instead. The port is a
 * plain pointer that Picker does not own, so it must outlive the operations using it. Saving an
 * existing file passes through saveFile, so both ways of saving share one write step.
 */
#include "profile_and_network/picker.h"

#include "common/app_path.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/num_ext.h"
#include "common/string_ext.h"
#include "common/worker.h"
#include "l10n/app_localizations.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>

#define ZX_USE_UTF8 // zxing-cpp: texts as UTF-8
#include <ZXing/ReadBarcode.h>

namespace {

// Pictures larger than this are refused before their pixels are decoded.
constexpr int maxImageSide = 4096;
// Picture files larger than this are not read.
constexpr qint64 maxImageBytes = 32LL * 1024 * 1024;

// The largest file of ours handed to the save dialog (an export of the log list).
constexpr qint64 exportSizeLimit = 256LL * 1024 * 1024;

// Canonical paths resolve symbolic links and "..", and are empty for a file that does not exist,
// which therefore counts as outside. The added slash keeps "/data/app2/x" from matching the folder
// "/data/app".
bool insideDir(const QString &path, const QString &dir) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(dir).canonicalFilePath();
    return !file.isEmpty() && !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

} // namespace

std::optional<QString> readQrCode(const QString &imagePath) {
    // Read as any file is read (a FIFO or a huge file is refused); the picture is decoded from memory.
    FileRead read = FileExt::readRegularFile(imagePath, maxImageBytes);
    if (!read.ok())
        return std::nullopt;
    // The buffer works on read.bytes without taking ownership, so the bytes must live until
    // decoding ends.
    QBuffer buffer(&read.bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size comes from the picture's header where the format offers it, so an oversized picture
    // is refused before decoding. Otherwise the size is invalid and the check after reading
    // applies.
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxImageSide || size.height() > maxImageSide))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() > maxImageSide || image.height() > maxImageSide)
        return std::nullopt;
    // One byte of brightness per pixel is the layout that the Lum view below expects.
    image = image.convertToFormat(QImage::Format_Grayscale8);
    // The view only points at the image's pixels, so image must stay unchanged until the barcode
    // is read. QImage pads rows to a multiple of four bytes, so a picture 101 pixels wide has rows
    // of 104 bytes and the row length has to be passed.
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

QString Picker::startFolder() {
    // The system may name a downloads folder that was never created, hence the check that it is a
    // directory.
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return QDir::homePath();
}

QCoro::Task<std::optional<PickedFile>> Picker::pickerFile(qint64 sizeLimit) {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await _dialogs->openFile(startFolder());
    if (!path)
        co_return std::nullopt;
    const QString name = QFileInfo(*path).fileName();
    // Off the interface thread: a slow disk or a network mount does not freeze the window.
    QCoro::Task<FileRead> reading = runInWorker([file = *path, sizeLimit] { return FileExt::readRegularFile(file, sizeLimit); });
    FileRead read = co_await std::move(reading);
    const AppLocalizations &l10n = currentAppLocalizations();
    switch (read.problem) {
    case FileRead::Problem::none:
        break;
    case FileRead::Problem::notRegular:
        throw MessageException(l10n.fileNotRegular(name));
    case FileRead::Problem::tooLarge: {
        // The message shows the allowed limit, not the size of the picked file.
        const NumExt::TrafficShow size = NumExt::traffic(static_cast<double>(sizeLimit));
        throw MessageException(l10n.fileTooLarge(name, size.value + size.unit));
    }
    case FileRead::Problem::missing:
    case FileRead::Problem::unreadable:
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(*path, read.error));
    }
    co_return PickedFile{.name = name, .path = *path, .bytes = std::move(read.bytes)};
}

QCoro::Task<std::optional<QString>> Picker::pickerConfigQRCode() {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QString> path = co_await _dialogs->openImage(startFolder());
    if (!path)
        co_return std::nullopt;
    const std::optional<QString> text = readQrCode(*path);
    // An unreadable picture, one without a code and a code holding something other than a link all
    // give the user the same message.
    if (!text || text->isEmpty() || !StringExt::isUrl(*text))
        throw MessageException(currentAppLocalizations().pleaseUploadValidQrcode());
    co_return text;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFile(QString fileName, QByteArray bytes) {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QUrl> location = co_await _dialogs->saveFile(appPath().downloadDirPath(), fileName, bytes);
    // A location that is not a local file is returned without a write here.
    if (location && location->isLocalFile())
        FileExt::safeWriteAsBytes(location->toLocalFile(), bytes);
    co_return location;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFileWithPath(QString fileName, QString path) {
    // Creating the file first gives the read below something to open, and lets insideDir resolve
    // its path, which would be empty for a missing file.
    if (!QFileInfo::exists(path))
        FileExt::safeWriteAsBytes(path, {});
    const QByteArray bytes = FileExt::readBytes(path, exportSizeLimit);
    const bool temporary = insideDir(path, appPath().privateDirPath());
    std::optional<QUrl> location;
    // A failed save is held back so that the temporary copy is deleted first, and is then rethrown
    // to the caller.
    std::exception_ptr failure;
    try {
        location = co_await saveFile(std::move(fileName), bytes);
    } catch (...) {
        failure = std::current_exception();
    }
    if (temporary)
        FileExt::safeDelete(path);
    if (failure)
        std::rethrow_exception(failure);
    co_return location;
}

// One instance serves the whole program, so dialogs set on it apply to every caller.
Picker &picker() {
    static Picker instance;
    return instance;
}
