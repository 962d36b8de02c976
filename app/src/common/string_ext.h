#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>

// Text helpers shared by views and models.
namespace StringExt {

// The first candidate (first, then others in order) that is not blank, trimmed; "" when none.
QString takeFirstValid(const std::optional<QString> &first, const QList<std::optional<QString>> &others = {});
// The next label of a duplicate series: "Work" -> "Work(1)", "Work(2)" -> "Work(3)".
QString getOverwriteLabel(const QString &label);
// An absolute http, https or ftp URL with a host.
bool isUrl(const QString &text);
bool isSvg(const QString &text);
// Lower-case hexadecimal MD5 of the UTF-8 bytes.
QString toMd5(const QString &text);

// Splits a header value at the separator where it stands outside double quotes; a backslash inside
// quotes escapes the next character. The parts keep their quotes and blanks.
QStringList splitOutsideQuotes(const QString &value, QChar separator);
// The decoded payload after "base64," (up to the line end), or absent; bad data is logged at debug level.
std::optional<QByteArray> getBase64(const QString &text);

} // namespace StringExt
