#pragma once

#include <QByteArray>
#include <QString>

// Reads files named from outside without ever blocking the core: only regular files are read,
// and they are opened without waiting (a FIFO or device under an allowed folder is refused
// instead of stalling the event loop).
namespace FileReader {
// The whole file, at most maxBytes; false with a message that names the path, not the content.
bool readRegular(const QString &path, qint64 maxBytes, QByteArray &out, QString *error);
} // namespace FileReader
