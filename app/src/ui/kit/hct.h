#pragma once

// Colour science of the theme: the CAM16 appearance model under the standard viewing conditions,
// HCT (CAM16 hue and chroma with CIE L* as tone), tonal palettes and the Material 3 colour scheme
// made from one seed colour.

#include "models/config.h"

#include <QColor>
#include <QHash>

namespace color {

// CIE L* of an sRGB colour and back (an achromatic colour of that L*).
double lstarFromArgb(QRgb argb);
double lstarFromY(double y);
double yFromLstar(double lstar);
QRgb argbFromLstar(double lstar);

// Hue in degrees 0..360, chroma and tone 0..100 of a colour.
struct Hct {
    double hue = 0;
    double chroma = 0;
    double tone = 0;

    static Hct fromArgb(QRgb argb);
    // The sRGB colour nearest to the given hue and chroma with exactly that tone; the chroma is
    // reduced to what sRGB can show at that tone.
    static QRgb solve(double hue, double chroma, double tone);
};

// All tones of one hue and chroma.
class TonalPalette {
public:
    TonalPalette() = default;
    TonalPalette(double hue, double chroma) : _hue(hue), _chroma(chroma) {}
    static TonalPalette fromArgb(QRgb argb);

    QRgb tone(double tone) const;
    double hue() const { return _hue; }
    double chroma() const { return _chroma; }

private:
    double _hue = 0;
    double _chroma = 0;
    mutable QHash<int, QRgb> _cache; // keyed by tone × 100
};

// Contrast ratio (1..21) between two tones, and the tone that reaches a ratio against a background.
double contrastRatioOfTones(double a, double b);
double foregroundTone(double background, double ratio);

// The colour roles of a Material 3 scheme.
#define OSTREL_COLOR_ROLES(X) \
    X(primary) X(onPrimary) X(primaryContainer) X(onPrimaryContainer) X(inversePrimary) \
    X(primaryFixed) X(primaryFixedDim) X(onPrimaryFixed) X(onPrimaryFixedVariant) \
    X(secondary) X(onSecondary) X(secondaryContainer) X(onSecondaryContainer) \
    X(secondaryFixed) X(secondaryFixedDim) X(onSecondaryFixed) X(onSecondaryFixedVariant) \
    X(tertiary) X(onTertiary) X(tertiaryContainer) X(onTertiaryContainer) \
    X(tertiaryFixed) X(tertiaryFixedDim) X(onTertiaryFixed) X(onTertiaryFixedVariant) \
    X(error) X(onError) X(errorContainer) X(onErrorContainer) \
    X(surface) X(onSurface) X(surfaceVariant) X(onSurfaceVariant) X(surfaceDim) X(surfaceBright) \
    X(surfaceContainerLowest) X(surfaceContainerLow) X(surfaceContainer) X(surfaceContainerHigh) \
    X(surfaceContainerHighest) X(inverseSurface) X(onInverseSurface) X(outline) X(outlineVariant) \
    X(shadow) X(scrim) X(surfaceTint)

struct ColorScheme {
    bool dark = false;
#define OSTREL_ROLE_FIELD(name) QRgb name = 0;
    OSTREL_COLOR_ROLES(OSTREL_ROLE_FIELD)
#undef OSTREL_ROLE_FIELD

    friend bool operator==(const ColorScheme &, const ColorScheme &) = default;
    // Role name -> colour, in declaration order.
    QList<std::pair<const char *, QRgb>> roles() const;
};

// The palettes a variant makes from a seed.
struct SchemePalettes {
    TonalPalette primary, secondary, tertiary, neutral, neutralVariant, error;
};
SchemePalettes palettesOf(QRgb seed, DynamicSchemeVariant variant);

// The scheme of a seed for one brightness and variant.
ColorScheme schemeFromSeed(QRgb seed, bool dark, DynamicSchemeVariant variant = DynamicSchemeVariant::tonalSpot);
// Pure black: surface black and the surface container one step darker.
ColorScheme toPureBlack(const ColorScheme &scheme, bool pureBlack);

// Colour helpers of the views.
QColor withOpacity(const QColor &color, double alpha); // replaces alpha
QColor darken(const QColor &color);                     // HSL lightness − 0.05
QColor blendDarken(const QColor &color, double factor, bool dark);
// Turns the design colour's hue toward the source's by half their difference, at most 15 degrees,
// keeping its chroma and tone, so a fixed colour sits well beside a themed one.
QRgb harmonize(QRgb design, QRgb source);

} // namespace color
