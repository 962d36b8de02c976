/*
 * Checks records declared with OSTREL_RECORD: their text form, equality, hashing, copying and JSON
 * reading and writing. The records below list their fields once in the macro, with options such as
 * another key or a read hook, and the tests compare the generated methods' results with literal
 * values. Several tests start from filledSample(), so a change there reaches the long expected
 * strings. The secret hooks and the console and sink of commonPrint() are state shared between
 * tests, so the tests that replace them end by clearing them again.
 */
#include "console_capture.h"
#include "models/record.h"

#include "common/common_print.h"
#include "enum/enum.h"

#include <QTest>

using namespace std::chrono_literals;

namespace {

// Both members have defaults, so an empty JSON object reads as Endpoint{}. The key option changes
// the JSON only: port is "mixed-port" there, but toString() still prints "port: 7890".
struct Endpoint {
    QString host = QStringLiteral("localhost");
    int port = 7890;

    OSTREL_RECORD(Endpoint, OSTREL_FIELD(host), OSTREL_FIELD(port).key("mixed-port"))
};

// Same fields as Endpoint, another type.
struct Address {
    // Names, defaults and keys must stay equal to those of Endpoint, so that in equalityAndHash
    // nothing but the type can tell Endpoint{} and Address{} apart.
    QString host = QStringLiteral("localhost");
    int port = 7890;

    OSTREL_RECORD(Address, OSTREL_FIELD(host), OSTREL_FIELD(port).key("mixed-port"))
};

// Brings the different kinds of value together in one record: numbers, text, enums, list, map,
// set, nested record, optionals, secret, date and duration. The order in the macro is the order in
// toString() and toJson(), both compared as whole strings, so adding or moving a field means
// changing those literals too.
struct Sample {
    qint64 id = 0;
    QString label;
    // Empty is written as null rather than left out, and a missing key and null both read back as
    // empty.
    std::optional<QString> note;
    DnsMode dnsMode = DnsMode::fakeIp;
    FindProcessMode findProcessMode = FindProcessMode::always;
    // A non-empty default shows the difference between "missing" and "empty": JSON with "tags":
    // null reads as [a, b], not as [].
    QList<QString> tags{QStringLiteral("a"), QStringLiteral("b")};
    OrderedMap<QString, int> counts;
    // Printed and written in insertion order, but compared without regard to it.
    OrderedSet<KeyboardModifier> modifiers;
    Endpoint endpoint;
    std::optional<Endpoint> backup;
    QString password;
    double ratio = 1.0;
    std::optional<QDateTime> updatedAt;
    // JSON holds this as a whole number of microseconds: 24 h is 86400000000.
    Duration every = 24h;

    // A substitute stands in for unknown text only; a value that is not text still fails. A stored
    // secret prints as *** and passes through the registered hooks on its way to and from JSON.
    OSTREL_RECORD(Sample,
                  OSTREL_FIELD(id).required(),
                  OSTREL_FIELD(label),
                  OSTREL_FIELD(note),
                  OSTREL_FIELD(dnsMode).key("enhanced-mode"),
                  OSTREL_FIELD(findProcessMode).key("find-process-mode").substitute(FindProcessMode::always),
                  OSTREL_FIELD(tags),
                  OSTREL_FIELD(counts),
                  OSTREL_FIELD(modifiers),
                  OSTREL_FIELD(endpoint),
                  OSTREL_FIELD(backup),
                  OSTREL_FIELD(password).storedSecret(),
                  OSTREL_FIELD(ratio),
                  OSTREL_FIELD(updatedAt),
                  OSTREL_FIELD(every))
};

// A required enum reports a missing value differently from a required number: an
// InvalidArgumentError that lists the supported texts, not a JsonTypeError.
struct Hotkey {
    HotAction action = HotAction::start;
    std::optional<int> key;

