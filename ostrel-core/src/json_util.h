#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QStringList>

// Key order is data in configuration maps and messages: always the ordered form.
using Json = nlohmann::ordered_json;

inline std::string toStd(const QString &s) { return s.toStdString(); }
inline QString toQ(const std::string &s) { return QString::fromStdString(s); }

// Compact UTF-8 text; invalid UTF-8 inside strings is replaced rather than thrown on.
QByteArray jsonBytes(const Json &value);
// Appends text as a JSON string (quoted, escaped): for large answers written without a JSON tree.
void appendJsonString(QByteArray &out, const QString &text);

// Text of a JSON string, or the fallback for anything else.
QString jsonText(const Json &value, const QString &fallback = {});
// A JSON string, or the decimal text of a number ("443" for 443); absent otherwise.
bool jsonScalarText(const Json &value, QString &out);
// Whole number from a number or a decimal text (fractions truncated). A value beyond the 64-bit
// range is reported as such before any conversion is made.
enum class IntRead { Ok, NotANumber, OutOfRange };
IntRead jsonIntRead(const Json &value, qint64 &out);
// jsonIntRead that only tells whether a whole number was read.
bool jsonInt(const Json &value, qint64 &out);
bool jsonBool(const Json &value, bool fallback);
QStringList jsonTextList(const Json &value);
