#pragma once

#include <QColor>
#include <QFont>
#include <QHash>
#include <QString>
#include <optional>

// A text style as the views use it; absent parts inherit from the surrounding text.
struct TextStyle {
    std::optional<QString> fontFamily;
    std::optional<double> fontSize; // logical pixels, before text scaling
    std::optional<int> fontWeight;  // 100..900
    std::optional<QColor> color;
    std::optional<double> height; // line height as a multiple of the font size

    bool operator==(const TextStyle &) const = default;

    // The font at the given text scale factor.
    QFont toFont(double textScaleFactor = 1.0) const;
};

size_t qHash(const TextStyle &style, size_t seed = 0);

// Changed copies of a style.
namespace TextStyleExtension {
TextStyle toJetBrainsMono(TextStyle style);
TextStyle adjustSize(TextStyle style, int delta);
// The colour with its alpha set to 0.8; an absent colour stays absent.
TextStyle toLight(TextStyle style);
// The colour with its alpha set to 0.6; an absent colour stays absent.
TextStyle toLighter(TextStyle style);
TextStyle toSoftBold(TextStyle style);
TextStyle toBold(TextStyle style);
} // namespace TextStyleExtension
