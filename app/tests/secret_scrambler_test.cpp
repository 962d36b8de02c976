/*
 * Tests the scrambler in both directions: secrets are scrambled and read back, and stored strings
 * built by hand go to the reader alone, to fix which ones it passes through and which it answers
 * with empty text. The scrambled form has three parts split by dots: the marker v1, a salt and the
 * data, the last two in base64. The table is shared by the free functions, so the test that swaps
 * it puts the built-in one back at its end.
 */
#include "models/secret_scrambler.h"

#include <QTest>

namespace {

QString encode(const QByteArray &bytes) {
    // Padding is kept: 15 bytes give 20 characters with none, 16 bytes give 24 ending in two '='.
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding));
}

} // namespace

class SecretScramblerTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data() {
        QTest::addColumn<QString>("secret");
        QTest::newRow("ascii") << QStringLiteral("hunter2");
        QTest::newRow("longer than the table") << QStringLiteral("a secret that is much longer than sixteen bytes");
        QTest::newRow("non-ascii") << QStringLiteral("пароль-密码-🔑");
        // This secret has the shape of scrambled text, so the row shows that the writer scrambles
        // such input too instead of taking it as done.
        QTest::newRow("dots") << QStringLiteral("v1.a.b");
    }

    void roundTrip() {
        QFETCH(QString, secret);
        const QString stored = obfuscateSecret(secret);
        QVERIFY(stored.startsWith(QLatin1String("v1.")));
        QVERIFY(!stored.contains(secret));
        QCOMPARE(deobfuscateSecret(stored), secret);
    }

    void emptyAndAbsent() {
        QCOMPARE(obfuscateSecret(QString()), QString());
        QCOMPARE(deobfuscateSecret(QString()), QString());
        QCOMPARE(deobfuscateSecret(std::nullopt), QString());
    }

    void freshSaltEachTime() {
        const QStringList a = obfuscateSecret(QStringLiteral("same")).split(QLatin1Char('.'));
        const QStringList b = obfuscateSecret(QStringLiteral("same")).split(QLatin1Char('.'));
        QCOMPARE(a.size(), 3);
        // Sixteen salt bytes make 24 characters: five groups of three give 20, and the last byte
        // gives two more plus two '='.
        QCOMPARE(a[1].size(), 24);
        QVERIFY(a[1] != b[1]);
        QVERIFY(a[2] != b[2]);
    }

    void fiveBytesGiveEightCharacters() {
        QCOMPARE(obfuscateSecret(QStringLiteral("12345")).split(QLatin1Char('.'))[2].size(), 8);
    }

    // Text counts as scrambled when it has the v1 marker and exactly three parts; every row here
    // misses at least one of the two.
    void plainTextPassesThrough_data() {
        QTest::addColumn<QString>("stored");
        QTest::newRow("no dots") << QStringLiteral("plainpassword");
        QTest::newRow("other marker") << QStringLiteral("v2.abc.def");
        QTest::newRow("two parts") << QStringLiteral("v1.abc");
        QTest::newRow("four parts") << QStringLiteral("v1.a.b.c");
    }

    void plainTextPassesThrough() {
        QFETCH(QString, stored);
        QCOMPARE(deobfuscateSecret(stored), stored);
    }

    void damagedScrambledTextReadsEmpty_data() {
        QTest::addColumn<QString>("stored");
        const QString data = encode("abc");
        QTest::newRow("15-byte salt") << QStringLiteral("v1.") + encode(QByteArray(15, 'x')) + QLatin1Char('.') + data;
        QTest::newRow("bad data") << QStringLiteral("v1.") + encode(QByteArray(16, 'x')) + QStringLiteral(".*!*");
        QTest::newRow("bad salt") << QStringLiteral("v1.%%%%.") + data;
        // Bytes that descramble to a lone continuation byte are not UTF-8.
        const ScrambleTable table = scrambleTable();
        QByteArray salt(16, '\0');
        QByteArray bad(1, static_cast<char>(0x80 ^ table[0]));
        QTest::newRow("not utf-8") << QStringLiteral("v1.") + encode(salt) + QLatin1Char('.') + encode(bad);
    }

    void damagedScrambledTextReadsEmpty() {
        QFETCH(QString, stored);
        QCOMPARE(deobfuscateSecret(stored), QString());
    }

    void tableIsASetting() {
        const QString stored = obfuscateSecret(QStringLiteral("secret"));
        ScrambleTable other = builtInScrambleTable();
        // Flipping all bits of one entry makes this table differ from the built-in one whatever
        // that entry holds.
        other[0] ^= 0xff;
        setScrambleTable(other);
        QVERIFY(deobfuscateSecret(stored) != QStringLiteral("secret"));
        QCOMPARE(deobfuscateSecret(obfuscateSecret(QStringLiteral("secret"))), QStringLiteral("secret"));
        setScrambleTable(builtInScrambleTable());
        QCOMPARE(deobfuscateSecret(stored), QStringLiteral("secret"));
    }

    void readerAcceptsUnpaddedText() {
        const QStringList parts = obfuscateSecret(QStringLiteral("12345")).split(QLatin1Char('.'));
        QString data = parts[2];
        // Five bytes end in one '=', so seven characters remain.
        data.remove(QLatin1Char('='));
        QCOMPARE(deobfuscateSecret(parts[0] + QLatin1Char('.') + parts[1] + QLatin1Char('.') + data),
                 QStringLiteral("12345"));
    }
};

QTEST_GUILESS_MAIN(SecretScramblerTest)
#include "secret_scrambler_test.moc"
