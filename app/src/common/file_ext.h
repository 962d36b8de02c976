#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

// A file or directory could not be created, written, copied or deleted.
class FileSystemException : public AppException {
public:
    explicit FileSystemException(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("FileSystemException"); }
};

// File operations that tolerate missing files and directories. Writes replace the whole file
// atomically (a reader sees the old or the new content, never a part) with owner-only access,
// since profiles and the core configuration hold secrets.
namespace FileExt {

// Deletes the file, link or directory when it exists (a directory with its content when recursive).
void safeDelete(const QString &path, bool recursive = false);
// Creates missing parent directories, then replaces the file's content.
void safeWriteAsBytes(const QString &path, const QByteArray &bytes);
// As safeWriteAsBytes, with the text as UTF-8.
void safeWriteAsString(const QString &path, const QString &text);
// Copies source over target (creating the target's parents). A missing source is created empty
// instead and nothing is copied. The source stays. The target is replaced in one step, owner-only.
void safeCopy(const QString &source, const QString &target);
// Creates the directory with its missing parents, each new one owner-only (0700).
void ensureDirectory(const QString &path);
// Makes root and every directory below it 0700 and every regular file 0600 where they allow more.
// Links are not followed and entries of other users are left alone. Answers what could not be
// changed, one "<path>: <reason>" each.
QStringList restrictToOwner(const QString &root);

} // namespace FileExt
