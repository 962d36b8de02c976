#include "common/clock.h"
#include "ui/kit/keyed_list_model.h"

#include <QAbstractItemModelTester>
#include <QTest>

namespace {
QVariantList items(const QStringList &keys) {
    QVariantList out;
    for (const QString &k : keys)
        out.append(QVariantMap{{"key", k}, {"label", k.toLower()}});
    return out;
}
// The rows as "<key>" for plain rows, "<key>+" appearing, "<key>-" removing.
QStringList rows(const KeyedListModel &m) {
    QStringList out;
    for (const auto &e : m.entries())
        out.append(e.key.toString() + (e.removing ? "-" : e.animating ? "+" : ""));
    return out;
}
} // namespace

class KeyedListModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void diffsByKey_data() {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("removed in the middle stays in place") << QStringList{"A", "B", "C"} << QStringList{"A", "C"}
                                                             << QStringList{"A", "B-", "C"};
        QTest::newRow("reorder only moves") << QStringList{"A", "B", "C"} << QStringList{"C", "A", "B"}
                                            << QStringList{"C", "A", "B"};
        QTest::newRow("removed last rows stay at the end") << QStringList{"A", "B", "C"} << QStringList{"A"}
                                                           << QStringList{"A", "B-", "C-"};
        QTest::newRow("replaced: the new row comes before the collapsing one")
            << QStringList{"A", "B", "C"} << QStringList{"A", "D", "C"} << QStringList{"A", "D+", "B-", "C"};
        QTest::newRow("insert at the front") << QStringList{"A"} << QStringList{"Z", "A"} << QStringList{"Z+", "A"};
    }
    void diffsByKey() {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);
        KeyedListModel model;
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(items(before));
        QCOMPARE(rows(model), before); // the first list shows without animation
        model.setItems(items(after));
        QCOMPARE(rows(model), expected);
        QCOMPARE(model.generation(), 1);
        // Once every animation has ended, exactly the new list remains.
        for (const QString &k : expected)
            model.settle(k.chopped(k.endsWith('+') || k.endsWith('-') ? 1 : 0));
        QCOMPARE(rows(model), after);
        QCOMPARE(model.data(model.index(0), KeyedListModel::ItemRole).toMap().value("label"),
                 after.first().toLower());
    }

    // A key dropped and back before its row collapsed grows back in place, not as a new row.
    // Rows no delegate shows settle on the application clock: a removed row leaves once its
    // animation and a short grace have passed, an inserted one becomes plain.
    void rowsSettleOnTheClock() {
        FakeClock clock;
        setAppClock(&clock);
        KeyedListModel model;
        model.setDuration(300);
        model.setItems(items({"A", "B", "C"}));
        model.setItems(items({"A", "D"}));
        QCOMPARE(rows(model), (QStringList{"A", "D+", "B-", "C-"}));
        clock.advance(std::chrono::milliseconds(300));
        QCOMPARE(rows(model).size(), 4);
        clock.advance(KeyedListModel::grace);
        QCOMPARE(rows(model), (QStringList{"A", "D"}));
        setAppClock(nullptr);
    }

    // Thousands of rows: every kept row reaches its new place, removed rows wait in their runs.
    void largeShuffle() {
        FakeClock clock;
        setAppClock(&clock);
        KeyedListModel model;
        QStringList before, after;
        for (int i = 0; i < 4000; ++i)
            before << QString::number(i);
        for (int i = 3999; i >= 0; --i)
            after << (i % 7 == 0 ? QStringLiteral("n") + QString::number(i) : QString::number(i));
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        model.setItems(items(before));
        // A view's hold on a row (its current item) follows the row to its new place.
        const QPersistentModelIndex held = model.index(5);
        model.setItems(items(after));
        QCOMPARE(held.data(KeyedListModel::KeyRole).toString(), QStringLiteral("5"));
        clock.advance(std::chrono::seconds(1));
        QCOMPARE(rows(model), after);
        QCOMPARE(held.row(), int(after.indexOf(QStringLiteral("5"))));
        setAppClock(nullptr);
    }

    void removedKeyComesBack() {
        KeyedListModel model;
        model.setItems(items({"A", "B", "C"}));
        model.setItems(items({"A", "C"}));
        model.setItems(items({"A", "B", "C"}));
        QCOMPARE(rows(model), (QStringList{"A", "B+", "C"}));
        model.settle("B");
        QCOMPARE(rows(model), (QStringList{"A", "B", "C"}));
    }
};

QTEST_GUILESS_MAIN(KeyedListModelTest)
#include "keyed_list_model_test.moc"
