/*
 * Checks the bounded FixedList and the free-standing list helpers with small integer lists.
 * FixedList drops its oldest entries at the limit and tells values apart by storage and version,
 * not by content. The helpers are called with edge cases such as empty lists, a zero limit and no
 * match.
 */
#include "common/fixed_list.h"
#include "common/list_ext.h"

#include <QHash>
#include <QTest>
#include <memory>

namespace {
// Both ends are included, so range(2, 31) has 30 entries; from above to gives an empty list.
QList<int> range(int from, int to) {
    QList<int> out;
    for (int i = from; i <= to; ++i)
        out << i;
    return out;
}
} // namespace

class FixedListTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Adding 31 values to a list of 30 drops the 1, so index 0 holds 2. addedCount still says 31,
    // as it also counts dropped entries.
    void keepsNewestEntries() {
        FixedList<int> traffic(30);
        for (int i = 1; i <= 31; ++i)
            traffic.add(i);
        QCOMPARE(traffic.list(), range(2, 31));
        QCOMPARE(traffic[0], 2);
        QCOMPARE(traffic.addedCount(), qint64(31));

        FixedList<int> initial(3, range(1, 10));
        QCOMPARE(initial.list(), range(8, 10));

        // A maximum of 0 means no limit, so nothing is dropped.
        FixedList<int> unbounded(0, range(1, 5000));
        unbounded.add(5001);
        QCOMPARE(unbounded.size(), qsizetype(5001));
    }

    void equalityFollowsStorageAndVersion() {
        FixedList<int> logs(5000);
        logs.add(1);
        const FixedList<int> before = logs;
        // append shares its storage with the original, so before also lists the 2; only the
        // version tells them apart.
        const FixedList<int> after = logs.append(2);
        QVERIFY(after != before); // same entries, but a new value for watchers
        QCOMPARE(after.list(), before.list());
        QCOMPARE(after.version(), before.version() + 1);
        QVERIFY(qHash(after) != qHash(before));
        // copyWith keeps the entries but restarts at version 0 and equals neither source, whereas
        // the copy constructor below gives an equal value.
        const FixedList<int> copy = after.copyWith();
        QVERIFY(copy != after && copy != before);
        QCOMPARE(copy.version(), 0);
        QCOMPARE(copy.list(), (QList<int>{1, 2}));
        QCOMPARE(after, FixedList<int>(after));

        // The read-only copy is taken once and refreshed after a change.
        FixedList<int> list(2);
        list.add(1);
        // This snapshot must stay {1} while the list moves on to {2, 3}.
        const QList<int> first = list.list();
        list.add(2);
        list.add(3);
        QCOMPARE(first, QList<int>{1});
        QCOMPARE(list.list(), (QList<int>{2, 3}));
        list.clear();
        QVERIFY(list.list().isEmpty());
        QCOMPARE(list.version(), 0);
    }

    void retainTrimmedHeadKeepsShownFront() {
        auto a = std::make_shared<QString>("a"), b = std::make_shared<QString>("b"), c = std::make_shared<QString>("c"),
             x = std::make_shared<QString>("x"), y = std::make_shared<QString>("y"), z = std::make_shared<QString>("z");
        using L = QList<std::shared_ptr<QString>>;
        // The shown entries before x are put back, giving a, b, c, x, y, z, and the first four are
        // kept.
        QCOMPARE(retainTrimmedHead(L{a, b, c, x, y}, L{x, y, z}, 4), (L{a, b, c, x}));
        QCOMPARE(retainTrimmedHead(L{}, L{x, y}, 4), (L{x, y}));
        QCOMPARE(retainTrimmedHead(L{a, b}, L{}, 4), L{});
        QCOMPARE(retainTrimmedHead(L{x, y}, L{x, y, z}, 4), (L{x, y, z}));
        // A look-alike is not the same entry: nothing of the delivered list was shown before.
        auto otherX = std::make_shared<QString>("x");
        QCOMPARE(retainTrimmedHead(L{a, x}, L{otherX}, 10), (L{a, x, otherX}));
    }

    // truncate keeps the tail and ignores a limit of 0.
    void listOperations() {
        QList<int> list = range(1, 5);
        ListExt::truncate(list, 3);
        QCOMPARE(list, (QList<int>{3, 4, 5}));
        ListExt::truncate(list, 0);
        QCOMPARE(list.size(), 3);

        QCOMPARE(ListExt::copyAndPut(list, 40, [](int v) { return v == 4; }), (QList<int>{3, 40, 5}));
        // Without a match the new value goes to the front instead of replacing one.
        QCOMPARE(ListExt::copyAndPut(list, 9, [](int v) { return v > 10; }), (QList<int>{9, 3, 4, 5}));
        // The target index applies after removal: taking 1 out leaves {0, 2, 3, 4}, and index 3
        // lies before the 4.
        QCOMPARE(ListExt::copyAndReorder(range(0, 4), 1, 3), (QList<int>{0, 2, 3, 1, 4}));
        QCOMPARE(ListExt::copyAndReorder(range(0, 4), 4, 0), (QList<int>{4, 0, 1, 2, 3}));
        QCOMPARE(ListExt::safeLast(QList<int>{}, -1), -1);
        QCOMPARE(ListExt::safeLast(list, -1), 5);
        QCOMPARE(ListExt::separated(QList<int>{1, 2, 3}, 0), (QList<int>{1, 0, 2, 0, 3}));
        QVERIFY(ListExt::separated(QList<int>{}, 0).isEmpty());
        QCOMPARE(ListExt::chunks(range(1, 5), 2), (QList<QList<int>>{{1, 2}, {3, 4}, {5}}));
        QVERIFY(ListExt::chunks(QList<int>{}, 2).isEmpty());
        // New entries are built from their index, so 1 and 2 give 10 and 20. A shorter length cuts
        // the list.
        QCOMPARE(ListExt::fill(QList<int>{7}, 3, [](qsizetype i) { return int(i) * 10; }), (QList<int>{7, 10, 20}));
        QCOMPARE(ListExt::fill(range(1, 5), 2, [](qsizetype) { return 0; }), (QList<int>{1, 2}));

        QSet<int> set{1};
        ListExt::addOrRemove(set, 1);
        ListExt::addOrRemove(set, 2);
        QCOMPARE(set, QSet<int>{2});

        QHash<QString, std::optional<double>> cache;
        int builds = 0;
        // Counts its calls, so a second 1.0 proves the cached value was used.
        auto build = [&] { return std::optional<double>(++builds); };
        QCOMPARE(*ListExt::updateCacheValue(cache, "h", build), 1.0);
        QCOMPARE(*ListExt::updateCacheValue(cache, "h", build), 1.0);
        cache["h"] = std::nullopt; // a key that maps to nothing is built again
        QCOMPARE(*ListExt::updateCacheValue(cache, "h", build), 2.0);
    }
};

QTEST_GUILESS_MAIN(FixedListTest)
#include "fixed_list_test.moc"
