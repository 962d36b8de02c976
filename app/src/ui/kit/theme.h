/*
 * Serves the look of the interface to QML and C++ from a small stored state: a colour scheme, a
 * text scale, a window width with its view mode, and two motion settings. Colour and font getters
 * build their value from that state on each read, so a setter has only to store and signal. Four
 * signals split the properties by the state they depend on, and a change makes QML re-read just
 * that group. The state arrives through direct setter calls or through the binding that follow()
 * creates, which calls the same setters.
 */
#pragma once

// The theme of the interface: Material 3 colour roles made from the seed, the type scale scaled by
// the text scale, shape radii, the view mode of the window width and motion durations. One
// instance for the QML engine; pages read it and never write colour literals.

#include "enum/enum.h"
#include "ui/kit/hct.h"

#include <QColor>
#include <QFont>
#include <QObject>
#include <QQmlEngine>

#include <memory>

class Container;
// Declared only, so this header needs no state headers. The unique_ptr below can hold the
// incomplete type because the constructor and destructor of Theme are defined in theme.cpp, where
// the type is complete.
class ThemeBinding;

// A new colour role needs a getter and a property that notifies with colorsChanged; with another
// signal, QML bindings would keep the old colour after a scheme change. CONSTANT properties have
// no signal, so their values must stay fixed for the life of the object.
class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    Q_PROPERTY(bool dark READ dark NOTIFY colorsChanged)
    Q_PROPERTY(QColor primary READ primary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimary READ onPrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryContainer READ primaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryContainer READ onPrimaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor inversePrimary READ inversePrimary NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryFixed READ primaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor primaryFixedDim READ primaryFixedDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryFixed READ onPrimaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor onPrimaryFixedVariant READ onPrimaryFixedVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondary READ secondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondary READ onSecondary NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryContainer READ secondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryContainer READ onSecondaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryFixed READ secondaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor secondaryFixedDim READ secondaryFixedDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryFixed READ onSecondaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSecondaryFixedVariant READ onSecondaryFixedVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiary READ tertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiary READ onTertiary NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryContainer READ tertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryContainer READ onTertiaryContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryFixed READ tertiaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor tertiaryFixedDim READ tertiaryFixedDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryFixed READ onTertiaryFixed NOTIFY colorsChanged)
    Q_PROPERTY(QColor onTertiaryFixedVariant READ onTertiaryFixedVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor error READ error NOTIFY colorsChanged)
    Q_PROPERTY(QColor onError READ onError NOTIFY colorsChanged)
    Q_PROPERTY(QColor errorContainer READ errorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor onErrorContainer READ onErrorContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surface READ surface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurface READ onSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceVariant READ surfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor onSurfaceVariant READ onSurfaceVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceDim READ surfaceDim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceBright READ surfaceBright NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLowest READ surfaceContainerLowest NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerLow READ surfaceContainerLow NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainer READ surfaceContainer NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHigh READ surfaceContainerHigh NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceContainerHighest READ surfaceContainerHighest NOTIFY colorsChanged)
    Q_PROPERTY(QColor inverseSurface READ inverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor onInverseSurface READ onInverseSurface NOTIFY colorsChanged)
    Q_PROPERTY(QColor outline READ outline NOTIFY colorsChanged)
    Q_PROPERTY(QColor outlineVariant READ outlineVariant NOTIFY colorsChanged)
    Q_PROPERTY(QColor shadow READ shadow NOTIFY colorsChanged)
    Q_PROPERTY(QColor scrim READ scrim NOTIFY colorsChanged)
    Q_PROPERTY(QColor surfaceTint READ surfaceTint NOTIFY colorsChanged)
    Q_PROPERTY(QFont displayLarge READ displayLarge NOTIFY typographyChanged)
    Q_PROPERTY(QFont displayMedium READ displayMedium NOTIFY typographyChanged)
    Q_PROPERTY(QFont displaySmall READ displaySmall NOTIFY typographyChanged)
    Q_PROPERTY(QFont headlineLarge READ headlineLarge NOTIFY typographyChanged)
    Q_PROPERTY(QFont headlineMedium READ headlineMedium NOTIFY typographyChanged)
    Q_PROPERTY(QFont headlineSmall READ headlineSmall NOTIFY typographyChanged)
    Q_PROPERTY(QFont titleLarge READ titleLarge NOTIFY typographyChanged)
    Q_PROPERTY(QFont titleMedium READ titleMedium NOTIFY typographyChanged)
    Q_PROPERTY(QFont titleSmall READ titleSmall NOTIFY typographyChanged)
    Q_PROPERTY(QFont bodyLarge READ bodyLarge NOTIFY typographyChanged)
    Q_PROPERTY(QFont bodyMedium READ bodyMedium NOTIFY typographyChanged)
    Q_PROPERTY(QFont bodySmall READ bodySmall NOTIFY typographyChanged)
    Q_PROPERTY(QFont labelLarge READ labelLarge NOTIFY typographyChanged)
    Q_PROPERTY(QFont labelMedium READ labelMedium NOTIFY typographyChanged)
    Q_PROPERTY(QFont labelSmall READ labelSmall NOTIFY typographyChanged)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(QString iconFamily READ iconFamily CONSTANT)
    Q_PROPERTY(QString emojiFamily READ emojiFamily CONSTANT)

    Q_PROPERTY(double textScale READ textScale WRITE setTextScale NOTIFY typographyChanged)
    Q_PROPERTY(double windowWidth READ windowWidth WRITE setWindowWidth NOTIFY viewModeChanged)
    Q_PROPERTY(int viewMode READ viewModeIndex NOTIFY viewModeChanged)
    Q_PROPERTY(bool isMobile READ isMobile NOTIFY viewModeChanged)
    Q_PROPERTY(bool isDesktop READ isDesktop NOTIFY viewModeChanged)
    Q_PROPERTY(double motionScale READ motionScale WRITE setMotionScale NOTIFY motionChanged)
    // The desktop asks for less motion: motion-scaled durations are 0 and enter animations show
    // their child at once.
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY motionChanged)

    // Shape radii of the components.
    Q_PROPERTY(double radiusCard READ radiusCard CONSTANT)
    Q_PROPERTY(double radiusDialog READ radiusDialog CONSTANT)
    Q_PROPERTY(double radiusSheet READ radiusSheet CONSTANT)
    Q_PROPERTY(double radiusSnackBar READ radiusSnackBar CONSTANT)
    Q_PROPERTY(double radiusChip READ radiusChip CONSTANT)
    Q_PROPERTY(double radiusMenu READ radiusMenu CONSTANT)
    Q_PROPERTY(double radiusFab READ radiusFab CONSTANT)
    Q_PROPERTY(double radiusInput READ radiusInput CONSTANT)
    Q_PROPERTY(double inputGapPadding READ inputGapPadding CONSTANT)
    Q_PROPERTY(double headerHeight READ headerHeight CONSTANT)

