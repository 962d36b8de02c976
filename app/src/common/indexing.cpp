/*
 * Makes text keys that sort between two given keys by arithmetic on base-62 digits.
 * generateKeyBetween checks both bounds, splits each into integer part and fraction, and first
 * tries to step the integer part, which keeps keys short when a list grows at either end. Only
 * where no whole step fits does midpoint build a fraction. The helpers keep no state, and each
 * relies on its input having been validated before its digits are used.
 */
#include "common/indexing.h"

#include "common/errors.h"

namespace {

constexpr int base = 62;
// Head "A" calls for 27 characters, so this is the lowest integer part there is. It is refused as
// a key on its own because no key could be made before it.
const QString smallestInteger = QStringLiteral("A") + QString(26, u'0');

int digitIndex(QChar c) { return static_cast<int>(Indexing::digits.indexOf(c)); }
QChar digitAt(int i) { return Indexing::digits[i]; }

QString nullable(const std::optional<QString> &text) { return text ? *text : QStringLiteral("null"); }

[[noreturn]] void fail(const QString &message) { throw InvalidArgumentError(message); }

// The length counts the head: "a" and "Z" give 2, "z" and "A" give 27. Lengths grow away from the
// a/Z border, so a larger number has a later head and text order matches numeric order, as in "az"
// before "b00".
int integerLength(QChar head) {
    const char16_t h = head.unicode();
    if (h >= u'a' && h <= u'z')
        return h - u'a' + 2;
    if (h >= u'A' && h <= u'Z')
        return u'Z' - h + 2;
    fail(QStringLiteral("Invalid order key head: ") + head);
}

QString integerPart(const QString &key) {
    if (key.isEmpty())
        fail(QStringLiteral("Invalid order key head: "));
    const int length = integerLength(key[0]);
    if (length > key.size())
        fail(QStringLiteral("Invalid order key: ") + key);
    return key.left(length);
}

// A fraction ending in "0" would leave no room below it: nothing sorts between "a0" and "a00". The
// zero of "a0" itself belongs to the integer part and passes.
void validateOrderKey(const QString &key) {
    if (key == smallestInteger)
        fail(QStringLiteral("Invalid order key: ") + key);
    const QString integer = integerPart(key);
    if (key.size() > integer.size() && key.endsWith(u'0'))
        fail(QStringLiteral("Invalid order key: ") + key);
}

void validateInteger(const QString &integer) {
    if (integer.isEmpty() || integer.size() != integerLength(integer[0]))
        fail(QStringLiteral("Invalid integer part of order key: ") + integer);
}

// Adds one from the right with carry: "a9" becomes "aA". When the carry runs out of digits the
// head moves on and the length changes with it, so "az" becomes "b00" and "Yzz" becomes "Z0".
// Nothing is returned once the highest integer is reached.
std::optional<QString> incrementInteger(const QString &integer) {
    validateInteger(integer);
    const QChar head = integer[0];
    QString digits = integer.mid(1);
    bool carry = true;
    for (qsizetype i = digits.size() - 1; carry && i >= 0; --i) {
        const int d = digitIndex(digits[i]) + 1;
        if (d == base) {
            digits[i] = u'0';
        } else {
            digits[i] = digitAt(d);
            carry = false;
        }
    }
    if (!carry)
        return head + digits;
    // "Z" and "a" are not neighbours in the character table, so this crossing is written out: "Zz"
    // is followed by "a0".
    if (head == u'Z')
        return QStringLiteral("a0");
    if (head == u'z')
        return std::nullopt;
    const QChar next(head.unicode() + 1);
    if (next > u'a')
        digits += u'0';
    else
        digits.chop(1);
    return next + digits;
}

// The mirror of incrementInteger, with borrow: "b00" becomes "az" and "Z0" becomes "Yzz". Nothing
// is returned below the smallest integer.
std::optional<QString> decrementInteger(const QString &integer) {
    validateInteger(integer);
    const QChar head = integer[0];
    QString digits = integer.mid(1);
    bool borrow = true;
    for (qsizetype i = digits.size() - 1; borrow && i >= 0; --i) {
        const int d = digitIndex(digits[i]) - 1;
        if (d == -1) {
            digits[i] = u'z';
        } else {
            digits[i] = digitAt(d);
            borrow = false;
        }
    }
    if (!borrow)
        return head + digits;
    if (head == u'a')
        return QStringLiteral("Zz");
    if (head == u'A')
        return std::nullopt;
    const QChar previous(head.unicode() - 1);
    if (previous < u'Z')
        digits += u'z';
    else
        digits.chop(1);
    return previous + digits;
}

// A fraction strictly between a and b (b absent: no upper limit).
QString midpoint(const QString &a, const std::optional<QString> &b) {
    if (b && a >= *b)
        fail(QStringLiteral("Second order key must be greater than the first: ") + a + QStringLiteral(", ") + *b);
    if ((!a.isEmpty() && a.endsWith(u'0')) || (b && !b->isEmpty() && b->endsWith(u'0')))
        fail(QStringLiteral("Trailing zeros are not allowed: ") + a + QStringLiteral(", ") + nullable(b));
    if (b) {
        qsizetype n = 0;
        // Positions past the end of a count as "0". For an empty a and b "01" the shared prefix is
        // "0", the rest gives "0V", and the result is "00V".
        while (n < b->size() && (n < a.size() ? a[n] : QChar(u'0')) == (*b)[n])
            ++n;
        if (n > 0)
            return b->left(n) + midpoint(a.mid(n), b->mid(n));
    }
    const int dA = a.isEmpty() ? 0 : digitIndex(a[0]);
    const int dB = (b && !b->isEmpty()) ? digitIndex((*b)[0]) : base;
    // The middle digit is rounded up, so it is at least 1 and the fraction cannot end in "0". With
    // both sides open, 0 and 62 give 31, the digit "V".
    if (dB - dA > 1)
        return QString(digitAt((dA + dB + 1) / 2));
    // The first digits are neighbours here, so the first digit of a longer b already lies between:
    // "1" and "25" give "2".
    if (b && b->size() > 1)
        return b->left(1);
    // No digit fits between, so a's digit is kept and the rest only has to exceed a's rest: "1"
    // and "2" give "1V".
    return digitAt(dA) + midpoint(a.mid(1), std::nullopt);
}

} // namespace

