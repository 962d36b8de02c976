#include "common/file_ext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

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

} // namespace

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

void safeCopy(const QString &source, const QString &target) {
    if (!exists(QFileInfo(source))) {
        safeWriteAsBytes(source, {});
        return;
    }
    ensureParent(target);
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        throw FileSystemException(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, in.errorString()));
    // The copy goes to a temporary file beside the target, owner-only whatever the source's mode,
    // and replaces the target in one rename: a failed copy leaves the old target as it was.
    const QString failure = QStringLiteral("Cannot copy %1 to %2: ").arg(source, target);
    QSaveFile out(target);
    if (!out.open(QIODevice::WriteOnly))
        throw FileSystemException(failure + out.errorString());
    out.setPermissions(ownerOnly);
    char buffer[64 * 1024];
    for (;;) {
        const qint64 read = in.read(buffer, sizeof buffer);
        if (read < 0)
            throw FileSystemException(failure + in.errorString());
        if (read == 0)
            break;
        if (out.write(buffer, read) != read)
            throw FileSystemException(failure + out.errorString());
    }
    flushAndSync(out, failure);
    commit(out, failure);
}

} // namespace FileExt