public:
    // The order is part of the contract: a role's number is its index in kTypeScale, so a role
    // added or moved here needs the same change there. For example, titleSmall is 8 and picks the
    // entry with size 14, line height 20, weight 500 and spacing 0.1.
    enum class TypeRole { displayLarge, displayMedium, displaySmall, headlineLarge, headlineMedium, headlineSmall, titleLarge, titleMedium, titleSmall, bodyLarge, bodyMedium, bodySmall, labelLarge, labelMedium, labelSmall };
    // Registers the roles with the meta-object system, so QML can name them when it calls
    // lineHeight().
    Q_ENUM(TypeRole)

    // Not default-constructible, so QML takes the one instance through create().
    explicit Theme(QObject *parent);
    // The QML engine's instance: the process-wide one.
    static Theme *create(QQmlEngine *engine, QJSEngine *);
    // Built on the first call and never deleted, so the reference stays valid until the process
    // ends, also during the destruction of other static objects.
    static Theme &instance();
    // Defined in theme.cpp even though it is defaulted: a destructor generated here would have to
    // delete a ThemeBinding whose type is not yet complete.
    ~Theme() override;

    // Follows the look of a state container live (scheme, pure black, text scale); null stops.
    // The QML engine's instance follows the container installed on that engine.
    void follow(Container *container);

    // The scheme shown; pure black applies to dark schemes only.
    void setScheme(const color::ColorScheme &scheme, bool pureBlack = false);
    // Builds and shows the scheme of a seed.
    Q_INVOKABLE void setSeed(const QColor &seed, bool dark, int variant = 0, bool pureBlack = false);
    // A reference to the stored scheme, with pure black already applied. The next setScheme()
    // writes into the same object, so copy it to keep the old colours for comparison.
    const color::ColorScheme &scheme() const { return _scheme; }
    bool dark() const { return _scheme.dark; }

    // The scheme stores each role as a packed ARGB number. fromRgba() keeps its alpha, whereas the
    // QColor constructor taking a QRgb ignores alpha and makes the colour opaque; the role getters
    // below all follow this pattern.
    QColor primary() const { return QColor::fromRgba(_scheme.primary); }
    // In Material 3 an "on" role is the colour of text and icons drawn over its partner, so the
    // two are picked as a pair: onPrimary over primary, onErrorContainer over errorContainer.
    QColor onPrimary() const { return QColor::fromRgba(_scheme.onPrimary); }
    QColor primaryContainer() const { return QColor::fromRgba(_scheme.primaryContainer); }
    QColor onPrimaryContainer() const { return QColor::fromRgba(_scheme.onPrimaryContainer); }
    QColor inversePrimary() const { return QColor::fromRgba(_scheme.inversePrimary); }
    QColor primaryFixed() const { return QColor::fromRgba(_scheme.primaryFixed); }
    QColor primaryFixedDim() const { return QColor::fromRgba(_scheme.primaryFixedDim); }
    QColor onPrimaryFixed() const { return QColor::fromRgba(_scheme.onPrimaryFixed); }
    QColor onPrimaryFixedVariant() const { return QColor::fromRgba(_scheme.onPrimaryFixedVariant); }
    QColor secondary() const { return QColor::fromRgba(_scheme.secondary); }
    QColor onSecondary() const { return QColor::fromRgba(_scheme.onSecondary); }
    QColor secondaryContainer() const { return QColor::fromRgba(_scheme.secondaryContainer); }
    QColor onSecondaryContainer() const { return QColor::fromRgba(_scheme.onSecondaryContainer); }
    QColor secondaryFixed() const { return QColor::fromRgba(_scheme.secondaryFixed); }
    QColor secondaryFixedDim() const { return QColor::fromRgba(_scheme.secondaryFixedDim); }
    QColor onSecondaryFixed() const { return QColor::fromRgba(_scheme.onSecondaryFixed); }
    QColor onSecondaryFixedVariant() const { return QColor::fromRgba(_scheme.onSecondaryFixedVariant); }
    QColor tertiary() const { return QColor::fromRgba(_scheme.tertiary); }
    QColor onTertiary() const { return QColor::fromRgba(_scheme.onTertiary); }
    QColor tertiaryContainer() const { return QColor::fromRgba(_scheme.tertiaryContainer); }
    QColor onTertiaryContainer() const { return QColor::fromRgba(_scheme.onTertiaryContainer); }
    QColor tertiaryFixed() const { return QColor::fromRgba(_scheme.tertiaryFixed); }
    QColor tertiaryFixedDim() const { return QColor::fromRgba(_scheme.tertiaryFixedDim); }
    QColor onTertiaryFixed() const { return QColor::fromRgba(_scheme.onTertiaryFixed); }
    QColor onTertiaryFixedVariant() const { return QColor::fromRgba(_scheme.onTertiaryFixedVariant); }
    QColor error() const { return QColor::fromRgba(_scheme.error); }
    QColor onError() const { return QColor::fromRgba(_scheme.onError); }
    QColor errorContainer() const { return QColor::fromRgba(_scheme.errorContainer); }
    QColor onErrorContainer() const { return QColor::fromRgba(_scheme.onErrorContainer); }
    QColor surface() const { return QColor::fromRgba(_scheme.surface); }
    QColor onSurface() const { return QColor::fromRgba(_scheme.onSurface); }
    QColor surfaceVariant() const { return QColor::fromRgba(_scheme.surfaceVariant); }
    QColor onSurfaceVariant() const { return QColor::fromRgba(_scheme.onSurfaceVariant); }
    QColor surfaceDim() const { return QColor::fromRgba(_scheme.surfaceDim); }
    QColor surfaceBright() const { return QColor::fromRgba(_scheme.surfaceBright); }
    QColor surfaceContainerLowest() const { return QColor::fromRgba(_scheme.surfaceContainerLowest); }
    QColor surfaceContainerLow() const { return QColor::fromRgba(_scheme.surfaceContainerLow); }
    QColor surfaceContainer() const { return QColor::fromRgba(_scheme.surfaceContainer); }
    QColor surfaceContainerHigh() const { return QColor::fromRgba(_scheme.surfaceContainerHigh); }
    QColor surfaceContainerHighest() const { return QColor::fromRgba(_scheme.surfaceContainerHighest); }
    QColor inverseSurface() const { return QColor::fromRgba(_scheme.inverseSurface); }
    QColor onInverseSurface() const { return QColor::fromRgba(_scheme.onInverseSurface); }
    QColor outline() const { return QColor::fromRgba(_scheme.outline); }
    QColor outlineVariant() const { return QColor::fromRgba(_scheme.outlineVariant); }
    QColor shadow() const { return QColor::fromRgba(_scheme.shadow); }
    QColor scrim() const { return QColor::fromRgba(_scheme.scrim); }
    QColor surfaceTint() const { return QColor::fromRgba(_scheme.surfaceTint); }

    // Builds a new font on each call and sets no family, so text uses the application's default
    // one. Size follows the text scale but letter spacing does not: bodyLarge keeps 0.5 pixels at
    // every scale.
    QFont font(TypeRole role) const;
    // Line height in pixels of a type role.
    Q_INVOKABLE double lineHeight(TypeRole role) const;
    // QML reads fonts through these properties, as font() itself is not invokable. A property also
    // lets a binding hear typographyChanged, which a method call would not.
    QFont displayLarge() const { return font(TypeRole::displayLarge); }
    QFont displayMedium() const { return font(TypeRole::displayMedium); }
    QFont displaySmall() const { return font(TypeRole::displaySmall); }
    QFont headlineLarge() const { return font(TypeRole::headlineLarge); }
    QFont headlineMedium() const { return font(TypeRole::headlineMedium); }
    QFont headlineSmall() const { return font(TypeRole::headlineSmall); }
    QFont titleLarge() const { return font(TypeRole::titleLarge); }
    QFont titleMedium() const { return font(TypeRole::titleMedium); }
    QFont titleSmall() const { return font(TypeRole::titleSmall); }
    QFont bodyLarge() const { return font(TypeRole::bodyLarge); }
    QFont bodyMedium() const { return font(TypeRole::bodyMedium); }
    QFont bodySmall() const { return font(TypeRole::bodySmall); }
    QFont labelLarge() const { return font(TypeRole::labelLarge); }
    QFont labelMedium() const { return font(TypeRole::labelMedium); }
    QFont labelSmall() const { return font(TypeRole::labelSmall); }
    // Family names must match the names inside the font files exactly in meaning, as Qt silently
    // substitutes another font when no family matches. create() loads the bundled fonts before it
    // returns the theme to QML.
    QString monoFamily() const;
    QString iconFamily() const;
    QString emojiFamily() const;
    // The icon font's glyph name of a code point the pages give.
    Q_INVOKABLE QString iconName(int codePoint) const;

    double textScale() const { return _textScale; }
    // Clamping comes before the comparison, so asking for 2.0 while the scale is already 1.4 emits
    // nothing.
    void setTextScale(double scale); // clamped to 0.8..1.4
    // The result depends on the text scale, but a QML binding records no dependency from a method
    // call. It must also read a property such as textScale to be evaluated again when the scale
    // changes.
    Q_INVOKABLE double ap(double n) const;
    Q_INVOKABLE double mAp(double n) const;
    // The height of n dashboard rows of 80 with a spacing of 14.
    Q_INVOKABLE double widgetHeight(int n) const;

    double windowWidth() const { return _windowWidth; }
    // Emits viewModeChanged for every new width, even when the mode stays the same, because
    // windowWidth shares that signal.
    void setWindowWidth(double width);
    ViewMode viewMode() const { return _viewMode; }
    // QML gets the mode as a plain number, so reordering the enumerators of ViewMode changes what
    // QML comparisons with that number mean.
    int viewModeIndex() const { return static_cast<int>(_viewMode); }
    bool isMobile() const { return _viewMode == ViewMode::mobile; }
    bool isDesktop() const { return _viewMode == ViewMode::desktop; }

    double motionScale() const { return _motionScale; }
    // Negative scales become 0, which makes every duration 0.
    void setMotionScale(double scale);
    bool reducedMotion() const { return _reducedMotion; }
    // Kept apart from the motion scale, so switching reduced motion off brings back the scale set
    // before, including one set in the meantime.
    void setReducedMotion(bool reduced);
    // The cubic Bezier easing curve (x1, y1, x2, y2) at t, over the part [begin, end] of the run
    // (t before begin gives 0, after end 1): the curves of the kit's staged transitions.
    Q_INVOKABLE double cubic(double x1, double y1, double x2, double y2, double t, double begin = 0,
                             double end = 1) const;
    // A duration in milliseconds times the motion scale; 0 under reduced motion.
    Q_INVOKABLE int duration(int ms) const;

    // Colour helpers for components.
    Q_INVOKABLE QColor withOpacity(const QColor &color, double alpha) const { return color::withOpacity(color, alpha); }
    Q_INVOKABLE QColor darken(const QColor &color) const { return color::darken(color); }
    // Passes the current brightness along, so the same colour and factor can give different
    // results in light and dark schemes.
    Q_INVOKABLE QColor blendDarken(const QColor &color, double factor) const { return color::blendDarken(color, factor, dark()); }
    // How far apart two colours look: the distance of their tone, chroma and hue (HCT) as points
    // of a uniform colour space, in the units of tone (0..100). Under about 6 two surfaces are
    // hard to tell apart.
    Q_INVOKABLE double colorDistance(const QColor &a, const QColor &b) const;
    // A fixed colour turned toward the scheme's primary hue.
    Q_INVOKABLE QColor harmonized(const QColor &design) const {
        // Computed on each call and not cached, as the result depends on the colour passed in as
        // well as on the scheme.
        return QColor::fromRgba(color::harmonize(design.rgba(), _scheme.primary));
    }
    // Derived colours, cached until the scheme changes.
    Q_INVOKABLE QColor darken3PrimaryContainer();
    // Not const, because the first call after a scheme change writes to the cache. QML has to read
    // a colour property in the same binding to notice that change.
    Q_INVOKABLE QColor darken2SecondaryContainer();

    // Static, so C++ can read these sizes without an instance. They are fixed numbers that ignore
    // the text scale: a card keeps its radius of 16 when text grows to 1.4.
    static double radiusCard() { return 16; }
    static double radiusDialog() { return 28; }
    static double radiusSheet() { return 28; }
    static double radiusSnackBar() { return 4; }
    static double radiusChip() { return 8; }
    static double radiusMenu() { return 16; }
    static double radiusFab() { return 16; }
    static double radiusInput() { return 16; }
    static double inputGapPadding() { return 4; }
    static double headerHeight() { return 28; }

