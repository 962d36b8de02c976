/*
 * Tests the YAML encoder from two sides: the exact text it writes for small values, and whether
 * yaml-cpp, an independent parser, reads the same value back through readYaml. The exact forms are
 * table rows of JSON input and expected YAML; awkward values come from a JSON fixture file.
 */
#include "common/yaml.h"
#include "yaml_read_back.h"

#include <QFile>
#include <QTest>

#include <cmath>

namespace {

Json loadFixture(const QString &name) {
    QFile file(QStringLiteral(OSTREL_TEST_DATA_DIR "/fixtures/yaml/") + name);
    if (!file.open(QIODevice::ReadOnly))
        qFatal("missing fixture %s", qPrintable(name));
    return Json::parse(file.readAll().toStdString());
}

// First differing path of two JSON values, for a readable failure.
QString firstDifference(const Json &want, const Json &got) {
    // The diff is a JSON Patch from want to got; its first operation names the path and the new
    // value.
    const Json patch = Json::diff(want, got);
    return patch.empty() ? QString() : QString::fromStdString(patch.front().dump());
}

} // namespace

class YamlTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void awkwardValuesReadBackUnchanged() {
        const Json doc = loadFixture(QStringLiteral("awkward.json"));
        const std::string text = yaml.encodeUtf8(doc);
        Json back;
        // Caught here so that the failure shows the rejected text, not just the parser's message.
        try {
            back = readYaml(text);
        } catch (const std::exception &e) {
            QFAIL(qPrintable(QStringLiteral("yaml-cpp rejected the output: %1\n%2")
                                 .arg(QString::fromUtf8(e.what()), QString::fromStdString(text))));
        }
        QVERIFY2(back == doc, qPrintable(firstDifference(doc, back)));
        // Key order survives too (ordered_json equality compares in order; check explicitly).
        QCOMPARE(back.at("keys").size(), doc.at("keys").size());
        // The loop ends on b alone; the size check above keeps a from running past its end.
        auto a = doc.at("keys").begin();
        for (auto b = back.at("keys").begin(); b != back.at("keys").end(); ++a, ++b)
            QCOMPARE(QString::fromStdString(b.key()), QString::fromStdString(a.key()));
    }

    void writtenForms_data() {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("yaml");
        QTest::newRow("scalars") << R"({"a":1,"b":-2.5,"c":true,"d":null,"e":"x"})"
                                 << "a: 1\nb: -2.5\nc: true\nd: null\ne: \"x\"\n";
        QTest::newRow("empty text and collections") << R"({"t":"","m":{},"l":[]})" << "t: \"\"\nm: {}\nl: []\n";
        // The control character before the b is safe to write as \x01, since YAML reads exactly
        // two hex digits there.
        QTest::newRow("escapes") << "{\"q\":\"say \\\"hi\\\" \\\\ now\",\"c\":\"a\\u0001b\\tc\\r\"}"
                                 << "q: \"say \\\"hi\\\" \\\\ now\"\nc: \"a\\x01b\\tc\\r\"\n";
        QTest::newRow("block keeping the final break") << "{\"s\":\"one\\ntwo\\n\"}" << "s: |\n  one\n  two\n";
        // The sign after the bar matters: "|" reads back with one final line break, "|-" with
        // none.
        QTest::newRow("block without final break") << "{\"s\":\"one\\n\\ntwo\"}" << "s: |-\n  one\n\n  two\n";
        // In a block the leading blank would be taken for indentation and lost.
        QTest::newRow("leading blank is quoted") << "{\"s\":\" one\\ntwo\"}" << "s: \" one\\ntwo\"\n";
        // "|" keeps just one final break, so the second would be lost.
        QTest::newRow("two final breaks are quoted") << "{\"s\":\"one\\n\\n\"}" << "s: \"one\\n\\n\"\n";
        QTest::newRow("nested") << R"({"tun":{"enable":true,"dns-hijack":["any:53"]},"l":[{"a":1,"b":[2,3]},[4,5]]})"
                                << "tun:\n  enable: true\n  dns-hijack:\n    - \"any:53\"\n"
                                   "l:\n  - a: 1\n    b:\n      - 2\n      - 3\n  - - 4\n    - 5\n";
        QTest::newRow("block inside list") << "{\"l\":[\"x\\ny\"]}" << "l:\n  - |-\n    x\n    y\n";
        // Plain, some of these would change meaning: yes is a boolean to YAML 1.1 readers, and an
        // empty key would read as null.
        QTest::newRow("quoted keys") << R"({"*.lan":1,"geosite:cn":2,"yes":3,"1.1.1.1":4,"":5,"a.b/c+d-e_f":6})"
                                     << "\"*.lan\": 1\n\"geosite:cn\": 2\n\"yes\": 3\n\"1.1.1.1\": 4\n\"\": 5\n"
                                        "a.b/c+d-e_f: 6\n";
        // YAML 1.1 wants a point in a float; without it such a reader takes 1e20 for text.
        QTest::newRow("exponent gets a point") << R"({"f":1e20})" << "f: 1.0e+20\n";
        // U+2028 and U+0085 are line breaks in YAML 1.1, so they are escaped, while the letter
        // before them stays as it is.
        QTest::newRow("unicode stays, separators escaped") << "{\"u\":\"\xC3\xA4\xE2\x80\xA8\xC2\x85\"}"
                                                           << "u: \"\xC3\xA4\\u2028\\x85\"\n";
        QTest::newRow("empty document") << "{}" << "{}\n";
        QTest::newRow("single text document") << "\"a\\nb\"" << "|-\n  a\n  b\n";
    }
    void writtenForms() {
        QFETCH(QString, json);
        QFETCH(QString, yaml);
        const Json value = Json::parse(json.toStdString());
        // The leading colons reach the global encoder, which the fetched QString of the same name
        // hides.
        QCOMPARE(::yaml.encode(value), yaml);
        QVERIFY(readYaml(::yaml.encodeUtf8(value)) == value);
    }

    // Built in code because JSON text has no such numbers. NaN is unequal even to itself, so the
    // fields are checked one by one, not the documents as wholes.
    void specialFloatsReadBack() {
        const Json doc = {{"nan", std::nan("")}, {"inf", HUGE_VAL}, {"ninf", -HUGE_VAL}};
        const Json back = readYaml(yaml.encodeUtf8(doc));
        QVERIFY(std::isnan(back.at("nan").get<double>()));
        QCOMPARE(back.at("inf").get<double>(), HUGE_VAL);
        QCOMPARE(back.at("ninf").get<double>(), -HUGE_VAL);
    }

    void invalidUtf8BecomesReplacementCharacter() {
        // The literal is split because "\xFFb" would be read as one hex escape. FF gives one
        // replacement character; C0 80 is no valid pair, so each byte gives its own.
        const Json doc = {{"bad", std::string("a\xFF" "b\xC0\x80" "c")}};
        const std::string text = yaml.encodeUtf8(doc);
        QCOMPARE(QString::fromStdString(text), QStringLiteral("bad: \"a\uFFFDb\uFFFD\uFFFDc\"\n"));
        QCOMPARE(QString::fromStdString(readYaml(text).at("bad").get<std::string>()), QStringLiteral("a\uFFFDb\uFFFD\uFFFDc"));
    }
};

QTEST_GUILESS_MAIN(YamlTest)
#include "yaml_test.moc"
