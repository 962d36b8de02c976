#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>

// The pieces of the desktop-entry file format that an autostart entry needs.
namespace DesktopEntry {

// One argument of an Exec key: in double quotes, with '"', '`', '$' and '\' escaped by a
// backslash and '%' doubled, so no character of the argument is taken as syntax.
QString quoteExecArgument(const QString &argument);

// The arguments of an Exec value (already unescaped as a string value). Field codes standing
// alone ("%u") expand to nothing; "%%" is a literal "%". Absent when the value is malformed
// (an open quote, an unknown escape or a field code inside quotes).
std::optional<QStringList> splitExec(const QString &exec);

// The string-value escapes of the key file: "\\", "\n", "\t", "\r", and "\s" for a leading space.
QString escapeValue(const QString &value);
QString unescapeValue(const QString &value);

// An XDG base directory: the variable's value when it is an absolute path (a relative one is
// invalid and ignored), else the fallback below the home folder ("/.config", "/.local/share").
QString xdgDirectory(const char *variable, const QString &fallbackBelowHome);

// The keys of one group of a desktop-entry file's text (unlocalised keys only, values
// unescaped); absent when the group is missing.
std::optional<QHash<QString, QString>> readGroup(const QString &text,
                                                  const QString &group = QStringLiteral("Desktop Entry"));

// The largest entry file read.
inline constexpr qint64 fileSizeLimit = 64 * 1024;

// The content of the entry file at path, read as App reads its own files: only a regular file (a
// link judged by what it points to), opened without waiting, so a FIFO cannot hold the host, and
// at most fileSizeLimit bytes. Absent when the file is missing or refused; error then says why
// (empty for a missing file).
std::optional<QByteArray> readFile(const QString &path, QString *error);

// Replaces the file at path with bytes in one step. Each write is checked and the data synced
// before the rename, so a full disk leaves the old file as it was (and no temporary file); false
// then, with the reason in error.
bool writeFile(const QString &path, const QByteArray &bytes, QString *error);

} // namespace DesktopEntry
