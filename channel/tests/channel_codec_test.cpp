/*
 * Checks that ChannelCodec gives back every sample value unchanged and refuses malformed bytes
 * with ChannelCodecError. The two data-driven tests get their rows from the function with the same
 * name plus "_data", which Qt Test runs beforehand, and are then run once for each row. A new case
 * therefore usually needs just one more row. The helpers build values and byte sequences that are
 * awkward to write as literals.
 */
#include "channel/channel_codec.h"

#include <QTest>
#include <cmath>
#include <cstring>
#include <limits>

// Lets ChannelValue travel inside a QVariant, which addColumn, newRow and QFETCH depend on.
Q_DECLARE_METATYPE(ChannelValue)

namespace {

// Copies the bit pattern as it is; a numeric conversion would turn the integer into a different
// double.
double doubleFromBits(quint64 bits) {
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

// The depth counts the wrappings around an innermost empty list: 0 gives that list alone, and 200
// gives 201 lists in all.
ChannelValue nestedLists(int depth) {
    ChannelValue value = ChannelValue::List{};
    for (int i = 0; i < depth; ++i)
        value = ChannelValue::List{value};
    return value;
}

// Takes ints so that numbers and character literals can be mixed in one list; each is cut down to
// a single byte.
QByteArray bytes(std::initializer_list<int> values) {
    QByteArray out;
    for (int v : values)
        out.append(char(v));
    return out;
}

} // namespace

namespace QTest {
// QCOMPARE uses this to print values that differ, and releases the text with delete[]. The copy is
// needed because the temporary byte array is gone once the statement ends.
template <>
char *toString(const ChannelValue &value) {
    return qstrdup(value.toDebugString().toUtf8().constData());
}
} // namespace QTest

class ChannelCodecTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTripIsExact_data() {
        QTest::addColumn<ChannelValue>("value");
        constexpr auto i64 = std::numeric_limits<qint64>::min();
        constexpr auto i64max = std::numeric_limits<qint64>::max();
        const double inf = std::numeric_limits<double>::infinity();