QString Indexing::generateKeyBetween(const std::optional<QString> &a, const std::optional<QString> &b) const {
    if (a)
        validateOrderKey(*a);
    if (b)
        validateOrderKey(*b);
    if (a && b && *a >= *b)
        fail(QStringLiteral("Second order key must be greater than the first: ") + *a + QStringLiteral(", ") + *b);
    if (!a && !b)
        return QStringLiteral("a0");
    if (!a) {
        const QString ib = integerPart(*b);
        const QString fb = b->mid(ib.size());
        if (ib == smallestInteger)
            return ib + midpoint(QString(), fb);
        // b has a fraction, so its bare integer part already sorts before it: "a0V" gives "a0".
        if (ib < *b)
            return ib;
        const auto previous = decrementInteger(ib);
        if (!previous)
            fail(QStringLiteral("cannot decrement any more"));
        return *previous;
    }
    const QString ia = integerPart(*a);
    const QString fa = a->mid(ia.size());
    if (!b) {
        // Stepping the integer drops a's fraction, so "a0V" gives "a1". Only at the highest
        // integer does the fraction grow instead.
        const auto next = incrementInteger(ia);
        return next ? *next : ia + midpoint(fa, std::nullopt);
    }
    const QString ib = integerPart(*b);
    const QString fb = b->mid(ib.size());
    if (ia == ib)
        return ia + midpoint(fa, fb);
    // "a0" and "a2" give "a1", but for "a1" and "a2" the next integer is b itself, so the fraction
    // is extended to "a1V". That stays below b because b's integer part is larger.
    const auto next = incrementInteger(ia);
    if (next && *next < *b)
        return *next;
    return ia + midpoint(fa, std::nullopt);
}

QStringList Indexing::generateNKeysBetween(int count) const {
    QStringList keys;
    if (count <= 0)
        return keys;
    keys.reserve(count);
    // The keys run "a0", "a1" and so on to "az", the 62nd, and then "b00".
    keys << QStringLiteral("a0");
    while (keys.size() < count)
        keys << generateKeyBetween(keys.last(), std::nullopt);
    return keys;
}

const Indexing &indexing() {
    static const Indexing instance;
    return instance;
}
