/*
 * Chooses the folder's location, creates it if needed and checks what is really there before
 * returning its path. The checks run after creation, so a folder that already existed passes
 * through them too.
 */
#include "private_folder.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The mask 0077 covers the group and other bits: mode 0700 passes, while 0750 leaves 0050 and is
// turned down.
bool usableRuntimeDirectory(const QString &dir) {
    if (dir.isEmpty() || !QDir::isAbsolutePath(dir))
        return false;
    struct stat info {};
    return ::stat(QFile::encodeName(dir).constData(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
        && (info.st_mode & 0077) == 0;
}

// Reads errno, so it must be called before another call can change it.
QString systemError() { return QString::fromLocal8Bit(std::strerror(errno)); }

} // namespace

QString privateFolderPath(QString *error) {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The user id keeps users apart in a shared temporary directory: uid 1000 gets "Ostrel-1000".
    const QString dir = usableRuntimeDirectory(runtime)
        ? QDir::cleanPath(runtime) + QStringLiteral("/Ostrel")
        : QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/Ostrel-%1").arg(::getuid());
    auto fail = [&](const QString &reason) {
        if (error)
            *error = reason;
        return QString();
    };
    const QByteArray path = QFile::encodeName(dir);
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("cannot create private folder %1: %2").arg(dir, systemError()));
    // lstat() does not follow a symbolic link, so a link under this name fails the directory check
    // below.
    struct stat info {};
    if (::lstat(path.constData(), &info) != 0)
        return fail(QStringLiteral("cannot inspect private folder %1: %2").arg(dir, systemError()));
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return fail(QStringLiteral("private folder %1 is not a directory owned by this user").arg(dir));
    // Comes after the ownership check. An existing folder with mode 0755 is tightened to 0700
    // here.
    if ((info.st_mode & 0077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return fail(QStringLiteral("cannot restrict private folder %1: %2").arg(dir, systemError()));
    return dir;
}