        QTest::newRow("null") << ChannelValue();
        QTest::newRow("true") << ChannelValue(true);
        QTest::newRow("false") << ChannelValue(false);
        QTest::newRow("int zero") << ChannelValue(0);
        QTest::newRow("int -1") << ChannelValue(-1);
        QTest::newRow("int min") << ChannelValue(i64);
        QTest::newRow("int max") << ChannelValue(i64max);
        // The first positive integer that a double cannot hold: a detour through double would give
        // 9007199254740992.
        QTest::newRow("int 2^53+1") << ChannelValue(qint64(9007199254740993LL));
        // 2147483648, one more than a signed 32-bit integer holds. The cast comes before the shift
        // so that the shift is done in 64 bits.
        QTest::newRow("int past 32 bits") << ChannelValue(qint64(1) << 31);
        QTest::newRow("double zero") << ChannelValue(0.0);
        QTest::newRow("double negative zero") << ChannelValue(-0.0);
        QTest::newRow("double whole") << ChannelValue(1.0);
        QTest::newRow("double 0.1") << ChannelValue(0.1);
        QTest::newRow("double subnormal") << ChannelValue(std::numeric_limits<double>::denorm_min());
        QTest::newRow("double max") << ChannelValue(std::numeric_limits<double>::max());
        QTest::newRow("infinity") << ChannelValue(inf);
        QTest::newRow("negative infinity") << ChannelValue(-inf);
        QTest::newRow("NaN") << ChannelValue(std::numeric_limits<double>::quiet_NaN());
        // Built from bits because quiet_NaN() gives no choice of sign or payload.
        QTest::newRow("NaN with payload and sign") << ChannelValue(doubleFromBits(0xfff8'0000'dead'beefULL));
        QTest::newRow("empty text") << ChannelValue(QString());
        QTest::newRow("ascii text") << ChannelValue("launchAtStartupIsEnabled");
        QTest::newRow("latin text") << ChannelValue(QStringLiteral("Grüße, Ärger, ñ"));
        QTest::newRow("cjk and cyrillic") << ChannelValue(QStringLiteral("日本語 Русский 简体中文"));
        QTest::newRow("emoji outside the BMP") << ChannelValue(QStringLiteral("🇯🇵 🚀"));
        // The NUL is added as a QChar, so the text has three characters and does not stop after
        // the "a".
        QTest::newRow("embedded NUL") << ChannelValue(QString(QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
        QTest::newRow("leading BOM") << ChannelValue(QString(QChar(0xfeff)) + QStringLiteral("x"));
        // Each of the 300 characters takes two bytes in UTF-8, which makes 600 bytes.
        QTest::newRow("text longer than one size byte") << ChannelValue(QString(300, QChar(0x00e9)));
        QTest::newRow("empty list") << ChannelValue(ChannelValue::List{});
        QTest::newRow("empty map") << ChannelValue(ChannelMap{});
        // Holds 7 next to 7.0, so a codec that merged whole doubles with integers would fail here.
        // The leading {} is a null value.
        QTest::newRow("list of every kind") << ChannelValue(ChannelValue::List{
            {}, true, 7, 7.0, "seven", ChannelValue::List{}, ChannelMap{}});
        // Map equality ignores order, so it is the comparison of the encoded bytes that checks
        // this row.
        QTest::newRow("map keeps insertion order") << ChannelValue(ChannelMap{{"z", 1}, {"a", 2}, {"m", 3}});
        QTest::newRow("map with empty and non-ascii keys") << ChannelValue(ChannelMap{
            {"", "empty key"}, {QStringLiteral("ключ"), ChannelValue::List{1, 2}}, {QStringLiteral("鍵"), {}}});
        QTest::newRow("tray-like nesting") << ChannelValue(ChannelMap{
            {"icon", ChannelMap{{"size", 18}, {"reps", ChannelValue::List{ChannelMap{{"bytes", "iVBORw0K"}, {"scale", 2.0}}}}}},
            {"menu", ChannelValue::List{ChannelMap{{"type", "submenu"}, {"items", ChannelValue::List{
                ChannelMap{{"type", "checkbox"}, {"id", 1030}, {"checked", true}}}}}}}});
        QTest::newRow("list with many entries") << ChannelValue(ChannelValue::List(1000, ChannelValue(-3)));
        // Deep, but still accepted; the refused counterpart further down uses 10000 levels.
        QTest::newRow("deep nesting") << nestedLists(200);
    }

    void roundTripIsExact() {
        QFETCH(ChannelValue, value);
        const QByteArray encoded = ChannelCodec::encode(value);
        const ChannelValue decoded = ChannelCodec::decode(encoded);
        QCOMPARE(decoded, value);
        // Same bytes again: NaN payloads, the sign of zero and the order of map keys all survived.
        QCOMPARE(ChannelCodec::encode(decoded), encoded);
    }

    void kindsStayApart() {
        QVERIFY(ChannelValue(1) != ChannelValue(1.0));
        // The ordinary == on doubles would call these two equal, and would call a NaN different
        // from itself. The zero and NaN rows above need an equality that does neither.
        QVERIFY(ChannelValue(0.0) != ChannelValue(-0.0));
        QVERIFY(ChannelValue(false) != ChannelValue(0));
        QVERIFY(ChannelValue("") != ChannelValue());
        QVERIFY(ChannelValue(ChannelValue::List{}) != ChannelValue(ChannelMap{}));
        // Map equality ignores key order, the wire form does not.
        const ChannelMap ab{{"a", 1}, {"b", 2}}, ba{{"b", 2}, {"a", 1}};
        QCOMPARE(ab, ba);
        QVERIFY(ChannelCodec::encode(ab) != ChannelCodec::encode(ba));
    }

    void malformedInputIsRefused_data() {
        QTest::addColumn<QByteArray>("data");
        // Each pair opens a list with one entry, and the final 0 is a complete innermost value.
        // The data is thus well formed apart from its depth.
        QByteArray deep;
        for (int i = 0; i < 10000; ++i)
            deep += bytes({6, 1});
        deep += bytes({0});

        QTest::newRow("empty") << QByteArray();
        QTest::newRow("unknown tag") << bytes({9});
        QTest::newRow("truncated int") << bytes({3, 1, 2, 3});
        QTest::newRow("truncated double") << bytes({4, 0, 0});
        // The size says 5, but only two bytes follow.
        QTest::newRow("text longer than the data") << bytes({5, 5, 'a', 'b'});
        QTest::newRow("list count beyond the data") << bytes({6, 0xff, 0xff, 0xff, 0xff, 0x0f, 0});
        QTest::newRow("missing list entry") << bytes({6, 2, 0});
        QTest::newRow("size overflowing 64 bits")
            << bytes({5, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f});
        // The first 0 is already a whole value, so decode has to notice the byte left over.
        QTest::newRow("trailing bytes") << bytes({0, 0});
        // 0xc3 starts a two-byte sequence, but 0x28 is not a continuation byte.
        QTest::newRow("invalid UTF-8") << bytes({5, 2, 0xc3, 0x28});
        // Both entries have the key "k"; accepting them would mean silently losing one of the
        // values.
        QTest::newRow("duplicate map key") << bytes({7, 2, 1, 'k', 0, 1, 'k', 1});
        QTest::newRow("map key missing its value") << bytes({7, 1, 1, 'k'});
        QTest::newRow("nesting beyond the limit") << deep;
    }

    void malformedInputIsRefused() {
        QFETCH(QByteArray, data);
        // Passes only if this exception type is thrown; returning a value or throwing an unrelated
        // type fails the row.
        QVERIFY_THROWS_EXCEPTION(ChannelCodecError, ChannelCodec::decode(data));
    }
};

// Starts a QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(ChannelCodecTest)
#include "channel_codec_test.moc"
