/*
 * Checks the geometry of anchored popups and nested menus, their animation curves, and the value
 * records behind an app bar and its input fields. The geometry functions take plain rectangles and
 * numbers, so the expected results are literals and no window is involved. Placement runs from a
 * data table against one fixed window size, while the menu test feeds a computed level back in as
 * the parent of the next. The record tests need a script engine because callbacks are held as
 * script values.
 */
#include "ui/kit/popup_layout.h"
#include "ui/kit/view_records.h"

#include <QJSEngine>
#include <QTest>

using namespace popup_layout;

class PopupLayoutTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Right edges together, top 8 above the anchor, pushed inside 16 (plus view padding) of every
    // edge, and never larger than the window minus the insets.
    void placement_data() {
        QTest::addColumn<QRectF>("anchor");
        QTest::addColumn<QSizeF>("popup");
        QTest::addColumn<QMarginsF>("padding");
        QTest::addColumn<QRectF>("expected");
        const QMarginsF none;
        // The anchor's right edge is 300 + 40 = 340, so x is 340 - 200 = 140, and y is 200 - 8 =
        // 192.
        QTest::newRow("over the anchor") << QRectF(300, 200, 40, 40) << QSizeF(200, 100) << none
                                         << QRectF(140, 192, 200, 100);
        // Aligned right edges would end at 800. The inset allows 784, so x becomes 784 - 200 =
        // 584.
        QTest::newRow("anchor at the right edge") << QRectF(760, 200, 40, 40) << QSizeF(200, 100) << none
                                                  << QRectF(584, 192, 200, 100);
        // Padding adds to the inset of its own edge: 800 - 16 - 10 - 200 = 574.
        QTest::newRow("right edge with padding") << QRectF(760, 200, 40, 40) << QSizeF(200, 100)
                                                 << QMarginsF(0, 0, 10, 0) << QRectF(574, 192, 200, 100);
        QTest::newRow("anchor at the left edge") << QRectF(0, 200, 40, 40) << QSizeF(200, 100) << none
                                                 << QRectF(16, 192, 200, 100);
        QTest::newRow("anchor at the top") << QRectF(300, 0, 40, 40) << QSizeF(200, 100) << none
                                           << QRectF(140, 16, 200, 100);
        // Starting at 572 the popup would end at 672. The lowest end allowed is 584, so y moves up
        // to 484.
        QTest::newRow("near the bottom") << QRectF(300, 580, 40, 40) << QSizeF(200, 100) << none
                                         << QRectF(140, 484, 200, 100);
        // The height is cut to 600 - 2 * 16 = 568, which leaves 16 as the one possible y.
        QTest::newRow("taller than the window") << QRectF(300, 200, 40, 40) << QSizeF(200, 900) << none
                                                << QRectF(140, 16, 200, 568);
        QTest::newRow("wider than the window") << QRectF(300, 200, 40, 40) << QSizeF(2000, 100) << none
                                               << QRectF(16, 192, 768, 100);
    }
    void placement() {
        QFETCH(QRectF, anchor);
        QFETCH(QSizeF, popup);
        QFETCH(QMarginsF, padding);
        QFETCH(QRectF, expected);
        QCOMPARE(place(anchor, popup, QSizeF(800, 600), padding), expected);
    }

    void tinyWindowGivesEmptySize() {
        // The insets take 32 of the 20 available. The size stops at 0 instead of going to -12, and
        // the corner stays at the inset.
        const QRectF r = place(QRectF(0, 0, 10, 10), QSizeF(100, 100), QSizeF(20, 20));
        QCOMPARE(r.size(), QSizeF(0, 0));
        QCOMPARE(r.topLeft(), QPointF(16, 16));
    }

    void nestedLevels() {
        const MenuLevel root;
        QCOMPARE(root, (MenuLevel{0, 160, 160, 280}));
        // A row 100 down, 200 wide: its level starts at 92 with the row's width + 16.
        const MenuLevel second = nextLevel(root, 100, 216);
        QCOMPARE(second, (MenuLevel{92, 216, 216 * 1.12, 280}));
        // A narrow row keeps at least the previous level's minimum; a wide one passes 280.
        const MenuLevel third = nextLevel(second, 4, 100);
        // 4 - 8 = -4 is raised to 0, and the 100 wide row gives way to 216 * 1.12 = 241.92, still
        // under the 280 limit.
        QCOMPARE(third.top, 0.0);
        QCOMPARE(third.startWidth, 216 * 1.12);
        QCOMPARE(third.maxWidth, 280.0);
        // 300 * 1.12 = 336 is more than 280, so the limit grows with the row.
        const MenuLevel wide = nextLevel(root, 0, 300);
        QCOMPARE(wide.maxWidth, 300 * 1.12);
    }

    // Curves run only inside their interval of the controller.
    void intervals() {
        // The last two arguments are the interval's start and end. Before the start the result is
        // held at 0, after the end at 1.
        QCOMPARE(eased(0.42, 0, 0.58, 1, 0.3, 0.4, 1), 0.0);
        QCOMPARE(eased(0.42, 0, 0.58, 1, 0.4, 0.4, 1), 0.0);
        QCOMPARE(eased(0.42, 0, 0.58, 1, 1, 0.4, 1), 1.0);
        QCOMPARE(eased(0.42, 0, 0.58, 1, 0.5, 0, 0.4), 1.0);
        // 0.7 lies halfway through the interval: (0.7 - 0.4) / (1 - 0.4) = 0.5.
        QVERIFY(qAbs(eased(0.42, 0, 0.58, 1, 0.7, 0.4, 1) - 0.5) < 0.01); // symmetric curve, middle
        // The ease-out-back of the popup overshoots before settling.
        double peak = 0;
        for (int i = 0; i <= 100; ++i)
            peak = std::max(peak, eased(0.175, 0.885, 0.32, 1.275, i / 100.0));
        QVERIFY(peak > 1.0);
    }

    // The records of the app bar and input fields: value equality with callbacks by identity,
    // the search query's presence, and the field's check.
    void viewRecords() {
        QJSEngine engine;
        // Both functions have the same source but are separate objects, so comparing by identity
        // must tell them apart.
        const QJSValue onSearch = engine.evaluate(QStringLiteral("(function(q) {})"));
        const QJSValue other = engine.evaluate(QStringLiteral("(function(q) {})"));
        const AppBarSearchState idle{.onSearch = onSearch};
        QVERIFY(!idle.searching());
        const AppBarSearchState empty = idle.withQuery(QString());
        QVERIFY(empty.searching()); // an empty text is present
        QCOMPARE(empty.query, std::optional<QString>(QString()));
        // An invalid QVariant removes the query, whereas the null QString above set an empty one.
        QCOMPARE(empty.withQuery(QVariant()), idle);
        QVERIFY(!(AppBarSearchState{.onSearch = other} == idle));
        QCOMPARE(empty.toString(), QStringLiteral("AppBarSearchState(onSearch: <function>, autoAddSearch: true, query: )"));

        const AppBarState a = AppBarState{.actions = {{QStringLiteral("add"), onSearch, QStringLiteral("Add")}}}
                                  .withSearchState(QVariant::fromValue(idle));
        AppBarState b = a;
        QCOMPARE(a, b);
        b.searchState = empty;
        QVERIFY(!(a == b));
        QVERIFY(!a.withSearchState(QVariant()).searchState);

        const QJSValue check =
            engine.evaluate(QStringLiteral("(function(t) { return t.length > 3 ? 'Too long' : undefined })"));
        // The check accepts by returning undefined, which becomes an empty text: "abc" has length
        // 3 and passes, "abcd" has 4 and fails.
        const Field field{QStringLiteral("Name"), QStringLiteral("ab"), check};
        QCOMPARE(field.validate(QStringLiteral("abc")), QString());
        QCOMPARE(field.validate(QStringLiteral("abcd")), QStringLiteral("Too long"));
        // An exception inside the script check comes back as the field's error text.
        const QJSValue broken = engine.evaluate(QStringLiteral("(function(t) { throw new Error('bad') })"));
        QVERIFY(Field{.validator = broken}.validate(QStringLiteral("x")).contains(QStringLiteral("bad")));
        QCOMPARE(Field{}.validate(QStringLiteral("anything")), QString());
    }

    void closeWindowShortcut() {
        QCOMPARE(Intents::controlSingleActivator(QStringLiteral("W")), QStringLiteral("Ctrl+W"));
    }
};

QTEST_GUILESS_MAIN(PopupLayoutTest)
#include "popup_layout_test.moc"
