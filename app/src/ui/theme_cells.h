#pragma once

// The two colour cells: the seed colours start-up found on the platform, and the colour scheme of
// one brightness made from the theme setting's seed (or those platform seeds) and variant.

#include "models/view_state.h"
#include "providers/cells.h"
#include "ui/hct.h"

#include <QColor>

#include <optional>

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
