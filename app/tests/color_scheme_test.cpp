/*
 * Checks colour handling from the bottom up: conversion between sRGB and hue, chroma and tone,
 * then tonal palettes, then whole schemes for each variant, and last the provider that picks a
 * seed. Values that went through 8-bit channels are compared with a tolerance, while whole schemes
 * built from the same seed must be equal. The lower tests call plain functions and share no state.
 * The provider test works on one container and changes its settings step by step, so each of its
 * checks depends on the updates before it.
 */
#include "providers/state/cell_index.h"
#include "providers/state/settings.h"
#include "ui/kit/hct.h"
#include "ui/kit/theme_cells.h"

#include <QTest>

using namespace color;

class ColorSchemeTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Hue is an angle in degrees and tone is the L* lightness from 0 to 100, which is why green at
    // 87.74 lies far above blue at 32.30 although both are fully saturated.
    void hctOfKnownColours_data() {
        QTest::addColumn<QRgb>("argb");
        QTest::addColumn<double>("hue");
        QTest::addColumn<double>("chroma");
        QTest::addColumn<double>("tone");
        QTest::newRow("red") << qRgb(255, 0, 0) << 27.41 << 113.36 << 53.23;
        QTest::newRow("green") << qRgb(0, 255, 0) << 142.14 << 108.41 << 87.74;
        QTest::newRow("blue") << qRgb(0, 0, 255) << 282.79 << 87.23 << 32.30;
    }
    void hctOfKnownColours() {
        QFETCH(QRgb, argb);
        QFETCH(double, hue);
        QFETCH(double, chroma);
        QFETCH(double, tone);
        const Hct hct = Hct::fromArgb(argb);
        QVERIFY2(std::abs(hct.hue - hue) < 0.1, qPrintable(QString::number(hct.hue)));
        QVERIFY2(std::abs(hct.chroma - chroma) < 0.1, qPrintable(QString::number(hct.chroma)));
        QVERIFY2(std::abs(hct.tone - tone) < 0.1, qPrintable(QString::number(hct.tone)));
    }

    // A colour solved from its own HCT comes back; a tone asked of any hue is the tone delivered,
    // the chroma being cut to what sRGB can show.
    void tonesRoundTrip() {
        // The solved colour is rounded to whole channel values, so each channel may be off by one.
        for (QRgb c : {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255), qRgb(216, 192, 195), qRgb(18, 120, 99)}) {
            const Hct hct = Hct::fromArgb(c);
            const QRgb back = Hct::solve(hct.hue, hct.chroma, hct.tone);
            QVERIFY2(std::abs(qRed(back) - qRed(c)) <= 1 && std::abs(qGreen(back) - qGreen(c)) <= 1 &&
                         std::abs(qBlue(back) - qBlue(c)) <= 1,
                     qPrintable(QString::number(back, 16)));
        }
        for (double hue : {0.0, 90.0, 200.0, 300.0})
            for (double tone : {0.0, 5.0, 40.0, 50.0, 80.0, 99.0, 100.0}) {
                // A chroma of 60 is asked for everywhere, but near black and white sRGB cannot
                // show it. Tone has to win and chroma gives way, so the tone is checked at both
                // ends too, while the chroma is checked only between 10 and 90.
                const Hct got = Hct::fromArgb(TonalPalette(hue, 60).tone(tone));
                QVERIFY2(std::abs(got.tone - tone) < 0.5, qPrintable(QStringLiteral("%1/%2: %3").arg(hue).arg(tone).arg(got.tone)));
                if (tone > 10 && tone < 90)
                    QVERIFY(got.chroma > 10); // colourful, not an achromatic fallback
            }
        // With no chroma, tone 100 is exact white. In the next check tone 0 is exact black even
        // with a chroma of 40, as black has no room for colour. qRgb sets full alpha, so opacity
        // is compared as well.
        QCOMPARE(TonalPalette(120, 0).tone(100), qRgb(255, 255, 255));
        QCOMPARE(TonalPalette(120, 40).tone(0), qRgb(0, 0, 0));
    }

    // Every role of a scheme has the tone its variant prescribes, for light and dark.
    void schemeRoleTones_data() {
        QTest::addColumn<int>("variant");
        QTest::addColumn<bool>("dark");
        QTest::addColumn<QString>("role");
        QTest::addColumn<double>("tone");
        const auto tonal = static_cast<int>(DynamicSchemeVariant::tonalSpot);
        const auto mono = static_cast<int>(DynamicSchemeVariant::monochrome);
        // Each entry holds a role, its light tone and its dark tone. Accents swap ends, as primary
        // goes from 40 to 80, while primaryFixed and scrim keep one tone in both.
        const QList<std::tuple<QString, double, double>> standard = {
            {"primary", 40, 80}, {"onPrimary", 100, 20}, {"primaryContainer", 90, 30},
            {"onPrimaryContainer", 10, 90}, {"inversePrimary", 80, 40}, {"primaryFixed", 90, 90},
            {"secondary", 40, 80}, {"secondaryContainer", 90, 30}, {"tertiary", 40, 80},
            {"error", 40, 80}, {"errorContainer", 90, 30}, {"surface", 98, 6}, {"onSurface", 10, 90},
            {"surfaceContainerLowest", 100, 4}, {"surfaceContainerHighest", 90, 22},
            {"surfaceDim", 87, 6}, {"surfaceBright", 98, 24}, {"inverseSurface", 20, 90},
            {"outline", 50, 60}, {"outlineVariant", 80, 30}, {"scrim", 0, 0}};
        for (const auto &[role, light, dark] : standard) {
            // One entry gives two rows: {"primary", 40, 80} expects tone 40 in the light scheme
            // and 80 in the dark one.
            QTest::addRow("tonalSpot light %s", qPrintable(role)) << tonal << false << role << light;
            QTest::addRow("tonalSpot dark %s", qPrintable(role)) << tonal << true << role << dark;
        }
        // Without colour to tell it apart, the monochrome primary goes to the far end: black on
        // light, white on dark.
        QTest::newRow("monochrome light primary") << mono << false << "primary" << 0.0;
        QTest::newRow("monochrome dark primary") << mono << true << "primary" << 100.0;
        QTest::newRow("monochrome dark primaryContainer") << mono << true << "primaryContainer" << 85.0;
        // Content keeps the seed's own tone in the primary container.
        QTest::newRow("content primaryContainer") << static_cast<int>(DynamicSchemeVariant::content) << true
                                                  << "primaryContainer" << Hct::fromArgb(qRgb(216, 192, 195)).tone;
    }
    void schemeRoleTones() {
        QFETCH(int, variant);
        QFETCH(bool, dark);
        QFETCH(QString, role);
        QFETCH(double, tone);
        // The seed must be the one used for the content row of the table, since that row's
        // expected tone is worked out from this very colour.
        const ColorScheme scheme = schemeFromSeed(qRgb(216, 192, 195), dark, static_cast<DynamicSchemeVariant>(variant));
        QCOMPARE(scheme.dark, dark);
        // Roles are looked up by name. Without this flag a role missing from roles() would pass,
        // because no comparison would run.
        bool found = false;
        for (const auto &[name, argb] : scheme.roles())
            if (role == QLatin1String(name)) {
                found = true;
                QVERIFY2(std::abs(Hct::fromArgb(argb).tone - tone) < 0.6,
                         qPrintable(QString::number(Hct::fromArgb(argb).tone)));
            }
        QVERIFY(found);
    }

    // Every variant makes a full scheme whose on-colours read against their backgrounds.
    void everyVariantReadable() {
        for (DynamicSchemeVariant v : enumValues<DynamicSchemeVariant>())
            for (bool dark : {false, true}) {
                const ColorScheme s = schemeFromSeed(qRgb(0x66, 0x55, 0xee), dark, v);
                QVERIFY(s.primary != 0 || v == DynamicSchemeVariant::monochrome);
                // The contrast ratio depends on lightness alone, so two tones are enough and hue
                // plays no part.
                const double onRatio = contrastRatioOfTones(lstarFromArgb(s.onPrimaryContainer), lstarFromArgb(s.primaryContainer));
                // 4.5 is the WCAG ratio for normal text. The container pair may fall just short of
                // it, at 4.4; the surface pair below may not.
                QVERIFY2(onRatio >= 4.4, qPrintable(QStringLiteral("%1 %2").arg(enumName(v)).arg(onRatio)));
                QVERIFY(contrastRatioOfTones(lstarFromArgb(s.onSurface), lstarFromArgb(s.surface)) >= 4.5);
            }
        // The variants really differ in their palettes.
        QVERIFY(palettesOf(qRgb(0x66, 0x55, 0xee), DynamicSchemeVariant::vibrant).primary.chroma() >
                palettesOf(qRgb(0x66, 0x55, 0xee), DynamicSchemeVariant::neutral).primary.chroma());
        QCOMPARE(palettesOf(qRgb(0x66, 0x55, 0xee), DynamicSchemeVariant::monochrome).primary.chroma(), 0.0);
    }

    void colourHelpers() {
        // Opacity replaces alpha rather than multiplying it.
        QVERIFY(std::abs(withOpacity(QColor::fromRgbF(1, 0, 0, 0.2f), 0.5).alphaF() - 0.5f) < 0.001f);
        // White has lightness 1.0 and ends at 0.95. Black is already at 0 and must stay there
        // rather than go negative.
        QVERIFY(std::abs(darken(QColor(Qt::white)).lightnessF() - 0.95f) < 0.005f);
        QCOMPARE(darken(QColor(Qt::black)).lightnessF(), 0.0f);
        const QColor c(10, 20, 30);
        // The second argument is how far to go: 0 returns the colour itself and 1 the far end. The
        // flag picks that end, white for true and black for false.
        QCOMPARE(blendDarken(c, 0, true), c);
        QCOMPARE(blendDarken(c, 1, true).rgba(), qRgb(255, 255, 255));
        QCOMPARE(blendDarken(c, 1, false).rgba(), qRgb(0, 0, 0));

        const ColorScheme dark = schemeFromSeed(qRgb(216, 192, 195), true);
        // With the switch off the scheme comes back unchanged.
        QCOMPARE(toPureBlack(dark, false), dark);
        const ColorScheme black = toPureBlack(dark, true);
        QCOMPARE(black.surface, qRgb(0, 0, 0));
        // Only the base surface becomes full black. The container is darkened from its own colour,
        // so it can still stand out from the surface, and accents such as primary are left alone.
        QCOMPARE(black.surfaceContainer, darken(QColor::fromRgba(dark.surfaceContainer)).rgba());
        QCOMPARE(black.primary, dark.primary);
    }

    // The scheme cell follows the chosen colour and variant; without one it takes the platform's
    // seed of its brightness, then the fallback.
    void schemeCellFollowsSettingsAndSeeds() {
        Config config;
        config.themeProps.primaryColor = 0xFF3366AA;
        config.themeProps.schemeVariant = DynamicSchemeVariant::vibrant;
        auto container = createAppContainer(AppState{}, config);
        // A chosen colour and variant apply to both brightness values, each read through its own
        // provider.
        QCOMPARE(container->read(genColorSchemeProvider(Brightness::dark)),
                 schemeFromSeed(0xFF3366AA, true, DynamicSchemeVariant::vibrant));
        QCOMPARE(container->read(genColorSchemeProvider(Brightness::light)).dark, false);

        container->notifier(themeSettingProvider).update([](const ThemeProps &t) {
            ThemeProps next = t;
            // An empty optional means no colour was chosen, which is what lets the platform's
            // seeds and the fallback take part.
            next.primaryColor.reset();
            next.schemeVariant = DynamicSchemeVariant::tonalSpot;
            return next;
        });
        // Nothing has come from the platform yet, so the built-in seed is used. 0xFFD8C0C3 is
        // qRgb(216, 192, 195), the seed of the tests above.
        QCOMPARE(container->read(genColorSchemeProvider(Brightness::light)), schemeFromSeed(0xFFD8C0C3, false));
        // Only dark has a seed of its own here. Light is empty and has to take the fallback, so
        // the two reads below give schemes from different colours within the same container.
        container->notifier(dynamicColorProvider).set({.fallback = 0xFF00FF00, .dark = 0xFF0000FF, .light = std::nullopt});
        QCOMPARE(container->read(genColorSchemeProvider(Brightness::dark)), schemeFromSeed(0xFF0000FF, true));
        QCOMPARE(container->read(genColorSchemeProvider(Brightness::light)), schemeFromSeed(0xFF00FF00, false));
    }
};

QTEST_GUILESS_MAIN(ColorSchemeTest)
#include "color_scheme_test.moc"
