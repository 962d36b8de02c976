/*
 * Turns the theme setting into a colour scheme for one brightness. The scheme provider watches the
 * setting's primary colour and variant and the platform seeds, lets seedColorOf() pick one seed,
 * and builds the scheme from it.
 */
#include "ui/theme_cells.h"

#include "providers/state/settings.h"

QRgb seedColorOf(const std::optional<qint64> &primaryColor, const DynamicColorSeeds &seeds, Brightness brightness) {
    // The casts keep the low 32 bits: 4279312947 becomes 0xFF112233, which is opaque with red
    // 0x11, green 0x22 and blue 0x33.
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
