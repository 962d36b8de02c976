/*
 * Checks the generator of order keys, strings that sort a list by plain comparison and leave room
 * for a new key between two neighbours. Two tables feed generateKeyBetween with a lower and an
 * upper bound, where an absent bound means an open end, and compare the key or the error message.
 * The remaining tests build long runs and random inserts, feeding results back in as bounds, and
 * check that order and uniqueness hold.
 */
#include "common/errors.h"
#include "common/indexing.h"

#include <QRandomGenerator>
#include <QSet>
#include <QTest>

using Key = std::optional<QString>;

class IndexingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A key is an integer, whose first letter sets its number of digits, and an optional fraction.
    // "a0V" is the integer a0 with the fraction V. The 62 digits run 0-9, A-Z, a-z, which is also
    // their character order, so V is digit 31, the middle.
    void between_data() {
        QTest::addColumn<Key>("lower");
        QTest::addColumn<Key>("upper");
        QTest::addColumn<QString>("expected");
        const Key none;
        auto k = [](const QString &text) { return Key(text); };
        QTest::newRow("first") << none << none << "a0";
        QTest::newRow("after a0") << k("a0") << none << "a1";
        QTest::newRow("after a9") << k("a9") << none << "aA";
        // az is the last one-digit integer, so the next key moves to the head b, which takes two
        // digits.
        QTest::newRow("after az grows") << k("az") << none << "b00";
        QTest::newRow("after Zz") << k("Zz") << none << "a0";
        // The largest integer cannot be counted up, so the key grows by a fraction instead.
        QTest::newRow("after largest") << k("z" + QString(26, u'z')) << none << "z" + QString(26, u'z') + "V";
        // Upper-case heads hold the integers below a0. They sort before the lower-case ones, and
        // Zz is the highest of them.
        QTest::newRow("before a0") << none << k("a0") << "Zz";
        QTest::newRow("before b00") << none << k("b00") << "az";
        QTest::newRow("before a0V keeps integer") << none << k("a0V") << "a0";
        // The integer part is already the lowest and is not valid on its own, so the new key has
        // to fit into the fraction: between nothing and 1 lies 0V.
        QTest::newRow("before smallest with fraction") << none << k("A" + QString(26, u'0') + "1")
                                                       << "A" + QString(26, u'0') + "0V";
        QTest::newRow("between a0 a1") << k("a0") << k("a1") << "a0V";
        // Half of V, digit 31, is 15.5, rounded up to 16, which is G.
        QTest::newRow("between a0 a0V") << k("a0") << k("a0V") << "a0G";
        QTest::newRow("between a0 a2") << k("a0") << k("a2") << "a1";
        // V and W are neighbouring digits with nothing between them, so the key keeps V and adds a
        // middle digit.
        QTest::newRow("between a0V a0W") << k("a0V") << k("a0W") << "a0VV";
        QTest::newRow("between a1 a11") << k("a1") << k("a11") << "a10V";
        QTest::newRow("between Zy a0") << k("Zy") << k("a0") << "Zz";
    }

    void between() {
        QFETCH(Key, lower);
        QFETCH(Key, upper);
        QFETCH(QString, expected);
        const QString key = indexing().generateKeyBetween(lower, upper);
        QCOMPARE(key, expected);
        // The order is checked apart from the expected text, so a wrong row in the table cannot
        // hide a key outside its bounds.
        if (lower)
            QVERIFY(*lower < key);
        if (upper)
            QVERIFY(key < *upper);
    }

    void failures_data() {
        QTest::addColumn<Key>("lower");
        QTest::addColumn<Key>("upper");
        QTest::addColumn<QString>("message");
        const Key none;
        auto k = [](const QString &text) { return Key(text); };
        QTest::newRow("reversed") << k("a1") << k("a0") << "Second order key must be greater than the first: a1, a0";
        QTest::newRow("equal") << k("a1") << k("a1") << "Second order key must be greater than the first: a1, a1";
        // This is a1 with the fraction 0. No string sorts between a1 and a10, so a fraction ending
        // in 0 would block later inserts.
        QTest::newRow("trailing zero") << k("a10") << none << "Invalid order key: a10";
        // The head b calls for two digits and none follow.
        QTest::newRow("too short") << none << k("b") << "Invalid order key: b";
        QTest::newRow("bad head") << k("?0") << none << "Invalid order key head: ?";
        QTest::newRow("smallest") << k("A" + QString(26, u'0')) << none
                                  << "Invalid order key: A" + QString(26, u'0');
    }

    void failures() {
        QFETCH(Key, lower);
        QFETCH(Key, upper);
        QFETCH(QString, message);
        try {
            indexing().generateKeyBetween(lower, upper);
            // Reached only if nothing was thrown.
            QFAIL("expected a failure");
        } catch (const InvalidArgumentError &e) {
            QCOMPARE(e.message(), message);
        }
    }

    void nKeys() {
        QCOMPARE(indexing().generateNKeysBetween(3), (QStringList{"a0", "a1", "a2"}));
        // A count of zero or less gives an empty list, not an error.
        QVERIFY(indexing().generateNKeysBetween(0).isEmpty());
        QVERIFY(indexing().generateNKeysBetween(-2).isEmpty());
        // There are 62 one-digit and 3844 two-digit integers, 3906 together, so 4000 keys also
        // cross into three digits.
        const QStringList many = indexing().generateNKeysBetween(4000);
        QCOMPARE(many.size(), 4000);
        for (int i = 1; i < many.size(); ++i)
            QVERIFY2(many[i - 1] < many[i], qPrintable(many[i - 1] + " " + many[i]));
        QCOMPARE(many[62], QStringLiteral("b00")); // a0..az fill the one-digit integers
    }

    // Random inserts at the front, the back and between neighbours keep the list sorted and distinct.
    void manyInsertsStayOrdered() {
        // The fixed seed repeats the same inserts on each run, so a failure can be reproduced.
        QRandomGenerator random(7);
        QStringList keys;
        for (int i = 0; i < 3000; ++i) {
            // The upper limit of bounded is exclusive; the added 1 makes appending at the end
            // possible, and position 0 the only choice for an empty list.
            const int at = random.bounded(int(keys.size()) + 1);
            const Key lower = at > 0 ? Key(keys[at - 1]) : Key();
            const Key upper = at < keys.size() ? Key(keys[at]) : Key();
            const QString key = indexing().generateKeyBetween(lower, upper);
            if (lower)
                QVERIFY(*lower < key);
            if (upper)
                QVERIFY(key < *upper);
            indexing().generateKeyBetween(key, std::nullopt); // every result is itself a valid key
            keys.insert(at, key);
        }
        QStringList sorted = keys;
        sorted.sort();
        QCOMPARE(keys, sorted);
        // Sorting would not reveal equal keys, but a set drops them and comes out smaller.
        QCOMPARE(QSet<QString>(keys.begin(), keys.end()).size(), keys.size());

        // Always inserting at the same spot makes long fractions, which stay valid keys.
        QString low = QStringLiteral("a0"), high = QStringLiteral("a1");
        for (int i = 0; i < 200; ++i) {
            const QString mid = indexing().generateKeyBetween(low, high);
            QVERIFY(low < mid && mid < high);
            // The upper bound moves down to the new key, so the gap shrinks each time: a0V, a0G,
            // a08, a04, a02, a01, then a00V with one more digit.
            high = mid;
        }
    }
};

QTEST_GUILESS_MAIN(IndexingTest)
#include "indexing_test.moc"
