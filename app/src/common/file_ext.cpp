#include "common/file_ext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>

#include <algorithm>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileExt {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool exists(const QFileInfo &info) { return info.exists() || info.isSymLink(); }

void ensureParent(const QString &path) { ensureDirectory(QFileInfo(path).absolutePath()); }

QString systemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The walk state of restrictToOwner; nftw takes no context.
thread_local QStringList *walkFailures = nullptr;

int restrictEntry(const char *path, const struct stat *info, int kind, struct FTW *) {
    if (info->st_uid != ::geteuid())
        return 0;
    mode_t wanted;
    if (kind == FTW_D || kind == FTW_DP)
        wanted = S_IRWXU;
    else if (kind == FTW_F && S_ISREG(info->st_mode))
        wanted = S_IRUSR | S_IWUSR;
    else
        return 0; // links, sockets, unreadable folders
    const mode_t current = info->st_mode & 07777;
    if ((current & ~wanted) != 0 && ::chmod(path, current & wanted) != 0)
        walkFailures->append(QFile::decodeName(path) + QStringLiteral(": ") + systemError(errno));
    return 0;
}

// The file's data, written through QSaveFile, reaches the disk before the temporary file replaces
// the target. Each step is checked: QSaveFile buffers small writes and renames on commit even when
// pushing that buffer out failed, so a full disk would leave an empty file in place of the old one.
// On failure the temporary file goes with the QSaveFile and the target keeps its old content.
void flushAndSync(QSaveFile &file, const QString &failure) {
    if (!file.flush())
        throw FileSystemException(failure + file.errorString());
    // A file system that cannot sync (EINVAL, ENOTSUP) is no failure of this write.
    if (::fsync(file.handle()) != 0 && errno != EINVAL && errno != ENOTSUP)
        throw FileSystemException(failure + systemError(errno));
}

void commit(QSaveFile &file, const QString &failure) {
    if (!file.commit())
        throw FileSystemException(failure + file.errorString());
    // The rename itself is made durable too, where the folder can be synced.
    const int dir = ::open(QFile::encodeName(QFileInfo(file.fileName()).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

// "64 MiB", "16 KiB" or "1000 bytes".
QString sizeText(qint64 bytes) {
    if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    if (bytes >= 1024 && bytes % 1024 == 0)
        return QStringLiteral("%1 KiB").arg(bytes / 1024);
    return QStringLiteral("%1 bytes").arg(bytes);
}

FileRead failed(FileRead::Problem problem, QString error) {
    FileRead out;
    out.problem = problem;
    out.error = std::move(error);
    return out;
}

} // namespace

FileRead readRegularFile(const QString &path, qint64 limit) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        const int error = errno;
        // A folder on the way that is no folder leaves the file as missing as an absent name does.
        const bool missing = error == ENOENT || error == ENOTDIR;
        return failed(missing ? FileRead::Problem::missing : FileRead::Problem::unreadable, systemError(error));
    }
    const auto closing = qScopeGuard([fd] { ::close(fd); });
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return failed(FileRead::Problem::unreadable, systemError(errno));
    if (!S_ISREG(info.st_mode))
        return failed(FileRead::Problem::notRegular, QStringLiteral("not a regular file"));
    const QString tooLarge = QStringLiteral("larger than %1").arg(sizeText(limit));
    if (info.st_size > limit)
        return failed(FileRead::Problem::tooLarge, tooLarge);
    // Room for the size fstat gave plus one byte, so that growth past the limit shows.
    QByteArray bytes(static_cast<qsizetype>(info.st_size) + 1, Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                return failed(FileRead::Problem::tooLarge, tooLarge);
            bytes.resize(static_cast<qsizetype>(std::min(limit + 1, filled + 64 * 1024)));
        }
        const ssize_t count = ::read(fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        if (count < 0) {
            if (errno == EINTR)
                continue;
            return failed(FileRead::Problem::unreadable, systemError(errno));
        }
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit)
        return failed(FileRead::Problem::tooLarge, tooLarge);
    bytes.truncate(static_cast<qsizetype>(filled));
    FileRead out;
    out.bytes = std::move(bytes);
    return out;
}

QByteArray readBytes(const QString &path, qint64 limit) {
    FileRead read = readRegularFile(path, limit);
    if (!read.ok())
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(path, read.error));
    return std::move(read.bytes);
}

std::optional<QByteArray> readBytesIfPresent(const QString &path, qint64 limit) {
    FileRead read = readRegularFile(path, limit);
    if (read.problem == FileRead::Problem::missing)
        return std::nullopt;
    if (!read.ok())
        throw FileSystemException(QStringLiteral("Cannot read %1: %2").arg(path, read.error));
    return std::move(read.bytes);
}

void ensureDirectory(const QString &path) {
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (QFileInfo(absolute).isDir())
        return;
    // The missing folders, outermost first.
    QStringList missing;
    for (QString dir = absolute; !QFileInfo(dir).isDir(); dir = QFileInfo(dir).absolutePath()) {
        missing.prepend(dir);
        if (QFileInfo(dir).absolutePath() == dir)
            break;
    }
    for (const QString &dir : std::as_const(missing)) {
        if (::mkdir(QFile::encodeName(dir).constData(), S_IRWXU) != 0 && !(errno == EEXIST && QFileInfo(dir).isDir()))
            throw FileSystemException(QStringLiteral("Cannot create directory %1: %2").arg(dir, systemError(errno)));
    }
}

QStringList restrictToOwner(const QString &root) {
    QStringList failures;
    walkFailures = &failures;
    const int rc = ::nftw(QFile::encodeName(root).constData(), &restrictEntry, 16, FTW_PHYS);
    if (rc != 0)
        failures.append(root + QStringLiteral(": ") + systemError(errno));
    walkFailures = nullptr;
    return failures;
}

void safeDelete(const QString &path, bool recursive) {
    const QFileInfo info(path);
    if (!exists(info))
        return;
    bool removed;
    QString reason;
    if (info.isDir() && !info.isSymLink()) {
        removed = recursive ? QDir(path).removeRecursively() : QDir().rmdir(path);
        if (!removed)
            reason = recursive ? QStringLiteral("not everything could be removed") : QStringLiteral("directory not empty or not removable");
    } else {
        QFile file(path);
        removed = file.remove();
        reason = file.errorString();
    }
    if (!removed)
        throw FileSystemException(QStringLiteral("Cannot delete %1: %2").arg(path, reason));
}

void safeWriteAsBytes(const QString &path, const QByteArray &bytes) {
    ensureParent(path);
    const QString failure = QStringLiteral("Cannot write %1: ").arg(path);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(failure + file.errorString());
    file.setPermissions(ownerOnly);
    if (file.write(bytes) != bytes.size())
        throw FileSystemException(failure + file.errorString());
    flushAndSync(file, failure);
    commit(file, failure);
}

void safeWriteAsString(const QString &path, const QString &text) { safeWriteAsBytes(path, text.toUtf8()); }

void safeCopy(const QString &source, const QString &target, qint64 limit) {
    if (!exists(QFileInfo(source))) {
        safeWriteAsBytes(source, {});
        return;
    }
    // Read whole and bounded first: a failed read leaves the old target as it was, and the copy
    // goes to a temporary file beside the target, owner-only whatever the source's mode, that
    // replaces the target in one rename.
    const FileRead read = readRegularFile(source, limit);
    if (!read.ok())
        throw FileSystemException(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, read.error));
    try {
        safeWriteAsBytes(target, read.bytes);
    } catch (const FileSystemException &error) {
        throw FileSystemException(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, error.message()));
    }
}

} // namespace FileExt
