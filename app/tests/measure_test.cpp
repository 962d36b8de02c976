/*
 * Measures text in a given style and scale and checks that the results are cached. Sizes and
 * overflow answers have separate caches, and each test makes its own Measure, so no cached entry
 * carries over. The last test covers the helpers that return changed copies of a text style.
 */
#include "common/measure.h"

#include <QTest>

using namespace TextStyleExtension;

class MeasureTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void sizesFollowTextAndScale() {
        Measure measure = Measure::of(TextTheme(), QLocale::c(), 1.0);
        const TextStyle style = TextTheme().bodyMedium;
        const QSizeF one = measure.computeTextSize({QStringLiteral("proxy"), style});
        const QSizeF two = measure.computeTextSize({QStringLiteral("proxy proxy"), style});
        QVERIFY(one.width() > 0);
        // The factor leaves room for fonts of different widths, so no exact width is expected.
        QVERIFY(two.width() > one.width() * 1.5);
        QCOMPARE(one.height(), 20.0); // the style's line height
        const QSizeF lines = measure.computeTextSize({QStringLiteral("a\nb\nc"), style});
        QCOMPARE(lines.height(), 60.0);
        QCOMPARE(measure.computeTextSize({QStringLiteral("a\nb\nc"), style, 2}).height(), 40.0);

        Measure large = Measure::of(TextTheme(), QLocale::c(), 1.4);
        QCOMPARE(large.bodyMediumHeight(), 28.0);
        QVERIFY(large.computeTextSize({QStringLiteral("proxy"), style}).width() > one.width());
        QCOMPARE(measure.bodyMediumHeight(), 20.0);
        QCOMPARE(measure.labelSmallHeight(), 16.0);
        QVERIFY(measure.titleMediumHeight() > measure.bodySmallHeight());
    }

    // Text that wraps at width 60 overflows one line but not 50, and without a limit it cannot
    // overflow.
    void overflowNeedsLineLimit() {
        Measure measure = Measure::of(TextTheme(), QLocale::c(), 1.0);
        const TextStyle style = TextTheme().bodyMedium;
        const QString text = QStringLiteral("a rather long proxy group name that wraps");
        QVERIFY(measure.computeTextIsOverflow({text, style, 1}, 60));
        QVERIFY(!measure.computeTextIsOverflow({text, style, 1}, 2000));
        QVERIFY(!measure.computeTextIsOverflow({text, style, std::nullopt}, 60));
        QVERIFY(!measure.computeTextIsOverflow({text, style, 50}, 60));
    }

    void cachesEmptyWholesaleWhenFull() {
        Measure measure = Measure::of(TextTheme(), QLocale::c(), 1.0);
        const TextStyle style = TextTheme().bodySmall;
        measure.computeTextIsOverflow({QStringLiteral("x"), style, 1}, 10);
        // Fills the size cache exactly to its limit with distinct texts. The next new text empties
        // it and is then stored alone, while the overflow cache keeps its single entry.
        for (int i = 0; i < Measure::cacheLimit; ++i)
            measure.computeTextSize({QString::number(i), style});
        QCOMPARE(measure.sizeCacheCount(), qsizetype(Measure::cacheLimit));
        measure.computeTextSize({QStringLiteral("0"), style}); // a hit changes nothing
        QCOMPARE(measure.sizeCacheCount(), qsizetype(Measure::cacheLimit));
        measure.computeTextSize({QStringLiteral("new"), style});
        QCOMPARE(measure.sizeCacheCount(), qsizetype(1));
        QCOMPARE(measure.overflowCacheCount(), qsizetype(1));
        // Keys differ by every part: the same text in another style or line limit is measured anew.
        measure.computeTextSize({QStringLiteral("new"), toBold(style)});
        measure.computeTextSize({QStringLiteral("new"), style, 1});
        measure.computeTextSize({QStringLiteral("new"), style, std::nullopt, Qt::RightToLeft});
        // The entry for "new" plus the three variants above.
        QCOMPARE(measure.sizeCacheCount(), qsizetype(4));
    }

    void styleCopies() {
        const TextStyle base{std::nullopt, 14.0, 400, QColor(10, 20, 30), std::nullopt};
        QCOMPARE(toJetBrainsMono(base).fontFamily, std::optional<QString>("JetBrainsMono"));
        QCOMPARE(adjustSize(base, -2).fontSize, std::optional<double>(12.0));
        QCOMPARE(toSoftBold(base).fontWeight, std::optional<int>(500));
        QCOMPARE(toBold(base).fontWeight, std::optional<int>(700));
        // 80 percent of 255 is 204, and the 60 percent of the next line is 153; multiplying the
        // two would give 122.
        QCOMPARE(toLight(base).color->alpha(), 204);
        QCOMPARE(toLighter(toLight(base)).color->alpha(), 153); // replaced, not multiplied
        QCOMPARE(toLight(base).color->red(), 10);
        // A style without a colour has nothing to fade and stays without one.
        QVERIFY(!toLight(TextStyle()).color);
        // 14 × 1.4 = 19.6, rounded to whole pixels.
        QCOMPARE(base.toFont(1.4).pixelSize(), 20);
        QCOMPARE(toBold(base).toFont().weight(), QFont::Bold);
    }
};

// Fonts need a GUI application, so the guiless main would not do here.
QTEST_MAIN(MeasureTest)
#include "measure_test.moc"
