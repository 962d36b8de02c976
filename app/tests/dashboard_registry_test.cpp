/*
 * Checks the dashboard's pure helpers without showing a window: the mapping between widgets and
 * their grid items, which widgets a platform offers, grid measurements, country flags and colour
 * blending. The tests share no state and can run in any order. Expected numbers are written out as
 * formulas or literals, so a changed breakpoint or spacing fails here first.
 */
#include "common/errors.h"
#include "ui/views/dashboard/dashboard.h"
#include "ui/kit/hct.h"

#include <QTest>

#include <cmath>

using namespace dashboard_registry;

namespace {
// The shorter way round the colour circle. For 350 and 10 the plain difference is 340; 340 - 180
// is 160, and 180 - 160 gives 20.
double hueDistance(double a, double b) { return 180.0 - std::abs(std::abs(a - b) - 180.0); }
} // namespace

class DashboardRegistryTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The item must lead back to its widget for every enum value, so two widgets can't share an
    // identical item.
    void itemsMapBackToTheirWidget() {
        for (DashboardWidget w : enumValues<DashboardWidget>())
            QCOMPARE(widgetOf(itemOf(w)), w);
        QCOMPARE(itemOf(DashboardWidget::startButton).value(QStringLiteral("crossAxisCellCount")).toInt(), 16);
        QCOMPARE(itemOf(DashboardWidget::whmcsLogin).value(QStringLiteral("crossAxisCellCount")).toInt(), 12);
        // An item the registry did not make belongs to no widget.
        QVariantMap resized = itemOf(DashboardWidget::memoryInfo);
        // Only the width changes, yet the lookup must throw: the whole item counts, not just the
        // widget's name.
        resized[QStringLiteral("crossAxisCellCount")] = 8;
        QVERIFY_THROWS_EXCEPTION(AppException, widgetOf(resized));
        QVERIFY_THROWS_EXCEPTION(AppException, widgetOf(QVariantMap{{QStringLiteral("widget"), QStringLiteral("clock")}}));
    }

    void shownAndAddableFollowThePlatform() {
        using W = DashboardWidget;
        // Holds a widget that isn't offered here and a duplicate. shown() drops both and keeps the
        // order of first appearance.
        const QList<W> stored{W::vpnButton, W::memoryInfo, W::startButton, W::memoryInfo};
        QCOMPARE(shown(stored), (QList<W>{W::memoryInfo, W::startButton}));
        const QList<W> addableNow = addable(stored);
        QVERIFY(!addableNow.contains(W::vpnButton));
        QVERIFY(!addableNow.contains(W::memoryInfo));
        QCOMPARE(addableNow.first(), W::networkSpeed);
        QList<W> everything = enumValues<W>();
        QVERIFY(addable(everything).isEmpty());
        QVERIFY(!isOffered(W::vpnButton));
        QVERIFY(isOffered(W::vpnButton, SupportPlatform::Android));
        QVERIFY(!isOffered(W::tunButton, SupportPlatform::Android));
    }

    void gridMetrics() {
        // 480 already belongs to twelve columns, while 840 still does; anything above 840 gets
        // sixteen.
        const QList<std::pair<double, int>> columns{{0, 8}, {479, 8}, {480, 12}, {840, 12}, {840.5, 16}, {841, 16}};
        for (const auto &[width, n] : columns)
            QCOMPARE(columnCount(width), n);
        // Spacing doesn't shrink in proportion to the scale: 0.8 gives 12.6, not 11.2. Above 1.0
        // it stays at 14.
        QCOMPARE(gridSpacing(0.8), 12.6);
        QCOMPARE(gridSpacing(1.0), 14.0);
        QCOMPARE(gridSpacing(1.4), 14.0);
        // Four of twelve cells at 600: each (600 - 11 * 14) / 12 wide, three gaps between them.
        QCOMPARE(cellWidth(600, 1.0), (600.0 - 11 * 14) / 12 * 4 + 3 * 14);
        QCOMPARE(cellWidth(1000, 0.8), (1000.0 - 15 * 12.6) / 16 * 4 + 3 * 12.6);
    }

    void flags() {
        // Two letters of either case become a pair of regional indicator symbols. Other lengths
        // come back as upper-case text, and empty stays empty.
        const QList<std::pair<QString, QString>> cases{
            {QStringLiteral("de"), QStringLiteral("\U0001F1E9\U0001F1EA")},
            {QStringLiteral("US"), QStringLiteral("\U0001F1FA\U0001F1F8")},
            {QStringLiteral("deu"), QStringLiteral("DEU")},
            {QString(), QString()},
        };
        for (const auto &[code, flag] : cases)
            QCOMPARE(flagOf(code), flag);
    }

    // The fixed green turns toward the primary hue by half the difference, at most 15 degrees,
    // and keeps its tone.
    void harmonizeTurnsTowardThePrimaryHue() {
        const QRgb green = 0xFF4CAF50;
        const color::Hct from = color::Hct::fromArgb(green);
        for (double offset : {10.0, 60.0, -60.0, 170.0}) {
            // Adding 360 before fmod keeps the hue from going negative. The actual hue is read
            // back below, since conversion to RGB may shift it.
            const QRgb primary = color::Hct::solve(std::fmod(from.hue + offset + 360.0, 360.0), 40, 50);
            const double target = color::Hct::fromArgb(primary).hue;
            const color::Hct result = color::Hct::fromArgb(color::harmonize(green, primary));
            const double moved = hueDistance(from.hue, result.hue);
            // An offset of 10 moves the hue by about 5; 60, -60 and 170 all reach the limit of 15.
            // The tolerance absorbs rounding to RGB.
            QVERIFY2(std::abs(moved - std::min(hueDistance(from.hue, target) / 2, 15.0)) < 1.5, qPrintable(QString::number(offset)));
            QVERIFY(hueDistance(result.hue, target) < hueDistance(from.hue, target));
            QVERIFY(std::abs(result.tone - from.tone) < 1);
        }
        // With no hue difference the colour must come back bit for bit.
        QCOMPARE(color::harmonize(green, green), green);
    }

    void residentMemoryIsRead() { QVERIFY(MemoryFigure::residentMemory() > 1024 * 1024); }
};

QTEST_GUILESS_MAIN(DashboardRegistryTest)
#include "dashboard_registry_test.moc"
