#include "common/file_ext.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace FileExt {

namespace {

constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

bool exists(const QFileInfo &info) { return info.exists() || info.isSymLink(); }

void ensureParent(const QString &path) {
    const QString parent = QFileInfo(path).absolutePath();
    if (!QFileInfo(parent).isDir() && !QDir().mkpath(parent))
        throw FileSystemException(QStringLiteral("Cannot create directory ") + parent);
}

} // namespace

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
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        throw FileSystemException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
    file.setPermissions(ownerOnly);
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileSystemException(QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()));
}

void safeWriteAsString(const QString &path, const QString &text) { safeWriteAsBytes(path, text.toUtf8()); }

void safeCopy(const QString &source, const QString &target) {
    if (!exists(QFileInfo(source))) {
        safeWriteAsBytes(source, {});
        return;
    }
    ensureParent(target);
    // QFile::copy never overwrites: the old target goes first.
    if (exists(QFileInfo(target)))
        safeDelete(target);
    QFile file(source);
    if (!file.copy(target))
        throw FileSystemException(QStringLiteral("Cannot copy %1 to %2: %3").arg(source, target, file.errorString()));
}

} // namespace FileExt
