#pragma once

#include "common/errors.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// A file or directory could not be created, written, copied or deleted.
class FileSystemException : public AppException {
public:
    explicit FileSystemException(QString message) : AppException(std::move(message)) {}
    QString typeName() const override { return QStringLiteral("FileSystemException"); }
};

// What reading one file met: its content, or why there is none.
struct FileRead {
    enum class Problem { none, missing, notRegular, tooLarge, unreadable };
    Problem problem = Problem::none;
    QByteArray bytes;
    // Why nothing was read, in words fit for a log line or a message ("not a regular file").
    QString error;

    bool ok() const { return problem == Problem::none; }
};

// File operations that tolerate missing files and directories. Writes replace the whole file
// atomically (a reader sees the old or the new content, never a part) with owner-only access,
// since profiles and the core configuration hold secrets.
namespace FileExt {

// The one way the client reads a file whole. Only a regular file is read (a link is followed and
// judged by what it points to): opening does not wait, so a FIFO cannot hold the caller, and the
// type and size are checked on the opened file itself. A file larger than `limit` bytes is refused
// without reading it, also one that grows past the limit while it is read.
FileRead readRegularFile(const QString &path, qint64 limit);
// The content of a regular file of at most `limit` bytes; any problem, a missing file included,
// fails with FileSystemException "Cannot read <path>: <reason>".
QByteArray readBytes(const QString &path, qint64 limit);
// As readBytes, but a missing file is absent instead of an error.
std::optional<QByteArray> readBytesIfPresent(const QString &path, qint64 limit);

// Deletes the file, link or directory when it exists (a directory with its content when recursive).
void safeDelete(const QString &path, bool recursive = false);
// Creates missing parent directories, then replaces the file's content.
void safeWriteAsBytes(const QString &path, const QByteArray &bytes);
// As safeWriteAsBytes, with the text as UTF-8.
void safeWriteAsString(const QString &path, const QString &text);
// Copies source over target (creating the target's parents). A missing source is created empty
// instead and nothing is copied. The source stays. The target is replaced in one step, owner-only.
// The source is read as readBytes reads it: a source that is no regular file of at most `limit`
// bytes fails, and the target is left as it was.
void safeCopy(const QString &source, const QString &target, qint64 limit);
// Creates the directory with its missing parents, each new one owner-only (0700).
void ensureDirectory(const QString &path);
// Makes root and every directory below it 0700 and every regular file 0600 where they allow more.
// Links are not followed and entries of other users are left alone. Answers what could not be
// changed, one "<path>: <reason>" each.
QStringList restrictToOwner(const QString &root);

} // namespace FileExt
