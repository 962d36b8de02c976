/*
 * Holds the non-template parts behind records: the hooks that transform stored secrets, and the
 * helpers that read, print, compare and hash values. The record templates call the secret
 * functions while reading and writing fields. Readers report bad input by throwing, JsonTypeError
 * for a wrong type or range and FormatException for date texts. jsonEqual and jsonHash belong
 * together: values that compare equal must hash equal, so a change to one needs a matching change
 * to the other.
 */
#include "models/record.h"

#include "common/common_print.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <atomic>

namespace {

// Both hooks are constant-initialised, so a static initialiser in another source file can register
// its functions without its store being overwritten later by this file's start-up.
std::atomic<SecretTransform> scrambleHook{nullptr};
std::atomic<SecretTransform> unscrambleHook{nullptr};

} // namespace

void registerSecretScrambler(SecretTransform scramble, SecretTransform unscramble) {
    scrambleHook.store(scramble);
    unscrambleHook.store(unscramble);
}

QString scrambleStoredSecret(const QString &plain) {
    // Loaded once into a local, so the null test and the call see the same pointer even if a
    // registration happens in between.
    const SecretTransform hook = scrambleHook.load();
    return hook ? hook(plain) : plain;
}

QString unscrambleStoredSecret(const QString &stored) {
    const SecretTransform hook = unscrambleHook.load();
    return hook ? hook(stored) : stored;
}

// decodeOrRestoreDefault calls this before it runs restore, so the warning is logged even when
// restore itself throws.
void record_detail::logDiscarded(const QString &label, const QString &error) {
    commonPrint().log(QStringLiteral("Discarded damaged ") + label + QStringLiteral(" and restored defaults: ") + error,
                      LogLevel::warning);
}

QString value_detail::jsonTypeName(const Json &value) {
    switch (value.type()) {
    case Json::value_t::null:
        return QStringLiteral("null");
    case Json::value_t::boolean:
        return QStringLiteral("bool");
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        return QStringLiteral("number");
    case Json::value_t::string:
        return QStringLiteral("String");
    case Json::value_t::array:
        return QStringLiteral("List");
    case Json::value_t::object:
        return QStringLiteral("Map");
    default:
        return QStringLiteral("unknown");
    }
}

// Always throws, which is why readInteger can end with it and return nothing on that path.
void value_detail::throwType(const QString &expected, const Json &actual) {
    throw JsonTypeError(expected, jsonTypeName(actual));
}

QString value_detail::doubleText(double value) {
    // NaN and the infinities are handled first, since QString::number would otherwise spell them
    // its own way. Whole numbers below 1e21 get ".0" and no exponent, so 5 prints as "5.0", while
    // 0.1 takes the shortest form.
    if (std::isnan(value))
        return QStringLiteral("NaN");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    if (value == std::trunc(value) && std::fabs(value) < 1e21)
        return QString::number(value, 'f', 0) + QStringLiteral(".0");
    return QString::number(value, 'g', QLocale::FloatingPointShortest);
}

qint64 value_detail::readInteger(const Json &value, const char *expected) {
    // Must come before the signed test: is_number_integer is also true for unsigned values, and
    // reading one above the qint64 maximum there would give a wrong number instead of an error.
    if (value.is_number_unsigned()) {
        const auto v = value.get<quint64>();
        if (v > static_cast<quint64>(std::numeric_limits<qint64>::max()))
            throw JsonTypeError(QLatin1String(expected), QStringLiteral("number %1").arg(v));
        return static_cast<qint64>(v);
    }
    if (value.is_number_integer())
        return value.get<qint64>();
    if (value.is_number_float()) {
        // Fractions are cut towards zero, so 2.9 gives 2 and -2.9 gives -2. The range test is
        // written as a negation so that NaN, for which both comparisons are false, is rejected as
        // well.
        const double truncated = std::trunc(value.get<double>());
        // 2^63 is exactly representable; anything at or beyond it does not fit.
        if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0))
            throw JsonTypeError(QLatin1String(expected), QStringLiteral("number ") + doubleText(value.get<double>()));
        return static_cast<qint64>(truncated);
    }
    throwType(QLatin1String(expected), value);
}

