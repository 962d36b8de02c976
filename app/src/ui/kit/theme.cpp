/*
 * Keeps one colour scheme and a few scale factors, and turns them into fonts, sizes, durations and
 * derived colours on request. The setters clamp where a range applies, return if nothing changed,
 * and otherwise store the value before emitting the signal, so handlers read the new state.
 * setSeed() ends in setScheme(), which also empties the cache of derived colours. create() hands
 * QML the object that instance() gives to C++ and, if the engine has a state container, makes the
 * theme follow it.
 */
#include "ui/kit/theme.h"

#include "common/num_ext.h"
#include "ui/kit/clock_timer.h"
#include "ui/kit/popup_layout.h"
#include "providers/bridge/qml_bridge.h"
#include "providers/state/runtime.h"
#include "ui/kit/theme_cells.h"

#include <QFontDatabase>

#include <array>
#include <cmath>
#include <numbers>

namespace {

struct TypeStyle {
    double size;
    double lineHeight;
    int weight;
    double letterSpacing;
};

// The Material 3 type scale at text scale 1.
constexpr std::array<TypeStyle, 15> kTypeScale{{
    {57, 64, 400, -0.25}, {45, 52, 400, 0}, {36, 44, 400, 0},   // display
    {32, 40, 400, 0},     {28, 36, 400, 0}, {24, 32, 400, 0},   // headline
    {22, 28, 400, 0},     {16, 24, 500, 0.15}, {14, 20, 500, 0.1}, // title
    {16, 24, 400, 0.5},   {14, 20, 400, 0.25}, {12, 16, 400, 0.4}, // body
    {14, 20, 500, 0.1},   {12, 16, 500, 0.5}, {11, 16, 500, 0.5},  // label
}};

} // namespace

Theme::Theme(QObject *parent) : QObject(parent) {
    _scheme = color::schemeFromSeed(qRgb(216, 192, 195), false, DynamicSchemeVariant::content);
}

Theme::~Theme() = default;

void Theme::follow(Container *container) {
    // The old binding goes first, so two containers never drive the theme at once; building the
    // new one before this reset would let them overlap.
    _binding.reset();
    if (container)
        _binding = std::make_unique<ThemeBinding>(*container, *this);
}

Theme &Theme::instance() {
    static Theme *theme = new Theme(nullptr);
    return *theme;
}

Theme *Theme::create(QQmlEngine *engine, QJSEngine *) {
    loadBundledFonts();
    Theme *theme = &instance();
    if (Container *container = stateContainerOf(engine))
        theme->follow(container);
    // Without this the QML engine would own the singleton and delete it on shutdown, leaving
    // instance() with a dangling reference.
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership);
    return theme;
}

void Theme::setScheme(const color::ColorScheme &scheme, bool pureBlack) {
    const color::ColorScheme next = color::toPureBlack(scheme, pureBlack && scheme.dark);
    // Compared after the pure black step, so asking for pure black on a light scheme that is
    // already shown emits nothing.
    if (next == _scheme)
        return;
    _scheme = next;
    // Must come before the signal: a handler asking for a derived colour would otherwise get that
    // of the old scheme.
    _colorCache.clear();
    Q_EMIT colorsChanged();
}

void Theme::setSeed(const QColor &seed, bool dark, int variant, bool pureBlack) {
    const int count = enumCount<DynamicSchemeVariant>();
    const auto v = static_cast<DynamicSchemeVariant>(std::clamp(variant, 0, count - 1));
    setScheme(color::schemeFromSeed(seed.rgba(), dark, v), pureBlack);
}

QFont Theme::font(TypeRole role) const {
    const TypeStyle &style = kTypeScale[static_cast<std::size_t>(role)];
    QFont f;
    // Rounded to whole pixels: 11 at scale 0.8 is 8.8 and becomes 9. setPixelSize() needs a size
    // above 0, hence the floor of 1.
    f.setPixelSize(std::max(1, static_cast<int>(std::lround(style.size * _textScale))));
    f.setWeight(static_cast<QFont::Weight>(style.weight));
    f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return f;
}

double Theme::lineHeight(TypeRole role) const {
    return kTypeScale[static_cast<std::size_t>(role)].lineHeight * _textScale;
}

QString Theme::monoFamily() const { return QStringLiteral("JetBrains Mono"); }
QString Theme::iconFamily() const { return QStringLiteral("Material Icons"); }
QString Theme::emojiFamily() const { return QStringLiteral("Noto Color Emoji"); }

void Theme::setTextScale(double scale) {
    scale = std::clamp(scale, 0.8, 1.4);
    if (qFuzzyCompare(scale, _textScale))
        return;
    _textScale = scale;
    Q_EMIT typographyChanged();
}

double Theme::ap(double n) const { return NumExt::ap(n, _textScale); }
double Theme::mAp(double n) const { return NumExt::mAp(n, _textScale); }
// Counts a gap for each row, then takes the last one off: with ap(80) = 80 and mAp(14) = 14, two
// rows give 2 * 94 - 14 = 174. Zero rows would give -14, so the result is held at 0.
double Theme::widgetHeight(int n) const { return std::max(n * (ap(80) + mAp(14)) - mAp(14), 0.0); }

void Theme::setWindowWidth(double width) {
    if (width == _windowWidth)
        return;
    _windowWidth = width;
    _viewMode = viewModeOfWidth(width);
    Q_EMIT viewModeChanged();
}

void Theme::setMotionScale(double scale) {
    scale = std::max(0.0, scale);
    if (scale == _motionScale)
        return;
    _motionScale = scale;
    Q_EMIT motionChanged();
}

void Theme::setReducedMotion(bool reduced) {
    if (reduced == _reducedMotion)
        return;
    _reducedMotion = reduced;
    Q_EMIT motionChanged();
}

double Theme::colorDistance(const QColor &a, const QColor &b) const {
    const color::Hct x = color::Hct::fromArgb(a.rgb());
    const color::Hct y = color::Hct::fromArgb(b.rgb());
    const double rad = std::numbers::pi / 180;
    // Hue is an angle, so hue and chroma become a point in a plane: hues 359 and 1 come out close,
    // and at chroma 0 the hue has no effect.
    const double da = x.chroma * std::cos(x.hue * rad) - y.chroma * std::cos(y.hue * rad);
    const double db = x.chroma * std::sin(x.hue * rad) - y.chroma * std::sin(y.hue * rad);
    return std::sqrt((x.tone - y.tone) * (x.tone - y.tone) + da * da + db * db);
}

double Theme::cubic(double x1, double y1, double x2, double y2, double t, double begin, double end) const {
    return popup_layout::eased(x1, y1, x2, y2, t, begin, end);
}

int Theme::duration(int ms) const { return _reducedMotion ? 0 : static_cast<int>(std::lround(ms * _motionScale)); }

QColor Theme::cached(const QString &name, const std::function<QColor()> &compute) {
    if (auto it = _colorCache.constFind(name); it != _colorCache.cend())
        return *it;
    const QColor c = compute();
    _colorCache.insert(name, c);
    return c;
}

QColor Theme::darken3PrimaryContainer() {
    return cached(QStringLiteral("darken3PrimaryContainer"), [this] { return blendDarken(primaryContainer(), 0.3); });
}

QColor Theme::darken2SecondaryContainer() {
    return cached(QStringLiteral("darken2SecondaryContainer"), [this] { return blendDarken(secondaryContainer(), 0.2); });
}

QString Theme::iconName(int codePoint) const { return iconNameOf(codePoint); }
