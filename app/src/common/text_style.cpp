/*
 * Turns a partly filled style into a concrete QFont, hashes styles for use as keys, and derives
 * changed copies. The modifiers take the style by value, so the caller's own stays untouched.
 */
#include "common/text_style.h"

QFont TextStyle::toFont(double textScaleFactor) const {
    QFont font;
    if (fontFamily)
        font.setFamilies({*fontFamily});
    // Clamped because QFont rejects pixel sizes of zero or less. 14 at scale 1.25 is 17.5 and
    // rounds to 18.
    font.setPixelSize(qMax(1, qRound(fontSize.value_or(14.0) * textScaleFactor)));
    if (fontWeight)
        font.setWeight(static_cast<QFont::Weight>(*fontWeight));
    return font;
}

size_t qHash(const TextStyle &style, size_t seed) {
    return qHashMulti(seed, style.fontFamily.value_or(QString()), style.fontSize.value_or(-1), style.fontWeight.value_or(-1),
                      style.color ? style.color->rgba() : 0u, style.height.value_or(-1));
}

namespace TextStyleExtension {

TextStyle toJetBrainsMono(TextStyle style) {
    style.fontFamily = QStringLiteral("JetBrainsMono");
    return style;
}

TextStyle adjustSize(TextStyle style, int delta) {
    // An absent size stops inheriting here: with delta -2 it becomes a fixed 12.
    style.fontSize = style.fontSize.value_or(14.0) + delta;
    return style;
}

namespace {
// Replaces the alpha instead of multiplying it, so toLighter after toLight gives 0.6, not 0.48.
TextStyle withAlpha(TextStyle style, double alpha) {
    if (style.color)
        style.color->setAlphaF(static_cast<float>(alpha));
    return style;
}
} // namespace

TextStyle toLight(TextStyle style) { return withAlpha(std::move(style), 0.8); }
TextStyle toLighter(TextStyle style) { return withAlpha(std::move(style), 0.6); }

TextStyle toSoftBold(TextStyle style) {
    style.fontWeight = 500;
    return style;
}

TextStyle toBold(TextStyle style) {
    style.fontWeight = 700;
    return style;
}

} // namespace TextStyleExtension
