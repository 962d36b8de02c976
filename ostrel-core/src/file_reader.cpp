/*
 * Reads a whole regular file into memory under a size limit. Type and size are checked on the open
 * descriptor rather than the path, so the file examined is the one read even if the path is
 * replaced meanwhile.
 */
#include "file_reader.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileReader::readRegular(const QString &path, qint64 maxBytes, QByteArray &out, QString *error) {
    auto failed = [&](const QString &message) {
        if (error)
            *error = message;
        return false;
    };
    const QByteArray native = QFile::encodeName(path);
    // O_NONBLOCK keeps the open of a FIFO without a writer from waiting, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = ::open(native.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int err = errno;
        if (err == ENOENT)
            return failed(QStringLiteral("file not found: %1").arg(path));
        return failed(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(err))));
    }
    // Closes the descriptor on every return below.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
    if (!S_ISREG(info.st_mode))
        return failed(QStringLiteral("cannot read %1: not a regular file").arg(path));
    if (info.st_size > maxBytes)
        return failed(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
    // Earlier failures leave out untouched; a failure inside the loop leaves the part read so far,
    // so callers must go by the return value.
    out.clear();
    out.reserve(qsizetype(info.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return failed(QStringLiteral("cannot read %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno))));
        }
        if (out.size() + n > maxBytes)  // grew since it was measured
            return failed(QStringLiteral("%1 is larger than %2 bytes").arg(path).arg(maxBytes));
        out.append(buffer, qsizetype(n));
    }
    return true;
}
