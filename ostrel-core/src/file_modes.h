#pragma once

#include <QByteArray>
#include <QString>

class QTemporaryFile;

// File modes of what the core keeps below its home directory: provider files hold proxy
// passwords, so files are written 0600 and the folders holding them are kept 0700, also when
// they existed before with wider modes.
namespace FileModes {
// Sets a folder to 0700; false when it is not a folder of this user's, is a symbolic link, or
// cannot be changed.
bool tightenFolder(const QString &path);
// Makes path (absolute) the core's home: created when missing and set to 0700. Refused, with the
// reason, when it is or leads into the root, a system folder or the user's own home folder, is a
// symbolic link, or belongs to another user. Answers the empty text when it was made private.
QString makePrivateHome(const QString &path);
// Sets a regular file to 0600; false when it is not one or cannot be changed.
bool tightenFile(const QString &path);
// Creates the folders from home down to folder (inclusive) as needed, each left at 0700.
bool makePrivateFolders(const QString &home, const QString &folder, QString *error);
// Writes content to path atomically with mode 0600, its folders below home made private first.
// The data reaches the disk before the rename, and the rename is made durable where the folder
// can be synced.
bool writePrivateFile(const QString &home, const QString &path, const QByteArray &content, QString *error);
// Moves a written temporary file (in path's folder) over path in one rename: its data is flushed
// and synced first (a file system that cannot sync is no failure), the folder synced after.
// On failure path keeps its old content.
bool replaceWith(QTemporaryFile &staged, const QString &path, QString *error);
// Syncs a file's data to the disk; true also where the file system cannot sync.
bool syncData(int fd);
// Syncs the folder holding path, so a rename in it lasts; failures are not reported.
void syncFolderOf(const QString &path);
} // namespace FileModes
