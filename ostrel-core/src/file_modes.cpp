#include "file_modes.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include <sys/stat.h>

bool FileModes::tightenFolder(const QString &path) {
    struct stat info {};
    const QByteArray native = QFile::encodeName(path);
    if (::stat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode))
        return false;
    if ((info.st_mode & 07777) == S_IRWXU)
        return true;
    return ::chmod(native.constData(), S_IRWXU) == 0;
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

bool FileModes::writePrivateFile(const QString &home, const QString &path, const QByteArray &content, QString *error) {
    if (!makePrivateFolders(home, QFileInfo(path).absolutePath(), error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    // The temporary file gets its mode before any content, so the secret is never readable by others.
    // The flush is checked before the commit (which syncs, then renames): QSaveFile renames even
    // when pushing out its buffer failed, and a small file on a full disk would become empty.
    if (::fchmod(file.handle(), S_IRUSR | S_IWUSR) != 0 || file.write(content) != content.size() || !file.flush() ||
        !file.commit()) {
        *error = QStringLiteral("cannot write %1: %2").arg(path, file.errorString());
        file.cancelWriting();
        return false;
    }
    return true;
}