    OSTREL_RECORD(Hotkey, OSTREL_FIELD(action).required(), OSTREL_FIELD(key))
};

// Fields with hooks: a generated id when missing, a write-only stamp, names read from object keys.
struct Hooked {
    qint64 id = 0;
    QString stamp = QStringLiteral("now");
    QList<QString> providers;
    QString token;

    // The orElse hook runs when reading finds no id, so fromJson gives 42 while a plain Hooked{}
    // keeps 0. The write-only stamp goes into the JSON, but reading leaves it at "now". The token
    // stays out of the JSON and prints as ***.
    OSTREL_RECORD(Hooked,
                  OSTREL_FIELD(id).orElse([] { return qint64(42); }),
                  OSTREL_FIELD(stamp).writeOnly(),
                  OSTREL_FIELD(providers)
                      .key("proxy-providers")
                      .read([](const Json &json) {
                          // Iterators over a JSON list have no key(), so a value that is not an
                          // object must be turned down before the loop.
                          if (!json.is_object())
                              throw JsonTypeError(QStringLiteral("Map"), value_detail::jsonTypeName(json));
                          QList<QString> names;
                          // The names are the keys and the values are ignored: {"b": {}, "a": {}}
                          // gives [b, a], in the order of the text.
                          for (auto it = json.begin(); it != json.end(); ++it)
                              names.append(QString::fromStdString(it.key()));
                          return names;
                      }),
                  OSTREL_FIELD(token).secret().noJson())
};

// Puts a single value type under test. The printed type name includes the argument in its display
// form, so QList<int> shows as List<int> and an optional Endpoint as Endpoint?.
template <typename T>
struct Wrapped {
    T value;

    OSTREL_GENERIC_RECORD(Wrapped, T, OSTREL_FIELD(value))
};

// Sets the fields whose defaults would prove little; the enums, tags, endpoint and every keep
// theirs. Each call builds a new value, so tests may change the result freely.
Sample filledSample() {
    // The id is 2^53 + 1, the first positive whole number a double cannot hold. If reading or
    // writing went through a double, it would come back as 9007199254740992.
    Sample s{.id = 9007199254740993LL, .label = QStringLiteral("main"), .note = std::nullopt};
    s.counts.insert(QStringLiteral("x"), 1);
    s.counts.insert(QStringLiteral("y"), 2);
    s.modifiers = {KeyboardModifier::meta, KeyboardModifier::shift};
    s.backup = Endpoint{.host = QStringLiteral("backup"), .port = 1};
    s.password = QStringLiteral("hunter2");
    s.ratio = 0.5;
    // UTC gives the "Z" ending in both the text and the JSON form, whatever the time zone of the
    // machine, and the 678 ms show that the fraction is kept.
    s.updatedAt = QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    return s;
}

// Its own inverse, so one function can serve as both secret hooks: hunter2 becomes 2retnuh, and
// reversing that gives hunter2 again.
QString reversed(const QString &text) {
    QString out = text;
    std::reverse(out.begin(), out.end());
    return out;
}

// Satisfied if append() compiles on the tags of a const S. It turns "a const record's list cannot
// be changed" into a compile-time check.
template <typename S>
concept CanAppendTags = requires(const S &s) { s.tags.append(QString()); };

// Turns the outcome into one comparable string, "type: message". An action that succeeds gives "no
// error", so an expected failure that does not happen shows up as a plain mismatch. Exceptions not
// derived from AppException pass through to the caller.
template <typename F>
QString errorOf(F &&action) {
    try {
        action();
    } catch (const AppException &error) {
        return error.typeName() + QStringLiteral(": ") + error.message();
    }
    return QStringLiteral("no error");
}

} // namespace