QDateTime value_detail::parseDateTime(const QString &text) {
    // ISO 8601 as written by this program and by the core: a date, "T" or a blank, a time with
    // optional fraction (any number of digits) and an optional "Z" or offset.
    static const QRegularExpression pattern(QStringLiteral(
        R"(^(\d{4}-\d{2}-\d{2})(?:[T ](\d{2}:\d{2}(?::\d{2})?)(?:[.,](\d+))?)?\s*(Z|[+-]\d{2}(?::?\d{2})?)?$)"));
    const auto match = pattern.match(text.trimmed());
    if (match.hasMatch()) {
        // Rebuilds the text in the one form Qt parses below: the time "08:30:05.1234567 +0200"
        // becomes "08:30:05.123+02:00". A missing time means midnight, and without a zone Qt takes
        // the result as local time.
        QString normalized = match.captured(1) + QLatin1Char('T');
        QString time = match.captured(2);
        if (time.isEmpty())
            time = QStringLiteral("00:00:00");
        else if (time.size() == 5)
            time += QStringLiteral(":00");
        normalized += time;
        const QString fraction = match.captured(3);
        int micros = 0;
        // Padding comes before the cut so that digits keep their place value: "5" becomes "500000"
        // and prints as ".500", not as 5 milliseconds. Digits past the sixth are dropped, and the
        // division by 1000 cuts to milliseconds without rounding.
        if (!fraction.isEmpty())
            micros = QString(fraction + QStringLiteral("000000")).left(6).toInt();
        normalized += QStringLiteral(".%1").arg(micros / 1000, 3, 10, QLatin1Char('0'));
        QString zone = match.captured(4);
        if (zone.size() == 3)
            zone += QStringLiteral(":00");
        else if (zone.size() == 5)
            zone.insert(3, QLatin1Char(':'));
        normalized += zone;
        const QDateTime parsed = QDateTime::fromString(normalized, Qt::ISODateWithMs);
        // The pattern checks only digits and layout, so a month of 13 matches but gives an invalid
        // date-time here and falls through to the throw.
        if (parsed.isValid())
            return parsed;
    }
    throw FormatException(QStringLiteral("Invalid date format"), text);
}

QString value_detail::dateTimeIso(const QDateTime &value) {
    if (!value.isValid())
        return {};
    return value.toString(Qt::ISODateWithMs);
}

QString value_detail::dateTimeText(const QDateTime &value) {
    if (!value.isValid())
        return QStringLiteral("null");
    QString out = value.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    // Local times carry no suffix, which tells them apart from UTC and from other zones in the
    // text.
    if (value.timeSpec() == Qt::UTC)
        out += QLatin1Char('Z');
    else if (value.timeSpec() != Qt::LocalTime)
        out += value.toString(QStringLiteral("t"));
    return out;
}

QString value_detail::durationText(Duration value) {
    qint64 micros = value.count();
    const bool negative = micros < 0;
    // The sign is taken off first because % on a negative number gives negative remainders. Minus
    // 1.5 seconds thus prints as "-0:00:01.500000". Hours are not wrapped into days, so two days
    // print as "48:00:00.000000".
    if (negative)
        micros = -micros;
    const qint64 hours = micros / 3'600'000'000LL;
    const qint64 minutes = micros / 60'000'000LL % 60;
    const qint64 seconds = micros / 1'000'000LL % 60;
    const qint64 fraction = micros % 1'000'000LL;
    return (negative ? QStringLiteral("-") : QString())
        + QStringLiteral("%1:%2:%3.%4")
              .arg(hours)
              .arg(minutes, 2, 10, QLatin1Char('0'))
              .arg(seconds, 2, 10, QLatin1Char('0'))
              .arg(fraction, 6, 10, QLatin1Char('0'));
}

bool value_detail::jsonEqual(const Json &a, const Json &b) {
    // Must precede the type check, because 1 and 1.0 have different JSON types but count as equal.
    if (a.is_number() && b.is_number())
        return a == b; // compares integers and floats numerically
    if (a.type() != b.type())
        return false;
    if (a.is_object()) {
        // With equal sizes, finding each key of a in b proves that the key sets match, whatever
        // their order.
        if (a.size() != b.size())
            return false;
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !jsonEqual(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
            if (!jsonEqual(a[i], b[i]))
                return false;
        return true;
    }
    return a == b;
}

size_t value_detail::jsonHash(const Json &value, size_t seed) {
    switch (value.type()) {
    case Json::value_t::null:
        return combine(seed, 0);
    case Json::value_t::boolean:
        return combine(seed, qHash(value.get<bool>()));
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Integers are hashed as doubles too, so that 1 and 1.0, equal in jsonEqual, get the same
        // hash. Large integers that round to one double merely collide.
        return combine(seed, qHash(value.get<double>()));
    case Json::value_t::string:
        return combine(seed, qHash(fromStd(value.get_ref<const std::string &>())));
    case Json::value_t::array: {
        size_t h = combine(seed, value.size());
        for (const Json &item : value)
            h = combine(h, jsonHash(item, 0));
        return h;
    }
    case Json::value_t::object: {
        size_t sum = 0;
        // Entries are added up rather than chained, so {"a":1,"b":2} and {"b":2,"a":1} hash alike.
        // Arrays above are chained, because there the order counts.
        for (auto it = value.begin(); it != value.end(); ++it)
            sum += combine(qHash(fromStd(it.key())), jsonHash(it.value(), 0));
        return combine(combine(seed, value.size()), sum);
    }
    default:
        return seed;
    }
}
