// The core's readers of outside input, in process: YAML profiles, control frames, numbers,
// files under allowed folders and the modes of the files the core writes.
#include "control_message.h"
#include "core_config.h"
#include "core_harness.h"
#include "file_modes.h"
#include "file_reader.h"
#include "yaml_json.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

// The error of reading a text, or the empty text when it reads.
QString readError(const QByteArray &yaml) {
    try {
        YamlJson::parse(yaml);
    } catch (const ConfigError &e) {
        return e.message();
    }
    return {};
}

QString configError(const QByteArray &yaml) {
    try {
        ConfigParser::parse(YamlJson::parse(yaml));
    } catch (const ConfigError &e) {
        return e.message();
    }
    return {};
}

// nested(3) is [[[]]]: depth arrays, the innermost one empty. The text is valid both as YAML flow
// style and as JSON, so the profile and the control frame cases can share it.
QByteArray nested(int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); }

int statMode(const QString &path) {
    struct stat info {};
    // The mask keeps the permission bits together with set-user-ID, set-group-ID and sticky, so a
    // stray special bit also breaks a comparison with 0600 or 0700. A failed stat gives -1, which
    // equals no mode.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 07777) : -1;
}

} // namespace

// Each slot feeds one reader in process and checks the value or the error text it gives. A slot
// named like another with _data added fills the table from which Qt Test runs that other slot once
// for each row.
class OstrelCoreReadersTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void aliasBombsAreRefusedBeforeTheyGrow_data() {
        QTest::addColumn<QByteArray>("yaml");
        QByteArray laughs = "a0: &a0 [lol, lol, lol, lol, lol, lol, lol, lol, lol, lol]\n";
        // a0 holds 10 strings and every level refers ten times to the one before, so a9 would
        // expand to 10^10 strings from ten short lines.
        for (int i = 1; i < 10; ++i)
            laughs += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n")
                          .arg(i)
                          .arg(i - 1)
                          .toUtf8();
        QTest::newRow("billion laughs") << laughs;

        // Each anchor alone stays within bounds; the keys multiply it.
        QByteArray asKey = "a0: &a0 [x, x, x, x, x, x, x, x]\n";
        // a4 expands to 8^5 = 32,768 strings. The 64 keys below hold it once each, about 2.1
        // million strings in all.
        for (int i = 1; i < 5; ++i)
            asKey += QStringLiteral("a%1: &a%1 [*a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2, *a%2]\n").arg(i).arg(i - 1).toUtf8();
        asKey += "m:\n";
        for (int i = 0; i < 64; ++i)
            asKey += QStringLiteral("  ? [*a4, %1]\n  : v\n").arg(i).toUtf8();
        QTest::newRow("alias as key") << asKey;

        QByteArray merges = "m0: &m0 {k0: 0, k1: 1, k2: 2, k3: 3, k4: 4, k5: 5, k6: 6, k7: 7}\n";
        // Every level merges the map before it and also lists it eight times under its own key a,
        // which wins over the merged a. m8 would therefore hold 8^8, about 16.8 million, copies of
        // m0.
        for (int i = 1; i < 9; ++i)
            merges += QStringLiteral("m%1: &m%1 {<<: [*m%2], a: [*m%2, *m%2, *m%2, *m%2, *m%2, *m%2, *m%2, *m%2]}\n")
                          .arg(i)
                          .arg(i - 1)
                          .toUtf8();
        QTest::newRow("nested merges") << merges;

