/*
 * Works out the current look from the theme settings, the accent colour seeds and the system
 * brightness, and pushes it into a Theme. Settings and seeds feed a scheme per brightness;
 * themeLookProvider picks one of them and adds pure black and the text scale. ThemeBinding listens
 * to that result and passes it to the theme's setters, which drop values that did not change.
 */
#include "ui/kit/theme_cells.h"

#include "providers/state/runtime.h"
#include "providers/state/settings.h"
#include "ui/kit/accent_color.h"
#include "ui/kit/reduced_motion.h"
#include "ui/kit/theme.h"

#include <algorithm>

QRgb seedColorOf(const std::optional<qint64> &primaryColor, const DynamicColorSeeds &seeds, Brightness brightness) {
    // A colour chosen in the settings wins over the seed for the brightness, which wins over the
    // fallback. The cast keeps the low 32 bits as ARGB: 4294901760 is 0xFFFF0000, opaque red.
    if (primaryColor)
        return static_cast<QRgb>(static_cast<quint32>(*primaryColor));
    const auto &own = brightness == Brightness::dark ? seeds.dark : seeds.light;
    return own.value_or(seeds.fallback);
}

const Cell<DynamicColorSeeds, DynamicColor> dynamicColorProvider =
    notifierCell<DynamicColor>("dynamicColorProvider", Lifetime::keepAlive);

const Family<color::ColorScheme, void, Brightness> genColorSchemeProvider =
    derivedFamily<color::ColorScheme, Brightness>(
        "genColorSchemeProvider", Lifetime::autoDispose, [](Ref &ref, const Brightness &brightness) {
            const auto [primaryColor, variant] = ref.watch(themeSettingProvider, [](const ThemeProps &t) {
                return std::pair{t.primaryColor, t.schemeVariant};
            });
            const DynamicColorSeeds seeds = ref.watch(dynamicColorProvider);
            return color::schemeFromSeed(seedColorOf(primaryColor, seeds, brightness), brightness == Brightness::dark,
                                         variant);
        });

double defaultTextScaleFactor() { return 1.0; }

double effectiveTextScale(const TextScale &textScale, double platformFactor) {
    // The limits match those of Theme::setTextScale(). With the setting enabled, 1.6 gives 1.4;
    // disabled, the platform's factor is used, within the same limits.
    return std::clamp(textScale.enable ? textScale.scale : platformFactor, 0.8, 1.4);
}

Brightness effectiveBrightness(ThemeMode mode, Brightness system) {
    switch (mode) {
    case ThemeMode::light:
        return Brightness::light;
    case ThemeMode::dark:
        return Brightness::dark;
    case ThemeMode::system:
        break;
    }
    return system;
}

const Cell<ThemeLook> themeLookProvider =
    derivedCell<ThemeLook>("themeLookProvider", Lifetime::autoDispose, [](Ref &ref) {
        const auto [mode, pureBlack, textScale] = ref.watch(themeSettingProvider, [](const ThemeProps &t) {
            return std::tuple{t.themeMode, t.pureBlack, t.textScale};
        });
        const Brightness brightness = effectiveBrightness(mode, ref.watch(systemBrightnessProvider));
        const color::ColorScheme &scheme = ref.watch(genColorSchemeProvider(brightness));
        // Pure black is settled here, so the binding can call setScheme() without its second
        // argument.
        return ThemeLook{.scheme = color::toPureBlack(scheme, pureBlack && scheme.dark),
                         .textScale = effectiveTextScale(textScale)};
    });

ThemeBinding::ThemeBinding(Container &container, Theme &theme, std::optional<QDBusConnection> bus) {
    // Captures the theme by reference, so the theme must outlive the subscription.
    auto apply = [&theme](const ThemeLook *, const ThemeLook &look) {
        theme.setScheme(look.scheme);
        theme.setTextScale(look.textScale);
    };
    _subscription = container.listen(themeLookProvider, apply, true);
    if (bus)
        _reducedMotion = std::make_unique<ReducedMotionWatcher>(*bus, [&theme](bool reduced) { theme.setReducedMotion(reduced); });
}

ThemeBinding::~ThemeBinding() = default;

QCoro::Task<DynamicColorSeeds> readDynamicColorSeeds() {
    DynamicColorSeeds seeds;
    // If no accent colour comes back, the seeds keep their defaults.
    if (const std::optional<QRgb> accent = co_await readPortalAccentColor(QDBusConnection::sessionBus()))
        seeds.fallback = *accent;
    co_return seeds;
}
