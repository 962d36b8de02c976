#include "ui/kit/grid_packing.h"

#include <QTest>
#include <cmath>
#include <stdexcept>

Q_DECLARE_METATYPE(QList<GridSlot>)

class GridPackingTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void packs_data() {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("spacing");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QList<int>>("spans");
        QTest::addColumn<QList<double>>("heights");
        QTest::addColumn<QList<GridSlot>>("slots");
        QTest::addColumn<double>("extent");

        // Short and tall cards interlock: D goes to the lower pair of columns, not below A.
        QTest::newRow("interlocking") << 400.0 << 10.0 << 4 << QList<int>{2, 1, 1, 2}
                                      << QList<double>{100, 50, 80, 60}
                                      << QList<GridSlot>{{0, 0}, {2, 0}, {3, 0}, {2, 90}} << 150.0;
        QTest::newRow("no children") << 400.0 << 10.0 << 4 << QList<int>{} << QList<double>{}
                                     << QList<GridSlot>{} << 0.0;
        // A span above the column count (and one below 1) is clamped; the wide one starts below the tallest.
        QTest::newRow("span clamped") << 400.0 << 10.0 << 4 << QList<int>{0, 9} << QList<double>{50, 20}
                                      << QList<GridSlot>{{0, 0}, {0, 60}} << 80.0;
        // C comes after B in the list but lands above it, in the gap beside A.
        QTest::newRow("later child fills a gap") << 300.0 << 0.0 << 3 << QList<int>{2, 2, 1}
                                                 << QList<double>{10, 50, 20}
                                                 << QList<GridSlot>{{0, 0}, {0, 10}, {2, 0}} << 60.0;
        // Equal columns: the leftmost run wins.
        QTest::newRow("ties go left") << 400.0 << 0.0 << 4 << QList<int>{1, 1, 2}
                                      << QList<double>{30, 30, 5}
                                      << QList<GridSlot>{{0, 0}, {1, 0}, {2, 0}} << 30.0;
    }
    void packs() {
        QFETCH(double, width);
        QFETCH(double, spacing);
        QFETCH(int, columns);
        QFETCH(QList<int>, spans);
        QFETCH(QList<double>, heights);
        QFETCH(QList<GridSlot>, slots);
        QFETCH(double, extent);
        const GridGeometry g = packGridSlots(width, spacing, spacing, spans, columns, heights);
        QCOMPARE(g.stride, (width + spacing) / columns);
        QCOMPARE(g.slots.size(), slots.size());
        for (qsizetype i = 0; i < slots.size(); ++i) {
            QCOMPARE(g.slots[i].crossAxisIndex, slots[i].crossAxisIndex);
            QCOMPARE(g.slots[i].mainAxisOffset, slots[i].mainAxisOffset);
        }
        QCOMPARE(g.mainAxisExtent, extent);
    }

    // Heights within the tolerance count as level, so the leftmost run is taken even though its
    // first column is a hair higher; a real step (1e-9) is not level.
    void originTolerance() {
        const GridSlot level = gridOrigin({10 + 1e-11, 10, 20}, 2);
        QCOMPARE(level.crossAxisIndex, 0);
        QVERIFY(std::abs(level.mainAxisOffset - 10) < 1e-9);

        const GridSlot step = gridOrigin({20, 10 + 1e-9, 10, 10}, 1);
        QCOMPARE(step.crossAxisIndex, 2);
        QCOMPARE(step.mainAxisOffset, 10.0);
    }

    void rejectsBadInput() {
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, packGridSlots(100, 0, 0, {1}, 0, {10}));
        QVERIFY_THROWS_EXCEPTION(std::invalid_argument, packGridSlots(100, 0, 0, {1, 1}, 2, {10}));
        // Without children a zero column count is harmless.
        QCOMPARE(packGridSlots(100, 0, 0, {}, 0, {}).mainAxisExtent, 0.0);
    }
};

QTEST_GUILESS_MAIN(GridPackingTest)
#include "grid_packing_test.moc"