        // About 100 KB of text: one 50 KB string shared by thousands of aliases (hundreds of MB expanded).
        QByteArray strings = "big: &big \"" + QByteArray(50 * 1024, 'x') + "\"\nlist:\n";
        // Each line adds 9 bytes, so about 5,700 aliases fit. The expanded list has few nodes but
        // about 290 MB of characters, so a count of nodes alone would not show its size.
        while (strings.size() < 100 * 1024)
            strings += "  - *big\n";
        QTest::newRow("aliases to a large string") << strings;
    }

    void aliasBombsAreRefusedBeforeTheyGrow() {
        QFETCH(QByteArray, yaml);
        QCOMPARE(readError(yaml), QStringLiteral("configuration is too large (alias expansion)"));
    }

    void aliasesAndMergesKeepTheirMeaning() {
        // In x, c is 3 because *b stands before *m in the merge list, d comes from *m alone, and b
        // is 20 although it is written after the merge.
        const Json root = YamlJson::parse("base: &b {a: 1, b: 2, c: 3}\n"
                                          "more: &m {c: 30, d: 40}\n"
                                          "x: {z: 0, <<: [*b, *m], b: 20}\n"
                                          "y:\n  <<: *b\n  <<: *m\n"
                                          "list: &l [1, *b]\n"
                                          "again: *l\n"
                                          "s: &s \"1.50\"\n"
                                          "keys: {*s : text}\n"
                                          "quoted: {\"<<\": literal}\n");
        // Explicit keys win over merged ones wherever they stand; earlier merges win over later ones.
        JCOMPARE(root["x"], (Json{{"z", 0}, {"a", 1}, {"c", 3}, {"d", 40}, {"b", 20}}));
        // Two << keys in one map are both merged, not refused as a repeated ordinary key is
        // further down; the first one supplies c.
        JCOMPARE(root["y"], (Json{{"a", 1}, {"b", 2}, {"c", 3}, {"d", 40}}));
        JCOMPARE(root["again"], (Json{1, {{"a", 1}, {"b", 2}, {"c", 3}}}));
        JCOMPARE(root["keys"], (Json{{"1.50", "text"}}));
        JCOMPARE(root["quoted"], (Json{{"<<", "literal"}}));
        QVERIFY(readError("a: &a [*a]\n").contains(QStringLiteral("refers to the node that contains it")));
        QVERIFY(readError("a: *nope\n").contains(QStringLiteral("invalid YAML")));
        QVERIFY(readError("a: {<<: 3}\n").contains(QStringLiteral("'<<' needs a map to merge")));
        QVERIFY(readError("a: 1\nb: 2\na: 3\n").contains(QStringLiteral("line 3: duplicate key 'a'")));
        // Here 300 levels are written out. The case after it writes only 100 around an alias whose
        // value has 150, so its depth of 250 appears only when the alias is followed.
        QVERIFY(readError(nested(300)).contains(QStringLiteral("nesting is too deep")));
        // An alias may not carry a value past the nesting limit either.
        QVERIFY(readError("d: &d " + nested(150) + "\nx: " + QByteArray(100, '[') + "*d" + QByteArray(100, ']') + "\n")
                    .contains(QStringLiteral("nesting is too deep")));
    }

    void scalarsAreTypedByTheCoreSchema() {
        const Json root = YamlJson::parse("a: [~, null, '', true, False, 12, -7, +5, 0x1F, 0o17, 1.5, .5, 2e3, "
                                          "18446744073709551615, -9223372036854775808, 1e400, 0x, yes, '12', !!str 3]\n");
        // 1e400 is past the largest double and stays text, as do 0x without digits and yes, which
        // is no boolean here. Quotes or !!str keep digits as text. The integer limits 2^64 - 1 and
        // -2^63 must come back exactly; a double could not hold the first.
        JCOMPARE(root["a"], (Json{nullptr, nullptr, "", true, false, 12, -7, 5, 31, 15, 1.5, 0.5, 2000.0,
                                  Json(quint64(18446744073709551615ULL)), Json(std::numeric_limits<qint64>::min()),
                                  "1e400", "0x", "yes", "12", "3"}));
    }

    // A flat map is read in time linear in its keys (300,000 keys took minutes when every key was
    // searched for before it was added).
    void largeFlatMapsKeepEveryKeyInOrder() {
        QByteArray yaml;
        const int count = 300000;
        // The longest line, k299999: 299999 with its line end, has 16 bytes, so the text is built
        // without being moved.
        yaml.reserve(count * 16);
        for (int i = 0; i < count; ++i)
            yaml += "k" + QByteArray::number(i) + ": " + QByteArray::number(i) + "\n";
        const Json root = YamlJson::parse(yaml);
        QCOMPARE(int(root.size()), count);
        JCOMPARE(root.begin().key(), std::string("k0"));
        // Sorted keys would end with k99999; k299999 at the end shows that the order of the text
        // is kept.
        JCOMPARE((--root.end()).key(), std::string("k299999"));
        JCOMPARE(root["k123456"], Json(123456));
    }

    void outOfRangeNumbersNameTheirKey_data() {
        QTest::addColumn<QByteArray>("yaml");
        QTest::addColumn<QString>("expected");
        QTest::newRow("port as a huge float") << QByteArray("mixed-port: 1e23\n") << QStringLiteral("'mixed-port' is out of range");
        QTest::newRow("port as a huge integer")
            << QByteArray("socks-port: 99999999999999999999\n") << QStringLiteral("'socks-port' is out of range");
        // 2^63 still fits an unsigned 64-bit integer but not a signed one, where a plain
        // conversion would turn it negative.
        QTest::newRow("port past 2^63") << QByteArray("port: 9223372036854775808\n") << QStringLiteral("'port' is out of range");
        QTest::newRow("group interval")
            << QByteArray("proxy-groups:\n  - {name: G, type: url-test, proxies: [DIRECT], interval: 1e300}\n")
            << QStringLiteral("proxy group 'G': 'interval' is out of range");
        QTest::newRow("negative huge timeout")
            << QByteArray("proxy-groups:\n  - {name: G, type: url-test, proxies: [DIRECT], timeout: -1e300}\n")
            << QStringLiteral("'timeout' is out of range");
        QTest::newRow("provider interval as text")
            << QByteArray("proxy-providers:\n  p: {type: file, path: p.yaml, interval: '123456789012345678901234'}\n")
            << QStringLiteral("proxy provider 'p': 'interval' is out of range");
    }

    void outOfRangeNumbersNameTheirKey() {
        QFETCH(QByteArray, yaml);
        QFETCH(QString, expected);
        const QString error = configError(yaml);
        QVERIFY2(error.contains(expected), qPrintable(error));
    }

    void controlFramesAreBoundedAndChecked() {
        // 15,000 nested arrays: dropped while reading, without recursion, and owed an answer.
        ControlMessage::Decoded deep =
            ControlMessage::decode(R"({"id": "7", "method": "getIsInit", "arguments": )" + nested(15000) + "}");
        QVERIFY(deep.answerOwed);
        JCOMPARE(deep.id, Json("7"));
        QVERIFY(deep.error.contains(QStringLiteral("deeper than")));
        // At the limit it is still a request.
        const ControlMessage::Decoded fits = ControlMessage::decode(
            R"({"id": 8, "method": "x", "arguments": )" + nested(ControlMessage::maxDepth - 1) + "}");
        // The object around the arrays counts as one level, so maxDepth - 1 arrays reach maxDepth
        // exactly.
        QVERIFY2(fits.error.isEmpty(), qPrintable(fits.error));
        JCOMPARE(fits.message["id"], Json(8));

        // The byte after caf is a Latin-1 letter and no complete UTF-8 sequence. The id, itself
        // plain ASCII, is still found so that the answer can carry it.
        const ControlMessage::Decoded latin1 = ControlMessage::decode("{\"id\": \"9\", \"method\": \"getConfig\", \"arguments\": \"caf\xe9\"}");
        QVERIFY(latin1.answerOwed);
        JCOMPARE(latin1.id, Json("9"));
        QVERIFY(latin1.error.contains(QStringLiteral("UTF-8")));
        const ControlMessage::Decoded noId = ControlMessage::decode("\xff\xfe");
        QVERIFY(noId.answerOwed);
        JCOMPARE(noId.id, Json());

        // Broken JSON and non-objects are dropped without an answer (nobody to answer).
        for (const QByteArray &dropped : {QByteArray("{not json"), QByteArray("[1,2]")}) {
            // Both frames are valid UTF-8. An error is set for them but answerOwed stays false, so
            // the error alone does not tell whether to answer.
            const ControlMessage::Decoded d = ControlMessage::decode(dropped);
            QVERIFY(!d.error.isEmpty());
            QVERIFY(!d.answerOwed);
        }

        const struct {
            const char *bytes;
            bool valid;
        } utf8[] = {
            {"plain", true},           {"caf\xc3\xa9", true},       {"\xf0\x9f\x98\x80", true},
            {"\xc0\xaf", false},       {"\xe0\x80\xaf", false},     {"\xed\xa0\x80", false},
            {"\xf4\x90\x80\x80", false}, {"\xe2\x82", false},        {"\x80", false},
        };
        for (const auto &c : utf8)
            QVERIFY2(ControlMessage::isValidUtf8(QByteArray(c.bytes)) == c.valid, c.bytes);
    }

    void onlyRegularFilesAreReadAndWithoutWaiting() {
        QTemporaryDir dir;
        const QString fifo = dir.filePath(QStringLiteral("profile.yaml"));
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QByteArray content;
        QString error;
        // Nobody writes to the FIFO: a blocking open would never return.
        QVERIFY(!FileReader::readRegular(fifo, 1024, content, &error));
        QVERIFY2(error.contains(QStringLiteral("not a regular file")), qPrintable(error));
        QVERIFY(!FileReader::readRegular(dir.path(), 1024, content, &error));
        QVERIFY(!FileReader::readRegular(dir.filePath(QStringLiteral("none")), 1024, content, &error));
        QVERIFY(error.startsWith(QStringLiteral("file not found")));

        QFile file(dir.filePath(QStringLiteral("real.yaml")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("a: 1\n");
        file.close();
        QVERIFY(FileReader::readRegular(file.fileName(), 1024, content, &error));
        QCOMPARE(content, QByteArray("a: 1\n"));
        // The text has 5 bytes, over the limit of 3: the file is refused, not cut short.
        QVERIFY(!FileReader::readRegular(file.fileName(), 3, content, &error));
        QVERIFY(error.contains(QStringLiteral("larger than 3 bytes")));
    }

    void privateFilesAndFoldersAreTightenedAlsoWhenTheyExist() {
        QTemporaryDir dir;
        const QString home = dir.filePath(QStringLiteral("home"));
        const QString folder = home + QStringLiteral("/profiles/providers/3");
        QVERIFY(QDir().mkpath(folder));
        // An explicit chmod makes these starting modes independent of the umask. The folder
        // providers keeps the mode mkpath gave it and is checked with the others below.
        for (const QString &path : QStringList{home, home + QStringLiteral("/profiles"), folder})
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0755), 0);
        const QString path = folder + QStringLiteral("/subs.yaml");
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("old");
        old.close();
        // The mode passed to open counts only when a file is created, so an existing 0644 file
        // stays readable to others unless its mode is changed as well.
        QCOMPARE(::chmod(QFile::encodeName(path).constData(), 0644), 0);

        // QTemporaryDir makes its folder 0700. Opened up to 0755, it shows whether the call
        // tightens more than home and what lies below.
        QCOMPARE(::chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
        QString error;
        QVERIFY2(FileModes::writePrivateFile(home, path, "proxies: []\n", &error), qPrintable(error));
        QCOMPARE(statMode(path), 0600);
        for (const QString &f : QStringList{home, home + QStringLiteral("/profiles"), home + QStringLiteral("/profiles/providers"), folder})
            QCOMPARE(statMode(f), 0700);
        QCOMPARE(statMode(dir.path()), 0755);  // nothing above the home directory is touched
        const QString fresh = home + QStringLiteral("/rules/new/r.yaml");
        QVERIFY(FileModes::writePrivateFile(home, fresh, "payload: []\n", &error));
        QCOMPARE(statMode(fresh), 0600);
        QCOMPARE(statMode(home + QStringLiteral("/rules")), 0700);
    }
};

QTEST_GUILESS_MAIN(OstrelCoreReadersTest)
#include "ostrel_core_readers_test.moc"
