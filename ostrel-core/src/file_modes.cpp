#include "file_modes.h"

#include "path_guard.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

enum class Tighten { Done, Missing, Link, NotFolder, OtherOwner, Failed };

// The folder is opened without following a link in its last step and changed through that
// descriptor, so the mode set is always that of the folder checked.
Tighten tighten(const QString &path) {
    const QByteArray native = QFile::encodeName(path);
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        struct stat info {};
        if (::lstat(native.constData(), &info) != 0)
            return Tighten::Missing;
        return S_ISLNK(info.st_mode) ? Tighten::Link : S_ISDIR(info.st_mode) ? Tighten::Failed : Tighten::NotFolder;
    }
    struct stat info {};
    Tighten result = Tighten::Done;
    if (::fstat(fd, &info) != 0 || !S_ISDIR(info.st_mode))
        result = Tighten::Failed;
    else if (info.st_uid != ::geteuid())
        result = Tighten::OtherOwner;
    else if ((info.st_mode & 07777) != S_IRWXU && ::fchmod(fd, S_IRWXU) != 0)
        result = Tighten::Failed;
    ::close(fd);
    return result;
}

// The root, the folders straight below it, the system's own trees and the user's home folder:
// folders whose modes others rely on. path: canonical.
bool isSystemFolder(const QString &path) {
    if (path == QLatin1String("/") || path.count(QLatin1Char('/')) == 1)
        return true;
    static const char *const systemTrees[] = {"/bin", "/boot", "/dev",  "/etc", "/lib", "/lib32", "/lib64",
                                              "/libx32", "/proc", "/sbin", "/sys", "/usr", "/var", "/run"};
    for (const char *tree : systemTrees) {
        if (path.startsWith(QLatin1String(tree) + QLatin1Char('/')))
            // Below the machine's second temporary folder and the user's runtime folder, the user's own.
            return !(path.startsWith(QLatin1String("/var/tmp/")) ||
                     QRegularExpression(QStringLiteral("^/run/user/[0-9]+/.")).match(path).hasMatch());
    }
    QStringList homes = {qEnvironmentVariable("HOME")};
    if (const passwd *entry = ::getpwuid(::geteuid()); entry && entry->pw_dir)
        homes << QFile::decodeName(entry->pw_dir);
    for (const QString &home : homes) {
        if (QDir::isAbsolutePath(home) && PathGuard::canonical(QDir::cleanPath(home)) == path)
            return true;
    }
    return false;
}

} // namespace

bool FileModes::tightenFolder(const QString &path) { return tighten(path) == Tighten::Done; }

QString FileModes::makePrivateHome(const QString &path) {
    const QString clean = QDir::cleanPath(path);
    if (isSystemFolder(PathGuard::canonical(clean)))
        return QStringLiteral("%1 is a system folder").arg(path);
    switch (tighten(clean)) {
    case Tighten::Done:
        return {};
    case Tighten::Missing:
        break;
    case Tighten::Link:
        return QStringLiteral("%1 is a symbolic link").arg(path);
    case Tighten::NotFolder:
        return QStringLiteral("%1 is not a folder").arg(path);
    case Tighten::OtherOwner:
        return QStringLiteral("%1 belongs to another user").arg(path);
    case Tighten::Failed:
        return QStringLiteral("cannot restrict %1 to its owner").arg(path);
    }
    if (!QDir().mkpath(clean))
        return QStringLiteral("cannot create %1").arg(path);
    return tighten(clean) == Tighten::Done ? QString() : QStringLiteral("cannot restrict %1 to its owner").arg(path);
}

bool FileModes::tightenFile(const QString &path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::lstat(native.constData(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    if ((info.st_mode & 07777) == (S_IRUSR | S_IWUSR))
        return true;
    return ::chmod(native.constData(), S_IRUSR | S_IWUSR) == 0;
}

bool FileModes::makePrivateFolders(const QString &home, const QString &folder, QString *error) {
    const QString base = QDir::cleanPath(home);
    const QString target = QDir::cleanPath(folder);
    if (!QDir().mkpath(target)) {
        *error = QStringLiteral("cannot create the folder %1").arg(target);
        return false;
    }
    // Every folder from the target up to the home directory, the home directory included.
    QString current = target;
    for (;;) {
        if (!tightenFolder(current)) {
            *error = QStringLiteral("cannot restrict the folder %1 to its owner").arg(current);
            return false;
        }
        if (current == base || !current.startsWith(base + QLatin1Char('/')))
            break;
        current = QFileInfo(current).path();
    }
    return true;
}

bool FileModes::syncData(int fd) {
    // A file system that cannot sync (EINVAL, ENOTSUP) is no failure of the write.
    return ::fsync(fd) == 0 || errno == EINVAL || errno == ENOTSUP;
}

void FileModes::syncFolderOf(const QString &path) {
    const int dir = ::open(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

bool FileModes::writePrivateFile(const QString &home, const QString &path, const QByteArray &content, QString *error) {
    if (!makePrivateFolders(home, QFileInfo(path).absolutePath(), error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The temporary file gets its mode before any content, so the secret is never readable by others.
    // Each step is checked before the commit renames: QSaveFile renames even when pushing out its
    // buffer failed (a small file on a full disk would become empty), and drops the error of its
    // own sync.
    const auto failed = [&](const QString &reason) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, reason);
        file.cancelWriting();
        return false;
    };
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0 || file.write(content) != content.size() || !file.flush())
        return failed(file.errorString());
    if (!syncData(file.handle()))
        return failed(QString::fromLocal8Bit(std::strerror(errno)));
    if (!file.commit())
        return failed(file.errorString());
    syncFolderOf(path);
    return true;
}

bool FileModes::replaceWith(QTemporaryFile &staged, const QString &path, QString *error) {
    if (!staged.flush()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, staged.errorString());
        return false;
    }
    if (!syncData(staged.handle())) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    if (::rename(QFile::encodeName(staged.fileName()).constData(), QFile::encodeName(path).constData()) != 0) {
        *error = QStringLiteral("cannot replace %1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    staged.setAutoRemove(false);
    syncFolderOf(path);
    return true;
}
