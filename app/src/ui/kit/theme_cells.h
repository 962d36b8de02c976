#pragma once

// The two colour cells: the seed colours start-up found on the platform, and the colour scheme of
// one brightness made from the theme setting's seed (or those platform seeds) and variant. Beside
// them, the look the window shows (the scheme of the effective brightness after pure black, and the
// effective text scale) and the binding that keeps the Theme singleton on it.

#include "models/view_state.h"
#include "providers/cells.h"
#include "providers/container.h"
#include "ui/kit/hct.h"

#include <QColor>
#include <QDBusConnection>

#include <memory>
#include <optional>

class ReducedMotionWatcher;
class Theme;

// (fallback seed, seed for dark brightness, seed for light brightness).
struct DynamicColorSeeds {
    QRgb fallback = qRgba(216, 192, 195, 255);
    std::optional<QRgb> dark;
    std::optional<QRgb> light;

    friend bool operator==(const DynamicColorSeeds &, const DynamicColorSeeds &) = default;
};

// Keep-alive: start-up sets it once with the platform's accent colour and palette tones.
class DynamicColor : public Notifier<DynamicColorSeeds> {
public:
    DynamicColorSeeds build() override { return {}; }
    void set(const DynamicColorSeeds &seeds) {
        update([&](const DynamicColorSeeds &) { return seeds; });
    }
};

extern const Cell<DynamicColorSeeds, DynamicColor> dynamicColorProvider;
extern const Family<color::ColorScheme, void, Brightness> genColorSchemeProvider;

// The seed colour of one brightness: the chosen primary colour, else the platform's seed of that
// brightness, else the fallback.
QRgb seedColorOf(const std::optional<qint64> &primaryColor, const DynamicColorSeeds &seeds, Brightness brightness);

// The platform's text scale factor; this desktop has none of its own, so 1.
double defaultTextScaleFactor();
// The stored scale when enabled, else the platform's factor; clamped to 0.8..1.4.
double effectiveTextScale(const TextScale &textScale, double platformFactor = defaultTextScaleFactor());
// The brightness a theme mode shows under the system's brightness.
Brightness effectiveBrightness(ThemeMode mode, Brightness system);

// What the window shows: the scheme of the effective brightness (pure black applied to a dark
// scheme when the setting asks) and the effective text scale.
struct ThemeLook {
    color::ColorScheme scheme;
    double textScale = 1.0;

    friend bool operator==(const ThemeLook &, const ThemeLook &) = default;
};
extern const Cell<ThemeLook> themeLookProvider;

// Keeps a Theme on the look of a container, live, from construction until destruction.
class ThemeBinding {
public:
    // bus: where the desktop's reduced-motion setting is read and followed (none: not followed).
    ThemeBinding(Container &container, Theme &theme, std::optional<QDBusConnection> bus = std::nullopt);
    ~ThemeBinding();

private:
    CellSubscription<ThemeLook> _subscription;
    std::unique_ptr<ReducedMotionWatcher> _reducedMotion;
};

// Start-up's colour seeds: the platform's accent colour (the XDG desktop portal's
// "org.freedesktop.appearance" "accent-color" when the desktop exposes one) as the fallback seed,
// else the default seed. This desktop has no core tonal palette, so both tones stay absent.
QCoro::Task<DynamicColorSeeds> readDynamicColorSeeds();
