/*
 * Text helpers that pick, label, classify, hash, decode and split strings. They work on their
 * arguments alone and report unsuitable input through the return value, as an empty string, false
 * or nullopt.
 */
#include "common/string_ext.h"

#include "common/common_print.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QUrl>
#include <limits>

namespace StringExt {

QString takeFirstValid(const std::optional<QString> &first, const QList<std::optional<QString>> &others) {
    if (first && !first->trimmed().isEmpty())
        return first->trimmed();
    for (const auto &candidate : others) {
        if (candidate && !candidate->trimmed().isEmpty())
            return candidate->trimmed();
    }
    return {};
}

// "Home" becomes "Home(1)" and "Home(2)" becomes "Home(3)", so feeding the result back in counts
// upwards.
QString getOverwriteLabel(const QString &label) {
    // \z: the number must close the label; "$" would also accept a final line break.
    static const QRegularExpression suffix(QStringLiteral("\\((\\d+)\\)\\z"));
    const auto match = suffix.match(label);
    if (match.hasMatch()) {
        bool ok = false;
        const qint64 number = match.captured(1).toLongLong(&ok);
        // A number that does not fit qint64, or is its maximum and cannot be raised, is treated as
        // part of the name and gets "(1)" appended.
        if (ok && number < std::numeric_limits<qint64>::max())
            return label.left(match.capturedStart()) + u'(' + QString::number(number + 1) + u')';
    }
    return label + QStringLiteral("(1)");
}

bool isUrl(const QString &text) {
    const QUrl url(text, QUrl::TolerantMode);
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    return (scheme == u"http" || scheme == u"https" || scheme == u"ftp") && !url.host().isEmpty();
}

bool isSvg(const QString &text) { return text.endsWith(QStringLiteral(".svg")); }

QString toMd5(const QString &text) {
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Md5).toHex());
}

std::optional<QByteArray> getBase64(const QString &text) {
    // The match may start anywhere, so a whole data URI works: "data:image/png;base64,QUJD" yields
    // the payload "QUJD" and the bytes "ABC".
    static const QRegularExpression payload(QStringLiteral("base64,(.*)"));
    const auto match = payload.match(text);
    if (!match.hasMatch() || match.capturedLength(1) == 0)
        return std::nullopt;
    // By default Qt skips illegal characters and returns whatever is left; this option makes such
    // input fail instead.
    const auto decoded = QByteArray::fromBase64Encoding(match.captured(1).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (decoded)
        return *decoded;
    QString reason;
    switch (decoded.decodingStatus) {
    case QByteArray::Base64DecodingStatus::IllegalInputLength:
        reason = QStringLiteral("illegal input length");
        break;
    case QByteArray::Base64DecodingStatus::IllegalPadding:
        reason = QStringLiteral("illegal padding");
        break;
    default:
        reason = QStringLiteral("illegal character");
    }
    commonPrint().log(QStringLiteral("invalid base64 data ") + reason, LogLevel::debug);
    return std::nullopt;
}

// Quotes stay in the parts: a,"b,c",d split at a comma gives a, "b,c" and d. After a quote that is
// never closed, the rest is one part.
QStringList splitOutsideQuotes(const QString &value, QChar separator) {
    QStringList parts;
    QString current;
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        // Within quotes a backslash and its successor are copied as a pair, so an escaped quote
        // does not end the quoted stretch. Outside quotes a backslash is an ordinary character.
        if (quoted && c == QLatin1Char('\\') && i + 1 < value.size()) {
            current += c;
            current += value[++i];
            continue;
        }
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        if (c == separator && !quoted) {
            parts << current;
            current.clear();
            continue;
        }
        current += c;
    }
    // Added even when empty, so there is one part more than there are splitting separators: "a,"
    // gives "a" and "", and an empty value gives one empty part.
    parts << current;
    return parts;
}

} // namespace StringExt
