#include "profile_and_network/picker.h"

#include "common/app_path.h"
#include "common/errors.h"
#include "common/file_ext.h"
#include "common/num_ext.h"
#include "common/string_ext.h"
#include "common/worker.h"
#include "l10n/app_localizations.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// What a picked path held, read in a worker.
struct FileRead {
    enum class Problem { none, notRegular, tooLarge, unreadable };
    Problem problem = Problem::none;
    QByteArray bytes;
    QString error;
};

// Reads a regular file of at most `limit` bytes. Opening does not wait (a FIFO would block until
// someone writes), and the type and size are checked on the open file itself, so nothing swapped
// in after the check is read; a file that grows past the limit while it is read is refused too.
FileRead readRegularFile(const QString &path, qint64 limit) {
    FileRead out;
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        out.problem = FileRead::Problem::unreadable;
        out.error = QString::fromLocal8Bit(std::strerror(errno));
        return out;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        out.problem = FileRead::Problem::notRegular;
        return out;
    }
    if (info.st_size > limit) {
        ::close(fd);
        out.problem = FileRead::Problem::tooLarge;
        return out;
    }
    QFile file;
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        out.problem = FileRead::Problem::unreadable;
        out.error = file.errorString();
        return out;
    }
    out.bytes = file.read(limit + 1);
    if (out.bytes.size() > limit) {
        out.bytes.clear();
        out.problem = FileRead::Problem::tooLarge;
    }
    return out;
}

bool insideDir(const QString &path, const QString &dir) {
    const QString file = QFileInfo(path).canonicalFilePath();
    const QString root = QFileInfo(dir).canonicalFilePath();
    return !file.isEmpty() && !root.isEmpty() && file.startsWith(root + QLatin1Char('/'));
}

} // namespace

std::optional<QString> readQrCode(const QString &imagePath) {
    QImageReader reader(imagePath);
    const QSize size = reader.size();
    if (size.isValid() && (size.width() > maxImageSide || size.height() > maxImageSide))
        return std::nullopt;
    QImage image = reader.read();
    if (image.isNull() || image.width() > maxImageSide || image.height() > maxImageSide)
        return std::nullopt;
    image = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(image.constBits(), image.width(), image.height(), ZXing::ImageFormat::Lum,
                                int(image.bytesPerLine()));
    const auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode).setTryHarder(true);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    if (!result.isValid())
        return std::nullopt;
    return QString::fromStdString(result.text());
}

QString Picker::startFolder() {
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
    QCoro::Task<FileRead> reading = runInWorker([file = *path, sizeLimit] { return readRegularFile(file, sizeLimit); });
    FileRead read = co_await std::move(reading);
    const AppLocalizations &l10n = currentAppLocalizations();
    switch (read.problem) {
    case FileRead::Problem::none:
        break;
    case FileRead::Problem::notRegular:
        throw MessageException(l10n.fileNotRegular(name));
    case FileRead::Problem::tooLarge: {
        const NumExt::TrafficShow size = NumExt::traffic(static_cast<double>(sizeLimit));
        throw MessageException(l10n.fileTooLarge(name, size.value + size.unit));
    }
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
    if (!text || text->isEmpty() || !StringExt::isUrl(*text))
        throw MessageException(currentAppLocalizations().pleaseUploadValidQrcode());
    co_return text;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFile(QString fileName, QByteArray bytes) {
    if (!_dialogs)
        co_return std::nullopt;
    const std::optional<QUrl> location = co_await _dialogs->saveFile(appPath().downloadDirPath(), fileName, bytes);
    if (location && location->isLocalFile())
        FileExt::safeWriteAsBytes(location->toLocalFile(), bytes);
    co_return location;
}

QCoro::Task<std::optional<QUrl>> Picker::saveFileWithPath(QString fileName, QString path) {
    if (!QFileInfo::exists(path))
        FileExt::safeWriteAsBytes(path, {});
    const QByteArray bytes = readAll(path);
    const bool temporary = insideDir(path, appPath().privateDirPath());
    std::optional<QUrl> location;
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

Picker &picker() {
    static Picker instance;
    return instance;
}