Q_SIGNALS:
    // Sent once for a whole scheme, after all roles are replaced, so no handler sees a mix of old
    // and new colours.
    void colorsChanged();
    // Covers the fonts and textScale together; line heights change at the same moment but have no
    // property of their own.
    void typographyChanged();
    void viewModeChanged();
    // Shared by motionScale and reducedMotion, since either one changes what duration() returns.
    void motionChanged();

private:
    // Returns the colour stored under the name, or computes and stores it. The name must be unique
    // to one formula, and the formula may depend only on the scheme: nothing but setScheme()
    // empties the cache, so a colour that used the text scale, for instance, would go stale.
    QColor cached(const QString &name, const std::function<QColor()> &compute);

    // Holds the scheme after the pure black step; the one passed in is not kept. Turning pure
    // black off therefore takes another setScheme() or setSeed() call with the full input.
    color::ColorScheme _scheme;
    // Null while no container is followed. The binding refers back to this theme from its
    // callbacks, so it must not outlive it; owning it here ensures that.
    std::unique_ptr<ThemeBinding> _binding;
    QHash<QString, QColor> _colorCache;
    // Stays within 0.8 to 1.4. As it is never 0, the relative comparison with qFuzzyCompare()
    // works for it.
    double _textScale = 1.0;
    // Setting a width of exactly 1000 on a new theme returns early without working out a mode, so
    // this value and the starting mode below have to agree.
    double _windowWidth = 1000;
    ViewMode _viewMode = ViewMode::desktop;
    double _motionScale = 1.0;
    // While true, duration() returns 0 whatever the motion scale is.
    bool _reducedMotion = false;
};