// Qt Test runs the private slots as tests in the order of declaration. The exceptions are
// initTestCase, which runs before them, and a slot ending in _data, which supplies the rows for
// the slot of the same name.
class RecordTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The text form uses member names, not JSON keys: dnsMode here is "enhanced-mode" in the JSON.
    void textFormShowsEveryFieldInOrder() {
        QCOMPARE(filledSample().toString(),
                 QStringLiteral("Sample(id: 9007199254740993, label: main, note: null, dnsMode: DnsMode.fakeIp, "
                                "findProcessMode: FindProcessMode.always, tags: [a, b], counts: {x: 1, y: 2}, "
                                "modifiers: {KeyboardModifier.meta, KeyboardModifier.shift}, "
                                "endpoint: Endpoint(host: localhost, port: 7890), "
                                "backup: Endpoint(host: backup, port: 1), password: ***, ratio: 0.5, "
                                "updatedAt: 2024-01-02 03:04:05.678Z, every: 24:00:00.000000)"));
        // Write-only and noJson do not affect the text form: stamp and token both appear, the
        // latter masked.
        QCOMPARE(Hooked{.token = QStringLiteral("t")}.toString(),
                 QStringLiteral("Hooked(id: 0, stamp: now, providers: [], token: ***)"));
        QCOMPARE((Wrapped<QList<int>>{{1, 2}}.toString()), QStringLiteral("Wrapped<List<int>>(value: [1, 2])"));
        QCOMPARE((Wrapped<std::optional<Endpoint>>{}.toString()),
                 QStringLiteral("Wrapped<Endpoint?>(value: null)"));
        // A whole double keeps its decimal, so 2 prints as 2.0 and cannot be taken for an int; the
        // sizes below follow the same form.
        QCOMPARE((Wrapped<double>{2}.toString()), QStringLiteral("Wrapped<double>(value: 2.0)"));
        QCOMPARE((Wrapped<QSizeF>{QSizeF(680, 580.5)}.toString()),
                 QStringLiteral("Wrapped<Size>(value: Size(680.0, 580.5))"));
        // The braces open, from the outside in, the record, its map and the map's one entry.
        QCOMPARE((Wrapped<OrderedMap<GeoResource, QString>>{{{GeoResource::ASN, QStringLiteral("u")}}}.toString()),
                 QStringLiteral("Wrapped<Map<GeoResource, String>>(value: {GeoResource.ASN: u})"));
    }

    void equalityAndHash() {
        const Sample a = filledSample();
        Sample b = filledSample();
        // Refills the map as y, x instead of x, y, and the set below is reversed as well. Neither
        // order may matter to equality.
        b.counts.clear();
        b.counts.insert(QStringLiteral("y"), 2);
        b.counts.insert(QStringLiteral("x"), 1);
        b.modifiers = {KeyboardModifier::shift, KeyboardModifier::meta};
        QVERIFY(a == b);
        // Equal records must hash alike, or a QSet could hold both; so the hash must not depend on
        // the insertion order of maps and sets either.
        QCOMPARE(qHash(a, 0), qHash(b, 0));

        // Unlike sets and maps, lists compare by position, so swapping the two tags makes a
        // different record.
        const Sample reorderedList = a.copyWith([](Sample &s) { s.tags = {QStringLiteral("b"), QStringLiteral("a")}; });
        QVERIFY(a != reorderedList);
        QVERIFY(a != a.copyWith([](Sample &s) { s.backup.reset(); }));
        QVERIFY(a != a.copyWith([](Sample &s) { s.endpoint.port = 1; }));
        // The ratio is already 0.5, so equality goes by value and not by whether copyWith touched
        // the field.
        QVERIFY(a == a.copyWith([](Sample &s) { s.ratio = 0.5; }));

        // Doubles compare numerically.
        QVERIFY((Wrapped<double>{0.0} == Wrapped<double>{-0.0}));
        // 0.0 and -0.0 compare equal but have different bits, so hashing the raw bits would break
        // the rule that equal values hash alike.
        QCOMPARE(qHash(Wrapped<double>{0.0}, 0), qHash(Wrapped<double>{-0.0}, 0));

        // Another record type with the same fields is never equal, and cannot even be compared.
        static_assert(!std::equality_comparable_with<Endpoint, Address>);
        // This function accepts two different record types, where == does not compile, and has to
        // answer false although the fields match.
        QVERIFY(!recordSameValue(Endpoint{}, Address{}));
        QVERIFY(recordSameValue(Endpoint{}, Endpoint{}));
        // The type takes part in the hash. Differing hashes are more than a hashed collection
        // strictly needs, but this test insists on them.
        QVERIFY(qHash(Endpoint{}, 0) != qHash(Address{}, 0));

        // Records work as keys of hashed and ordered collections.
        QSet<Endpoint> endpoints{Endpoint{}, Endpoint{}, Endpoint{.port = 1}};
        QCOMPARE(endpoints.size(), 2);
    }

    void orderedCollectionsKeepInsertionOrder() {
        OrderedMap<QString, int> map{{QStringLiteral("b"), 1}, {QStringLiteral("a"), 2}};
        map.insert(QStringLiteral("b"), 3); // replaced in place
        map.insert(QStringLiteral("c"), 4);
        QVERIFY(map.remove(QStringLiteral("a")));
        // Starting from b, a: replacing b keeps its first place, c joins at the end and a drops
        // out, leaving b, c.
        QCOMPARE(map.keys(), (QList<QString>{QStringLiteral("b"), QStringLiteral("c")}));
        QCOMPARE(map.value(QStringLiteral("b")), 3);
        // The second argument is returned when the key is not there.
        QCOMPARE(map.value(QStringLiteral("a"), -1), -1);
        QCOMPARE(map.value(QStringLiteral("c")), 4); // index rebuilt after the removal
        QCOMPARE(QString::fromStdString(ValueCodec<OrderedMap<QString, int>>::write(map).dump()),
                 QStringLiteral(R"({"b":3,"c":4})"));

        // The second 3 is dropped and the first keeps its place, giving 3, 1, 2.
        OrderedSet<int> set{3, 1, 3, 2};
        QCOMPARE(set.toList(), (QList<int>{3, 1, 2}));
        // insert() reports whether the set grew; 1 is already in it, so the answer is false.
        QVERIFY(!set.insert(1));
        QVERIFY(set.remove(3));
        QCOMPARE(set.toList(), (QList<int>{1, 2}));
        QVERIFY((set == OrderedSet<int>{2, 1}));
    }

    void copyWithLeavesTheOriginal() {
        const Sample original = filledSample();
        // The function receives a mutable copy of the record, and the changed copy is returned;
        // original is const and stays as it was.
        const Sample changed = original.copyWith([](Sample &s) {
            s.tags.append(QStringLiteral("c"));
            s.endpoint.port = 80;
            s.note = QStringLiteral("n");
        });
        // Qt lists share their data until one of them is written to, so this checks that appending
        // to the copy's tags detached them from the original's.
        QCOMPARE(original.tags, (QList<QString>{QStringLiteral("a"), QStringLiteral("b")}));
        QCOMPARE(original.endpoint.port, 7890);
        QVERIFY(!original.note);
        QCOMPARE(changed.tags.size(), 3);
        QCOMPARE(changed.endpoint.port, 80);
        // A list taken from a record is a copy of its own: changing it leaves the record as it was.
        QList<QString> tags = original.tags;
        tags.clear();
        QCOMPARE(original.tags.size(), 2);
        static_assert(!CanAppendTags<Sample>);
    }

    // Runs once before the first test wherever it stands in the class, so the JSON tests find no
    // hooks and see the password as plain text.
    void initTestCase() {
        // The toolkit is tested with identity secret hooks; the real scrambler has tests of its own.
        registerSecretScrambler(nullptr, nullptr);
    }

    void jsonRoundTripKeepsOrderAndNull() {
        const Sample sample = filledSample();
        const Json json = sample.toJson();
        // Comparing the whole text checks key order, the null for the empty note, the renamed keys
        // and the number forms in one go.
        QCOMPARE(QString::fromStdString(json.dump()),
                 QStringLiteral(R"({"id":9007199254740993,"label":"main","note":null,"enhanced-mode":"fake-ip",)"
                                R"("find-process-mode":"always","tags":["a","b"],"counts":{"x":1,"y":2},)"
                                R"("modifiers":["meta","shift"],"endpoint":{"host":"localhost","mixed-port":7890},)"
                                R"("backup":{"host":"backup","mixed-port":1},"password":"hunter2","ratio":0.5,)"
                                R"("updatedAt":"2024-01-02T03:04:05.678Z","every":86400000000})"));
        // Reads from dumped and reparsed text, so the text itself, not just the Json object in
        // memory, has to carry every value.
        const Sample back = Sample::fromJson(Json::parse(json.dump()));
        QVERIFY(back == sample);
        QCOMPARE(back.id, 9007199254740993LL); // above 2^53, read exactly

        // The token is missing from the output, while stamp is written as "later" even though
        // reading would never take it back.
        const Hooked hooked{.id = 5, .stamp = QStringLiteral("later"), .providers = {QStringLiteral("p")}};
        QCOMPARE(QString::fromStdString(hooked.toJson().dump()),
                 QStringLiteral(R"({"id":5,"stamp":"later","proxy-providers":["p"]})"));
    }

    void readingIsTolerant() {
        // Missing and null read alike: defaults, absent for nullable fields.
        const Sample minimal = Sample::fromJson(Json::parse(R"({"id": 3, "note": null, "tags": null})"));
        QVERIFY(minimal == Sample{.id = 3});
        QVERIFY(Endpoint::fromJson(Json::object()) == Endpoint{});
        // A default Json is null, not an empty object; this function accepts it and gives the
        // default record.
        QVERIFY(recordFromJsonOrDefault<Endpoint>(Json()) == Endpoint{});

        // Unknown keys are ignored; integers truncate toward zero; doubles take integers.
        const Sample read = Sample::fromJson(Json::parse(
            R"({"id": -7.9, "endpoint": {"mixed-port": 7890.9, "other": 1}, "ratio": 2, "every": 1.5,
                "modifiers": ["meta", "shift", "meta"], "counts": {"b": 1, "a": 2}, "find-process-mode": "sometimes"})"));
        // Truncation, not rounding down: -7.9 becomes -7 rather than -8.
        QCOMPARE(read.id, -7LL);
        QCOMPARE(read.endpoint.port, 7890);
        QCOMPARE(read.ratio, 2.0);
        // 1.5 microseconds truncate to 1, as Duration counts in microseconds.
        QCOMPARE(read.every, Duration(1));
        // The repeated "meta" is dropped without an error, and the first one keeps its place.
        QCOMPARE(read.modifiers.toList(), (QList<KeyboardModifier>{KeyboardModifier::meta, KeyboardModifier::shift}));
        QCOMPARE(read.counts.keys(), (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));
        QCOMPARE(read.findProcessMode, FindProcessMode::always); // named substitute

        // Hooks: generated value when missing, write-only field never read, custom reader.
        const Hooked hooked = Hooked::fromJson(Json::parse(R"({"stamp": "old", "proxy-providers": {"b": {}, "a": {}}})"));
        QCOMPARE(hooked.id, 42LL);
        QCOMPARE(hooked.stamp, QStringLiteral("now"));
        QCOMPARE(hooked.providers, (QList<QString>{QStringLiteral("b"), QStringLiteral("a")}));
    }

    // One row per way to fail. Where a message names a place, it is the path of JSON keys, not
    // member names, with dots for nesting and a zero-based index for list elements:
    // endpoint.mixed-port, tags[1], counts.a.
    void readingFailures_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("error");
        // Supplies the required id and leaves the object open; a row adds its one bad field and
        // the closing brace, so no other error can come first.
        const QString sampleHead = QStringLiteral(R"({"id": 1, )");
        QTest::newRow("required missing") << QStringLiteral("{}")
                                          << QStringLiteral("JsonTypeError: expected int at id, got null");
        QTest::newRow("text as number")
            << sampleHead + QStringLiteral(R"("endpoint": {"mixed-port": "7890"}})")
            << QStringLiteral("JsonTypeError: expected int at endpoint.mixed-port, got String");
        QTest::newRow("list element") << sampleHead + QStringLiteral(R"("tags": ["a", 2]})")
                                      << QStringLiteral("JsonTypeError: expected String at tags[1], got number");
        QTest::newRow("map value") << sampleHead + QStringLiteral(R"("counts": {"a": true}})")
                                   << QStringLiteral("JsonTypeError: expected int at counts.a, got bool");
        QTest::newRow("not an object") << QStringLiteral("[]")
                                       << QStringLiteral("JsonTypeError: expected Sample, got List");
        // 4294967296 is 2^32. Cut down to 32 bits it would silently become 0, so the range has to
        // be checked before narrowing.
        QTest::newRow("int out of range")
            << sampleHead + QStringLiteral(R"("endpoint": {"mixed-port": 4294967296}})")
            << QStringLiteral("JsonTypeError: expected int in range at endpoint.mixed-port, got number 4294967296");
        // Text of the right JSON type but with an unknown value is an InvalidArgumentError, which
        // lists the choices and carries no path.
        QTest::newRow("unknown enum text")
            << sampleHead + QStringLiteral(R"("enhanced-mode": "fake_ip"})")
            << QStringLiteral("InvalidArgumentError: `fake_ip` is not one of the supported values: normal, fake-ip, "
                              "redir-host, hosts");
        QTest::newRow("enum as number") << sampleHead + QStringLiteral(R"("enhanced-mode": 1})")
                                        << QStringLiteral("JsonTypeError: expected DnsMode at enhanced-mode, got number");
        // Counterpart of "sometimes" in readingIsTolerant, which reads as the substitute: false is
        // not text, so it fails.
        QTest::newRow("substitute still needs text")
            << sampleHead + QStringLiteral(R"("find-process-mode": false})")
            << QStringLiteral("JsonTypeError: expected FindProcessMode at find-process-mode, got bool");
        QTest::newRow("set element") << sampleHead + QStringLiteral(R"("modifiers": ["hyper"]})")
                                     << QStringLiteral("InvalidArgumentError: `hyper` is not one of the supported "
                                                       "values: alt, capsLock, control, fn, meta, shift");
        QTest::newRow("bad date") << sampleHead + QStringLiteral(R"("updatedAt": "yesterday"})")
                                  << QStringLiteral("FormatException: Invalid date format");
    }

    void readingFailures() {
        QFETCH(QString, json);
        QFETCH(QString, error);
        // The rows hold well-formed JSON, so parsing succeeds and the error compared comes from
        // fromJson.
        QCOMPARE(errorOf([&] { Sample::fromJson(Json::parse(json.toStdString())); }), error);
    }

    void requiredEnumNeedsAValue() {
        const QString expected = QStringLiteral(
            "InvalidArgumentError: A value must be provided. Supported values: start, view, mode, proxy, tun");
        QCOMPARE(errorOf([] { Hotkey::fromJson(Json::object()); }), expected);
        QCOMPARE(errorOf([] { Hotkey::fromJson(Json::parse(R"({"action": null})")); }), expected);
        // Whole-number truncation applies inside an optional too: 65.2 gives 65.
        QCOMPARE(Hotkey::fromJson(Json::parse(R"({"action": "tun", "key": 65.2})")).key, std::optional<int>(65));
    }

    void storedSecretsGoThroughTheScrambler() {
        // The first part writes with the hooks on and reads with them off, so the stored text
        // itself becomes visible. Registering them again then shows that reading undoes what
        // writing did.
        registerSecretScrambler(&reversed, &reversed);
        const Sample sample = filledSample();
        const Json json = sample.toJson();
        registerSecretScrambler(nullptr, nullptr);
        QCOMPARE(QString::fromStdString(json["password"].get<std::string>()), QStringLiteral("2retnuh"));
        QCOMPARE(Sample::fromJson(json).password, QStringLiteral("2retnuh")); // identity by default
        registerSecretScrambler(&reversed, &reversed);
        QCOMPARE(Sample::fromJson(json).password, QStringLiteral("hunter2"));
        // Clears the hooks again, since the tests that follow share them.
        registerSecretScrambler(nullptr, nullptr);
    }

    void dateTimesReadIso8601() {
        // The codec reads a JSON value, so the text is first wrapped as a JSON string.
        const auto read = [](const char *text) { return ValueCodec<QDateTime>::read(Json(text)); };
        const QDateTime utc(QDate(2024, 1, 2), QTime(3, 4, 5, 123), Qt::UTC);
        QCOMPARE(read("2024-01-02T03:04:05.123Z"), utc);
        // QDateTime holds milliseconds, so the digits after .123 are cut off.
        QCOMPARE(read("2024-01-02T03:04:05.123456789Z"), utc);
        // 11:04 at +08:00 is 03:04 UTC. QDateTime compares moments, so the differing offsets do
        // not matter.
        QCOMPARE(read("2024-01-02T11:04:05.123+08:00"), utc);
        // Without a zone the text means local time, and a space may replace the "T".
        QCOMPARE(read("2024-01-02 03:04:05.123"), QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5, 123)));
        const QDateTime local(QDate(2024, 5, 6), QTime(7, 8, 9, 10));
        QCOMPARE(ValueCodec<QDateTime>::read(ValueCodec<QDateTime>::write(local)), local);
    }

    void decodeOrRestoreDefaultLogsTheWarning() {
        ConsoleCapture console;
        const int decoded = decodeOrRestoreDefault(QStringLiteral("dns config"), [] { return 1; }, [] { return 2; });
        QCOMPARE(decoded, 1);
        QVERIFY(console.lines.isEmpty());
        // Decoding throws on the text port, so the second function supplies the result. Its port
        // of 1 differs from the default 7890, which proves where the value came from.
        const Endpoint restored = decodeOrRestoreDefault(
            QStringLiteral("tun config"),
            [] { return Endpoint::fromJson(Json::parse(R"({"mixed-port": "x"})")); },
            [] { return Endpoint{.port = 1}; });
        QVERIFY(restored == Endpoint{.port = 1});
        QCOMPARE(console.lines,
                 QStringList{QStringLiteral("[APP] Discarded damaged tun config and restored defaults: JsonTypeError: "
                                            "expected int at mixed-port, got String")});
        // A failing restore is not caught.
        QVERIFY_THROWS_EXCEPTION(MessageException, decodeOrRestoreDefault(
                                                       QStringLiteral("x"), []() -> int { throw UnimplementedError(); },
                                                       []() -> int { throw MessageException(QStringLiteral("r")); }));
    }

    void decodeOrRestoreDefaultWarnsAtWarningLevel() {
        QList<LogLevel> levels;
        // Swallows the printed line, as the level is seen by the sink alone.
        commonPrint().setConsole([](const QString &) {});
        commonPrint().setSink([&](const QString &, LogLevel level) { levels << level; });
        decodeOrRestoreDefault(QStringLiteral("theme settings"), []() -> int { throw UnimplementedError(); },
                               [] { return 0; });
        // The sink refers to the local list levels, so it must be removed before this function
        // returns.
        commonPrint().setSink({});
        commonPrint().setConsole({});
        QCOMPARE(levels, QList<LogLevel>{LogLevel::warning});
    }
};

// Runs the tests with a QCoreApplication and no GUI. The moc file is included below because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(RecordTest)
#include "record_test.moc"
