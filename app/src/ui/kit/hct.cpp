/*
 * Converts sRGB colours to hue, chroma and tone and back, and derives a full colour scheme from
 * one seed. Reading a colour goes through linear sRGB and XYZ, then to CAM16 for hue and chroma
 * and to L* for tone. Solving runs the other way with nested searches, because tone and CAM16
 * lightness are different scales. palettesOf turns the seed into hue and chroma pairs, and
 * schemeFromSeed picks tones from them, which each palette solves and caches. Both directions
 * share one set of viewing conditions and must keep doing so to stay inverse.
 */
#include "ui/kit/hct.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace color {
namespace {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// The CIE limits between the linear and the cube root part of L*. At kEpsilon both branches of
// labF give 6/29, since kKappa * kEpsilon is 8 and (8 + 16) / 116 = 6/29, so the curve has no
// jump.
constexpr double kEpsilon = 216.0 / 24389.0;
constexpr double kKappa = 24389.0 / 27.0;
constexpr Vec3 kWhitePoint{95.047, 100.0, 108.883};

// Each row sums to the white point divided by 100, so linear 100, 100, 100 maps to kWhitePoint.
// The next matrix undoes this one; change them only together.
constexpr Mat3 kSrgbToXyz{{{0.41233895, 0.35762064, 0.18051042},
                           {0.2126, 0.7152, 0.0722},
                           {0.01932141, 0.11916382, 0.95034478}}};
constexpr Mat3 kXyzToSrgb{{{3.2413774792388685, -1.5376652402851851, -0.49885366846268053},
                           {-0.9691452513005321, 1.8758853451067872, 0.04156585616912061},
                           {0.05562093689691305, -0.20395524564742123, 1.0571799111220335}}};
constexpr Mat3 kXyzToCam16Rgb{{{0.401288, 0.650173, -0.051461},
                               {-0.250268, 1.204414, 0.045854},
                               {-0.002079, 0.048952, 0.953127}}};
constexpr Mat3 kCam16RgbToXyz{{{1.8620678, -1.0112547, 0.14918678},
                               {0.38752654, 0.62144744, -0.00897398},
                               {-0.01584150, -0.03412294, 1.0499644}}};

Vec3 mul(const Mat3 &m, const Vec3 &v) {
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2], m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// fmod keeps the sign of its input, so negative angles need a full turn added: -50 becomes 310,
// and 420 becomes 60.
double sanitizeDegrees(double d) {
    d = std::fmod(d, 360.0);
    return d < 0 ? d + 360.0 : d;
}
double radians(double d) { return d * std::numbers::pi / 180.0; }
double lerp(double a, double b, double t) { return a + (b - a) * t; }
double signum(double v) { return v < 0 ? -1.0 : (v > 0 ? 1.0 : 0.0); }

double labF(double t) { return t > kEpsilon ? std::cbrt(t) : (kKappa * t + 16.0) / 116.0; }
// Tests the cube against the same limit as labF, so a value goes back through the branch it came
// from.
double labInvF(double ft) {
    const double ft3 = ft * ft * ft;
    return ft3 > kEpsilon ? ft3 : (116.0 * ft - 16.0) / kKappa;
}

// sRGB channel 0..255 <-> linear 0..100.
double linearized(int channel) {
    const double n = channel / 255.0;
    return n <= 0.040449936 ? n / 12.92 * 100.0 : std::pow((n + 0.055) / 1.055, 2.4) * 100.0;
}
int delinearized(double linear) {
    const double n = linear / 100.0;
    // Negative input from colours just outside the gamut takes the linear branch, so pow never
    // gets a negative base. The clamp below then brings the result to 0.
    const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(d * 255.0)), 0, 255);
}

Vec3 xyzFromArgb(QRgb argb) {
    return mul(kSrgbToXyz, {linearized(qRed(argb)), linearized(qGreen(argb)), linearized(qBlue(argb))});
}

// The standard viewing conditions: D65 white, adapting luminance of L* 50 grey at 200/π lux,
// background L* 50, average surround, illuminant not discounted.
struct Viewing {
    // Factors that depend only on the viewing conditions. aw is the achromatic response of white,
    // against which lightness is measured, and rgbD holds the adaptation gain per cone channel.
    double n, aw, nbb, ncb, c, nc, fl, flRoot, z;
    Vec3 rgbD;

    static const Viewing &standard() {
        // A function-local static, so the factors are computed on first use and then shared by
        // each conversion.
        static const Viewing v = [] {
            Viewing out{};
            // L* 50 has luminance 18.42, so this comes to about 63.66 * 0.1842 = 11.7.
            const double adaptingLuminance = 200.0 / std::numbers::pi * yFromLstar(50.0) / 100.0;
            const double surround = 2.0;
            const Vec3 rgbW = mul(kXyzToCam16Rgb, kWhitePoint);
            // With surround 2 this gives f = 1, so c ends at 0.69 and nc at 1.
            const double f = 0.8 + surround / 10.0;
            out.c = f >= 0.9 ? lerp(0.59, 0.69, (f - 0.9) * 10.0) : lerp(0.525, 0.59, (f - 0.8) * 10.0);
            // The degree of adaptation, about 0.85 here. rgbD below blends full adaptation to the
            // white (d = 1) with none (d = 0).
            double d = f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0));
            d = std::clamp(d, 0.0, 1.0);
            out.nc = f;
            for (int i = 0; i < 3; ++i)
                out.rgbD[i] = d * (100.0 / rgbW[i]) + 1.0 - d;
            const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
            const double k4 = k * k * k * k;
            const double k4F = 1.0 - k4;
            out.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
            out.n = yFromLstar(50.0) / kWhitePoint[1];
            out.z = 1.48 + std::sqrt(out.n);
            out.nbb = 0.725 / std::pow(out.n, 0.2);
            out.ncb = out.nbb;
            Vec3 rgbA;
            // White takes the same compression and weights as any colour in camFromXyz, which is
            // what makes its lightness come out as 100. Keep the two in step.
            for (int i = 0; i < 3; ++i) {
                const double af = std::pow(out.fl * out.rgbD[i] * rgbW[i] / 100.0, 0.42);
                rgbA[i] = 400.0 * af / (af + 27.13);
            }
            out.aw = (2.0 * rgbA[0] + rgbA[1] + 0.05 * rgbA[2]) * out.nbb;
            out.flRoot = std::pow(out.fl, 0.25);
            return out;
        }();
        return v;
    }
};

struct Cam {
    double hue, chroma, j;
};

Cam camFromXyz(const Vec3 &xyz) {
    const Viewing &vc = Viewing::standard();
    const Vec3 rgbC = mul(kXyzToCam16Rgb, xyz);
    Vec3 rgbA;
    for (int i = 0; i < 3; ++i) {
        const double dd = vc.rgbD[i] * rgbC[i];
        // A fractional power needs a non-negative base, so the magnitude is compressed and the
        // sign put back afterwards.
        const double af = std::pow(vc.fl * std::abs(dd) / 100.0, 0.42);
        rgbA[i] = signum(dd) * 400.0 * af / (af + 27.13);
    }
    // a and b are the two opponent axes, roughly red against green and yellow against blue. Their
    // angle is the hue and their length feeds the chroma.
    const double a = (11.0 * rgbA[0] - 12.0 * rgbA[1] + rgbA[2]) / 11.0;
    const double b = (rgbA[0] + rgbA[1] - 2.0 * rgbA[2]) / 9.0;
    const double u = (20.0 * rgbA[0] + 20.0 * rgbA[1] + 21.0 * rgbA[2]) / 20.0;
    const double p2 = (40.0 * rgbA[0] + 20.0 * rgbA[1] + rgbA[2]) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / std::numbers::pi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(ac / vc.aw, vc.c * vc.z);
    const double huePrime = hue < 20.14 ? hue + 360.0 : hue;
    const double eHue = 0.25 * (std::cos(radians(huePrime) + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    // The added 0.305 keeps the divisor above zero for black, whose t, chroma and lightness are
    // then all 0.
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    return {hue, alpha * std::sqrt(j / 100.0), j};
}

// The XYZ of a CAM16 lightness, chroma and hue; outside sRGB when the chroma is too high.
Vec3 xyzFromJch(double j, double chroma, double hue) {
    const Viewing &vc = Viewing::standard();
    // Zero lightness would divide by zero here. With alpha 0, t and gamma are 0 too and the result
    // is a grey.
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double hRad = radians(hue);
    const double eHue = 0.25 * (std::cos(hRad + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hRad), hCos = std::cos(hRad);
    // gamma is the length of (a, b) that camFromXyz would turn into this t, found by solving its
    // equations along the hue's direction.
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos, b = gamma * hSin;
    const Vec3 rgbA{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0, (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                    (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 rgbF;
    for (int i = 0; i < 3; ++i) {
        // Undoes the compression. A response above 400 has no inverse and would give a negative
        // base, which the max turns into 0 so that pow does not return NaN.
        const double base = std::max(0.0, 27.13 * std::abs(rgbA[i]) / (400.0 - std::abs(rgbA[i])));
        rgbF[i] = signum(rgbA[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return mul(kCam16RgbToXyz, rgbF);
}

// Linear sRGB (0..100) of a CAM16 colour, and whether it lies inside the gamut.
Vec3 linearFromJch(double j, double chroma, double hue) { return mul(kXyzToSrgb, xyzFromJch(j, chroma, hue)); }
bool inGamut(const Vec3 &linear) {
    // Absorbs rounding in the matrices and searches: 100.005 passes and is clamped to 255 later,
    // while -0.02 counts as outside.
    constexpr double slack = 0.01;
    return std::ranges::all_of(linear, [](double c) { return c >= -slack && c <= 100.0 + slack; });
}

// The CAM16 lightness whose colour of this chroma and hue has luminance y (luminance grows with J).
double jForY(double chroma, double hue, double y) {
    double low = 0.0, high = 100.0;
    // Forty halvings of the range 0 to 100 leave an error below 1e-10. If y cannot be reached, the
    // search ends close to one of the bounds.
    for (int i = 0; i < 40; ++i) {
        const double mid = (low + high) / 2.0;
        if (xyzFromJch(mid, chroma, hue)[1] < y)
            low = mid;
        else
            high = mid;
    }
    return (low + high) / 2.0;
}

QRgb argbFromLinear(const Vec3 &linear) {
    return qRgb(delinearized(linear[0]), delinearized(linear[1]), delinearized(linear[2]));
}

} // namespace

double lstarFromY(double y) { return 116.0 * labF(y / 100.0) - 16.0; }
double yFromLstar(double lstar) { return 100.0 * labInvF((lstar + 16.0) / 116.0); }
double lstarFromArgb(QRgb argb) { return lstarFromY(xyzFromArgb(argb)[1]); }
// The grey of a given L*: 50 has luminance 18.42 and gives channel value 119.
QRgb argbFromLstar(double lstar) {
    const int c = delinearized(yFromLstar(lstar));
    return qRgb(c, c, c);
}

Hct Hct::fromArgb(QRgb argb) {
    const Vec3 xyz = xyzFromArgb(argb);
    const Cam cam = camFromXyz(xyz);
    // Tone is L*, not the CAM16 lightness, so it depends on luminance alone. That is what lets
    // contrast be worked out from two tones without knowing hue or chroma.
    return {cam.hue, cam.chroma, lstarFromY(xyz[1])};
}

QRgb Hct::solve(double hue, double chroma, double tone) {
    hue = sanitizeDegrees(hue);
    // Near-zero chroma and the two ends of the tone scale are answered with a grey, without a
    // search.
    if (chroma < 0.0001 || tone <= 0.0001 || tone >= 99.9999)
        return argbFromLstar(std::clamp(tone, 0.0, 100.0));
    const double y = yFromLstar(tone);
    // The largest chroma up to the asked one that stays inside sRGB at this tone.
    auto at = [&](double c) { return linearFromJch(jForY(c, hue, y), c, hue); };
    Vec3 best = at(chroma);
    if (inGamut(best))
        return argbFromLinear(best);
    // Bisects the chroma when the asked one does not fit. best holds the colour at low, starting
    // from the grey, while high stays out of gamut. Each try solves the lightness again for the
    // same y, so chroma gives way but tone does not. After 24 halvings a range of 200 is down to
    // about 0.00001.
    double low = 0.0, high = chroma;
    best = at(0.0);
    for (int i = 0; i < 24; ++i) {
        const double mid = (low + high) / 2.0;
        const Vec3 candidate = at(mid);
        if (inGamut(candidate)) {
            low = mid;
            best = candidate;
        } else {
            high = mid;
        }
    }
    return argbFromLinear(best);
}

TonalPalette TonalPalette::fromArgb(QRgb argb) {
    const Hct hct = Hct::fromArgb(argb);
    // The seed's tone is dropped; a palette is one hue and chroma across all tones.
    return {hct.hue, hct.chroma};
}

QRgb TonalPalette::tone(double tone) const {
    // The key is the tone in hundredths, so 40 is stored under 4000 and 40.001 shares that entry.
    // Fractional tones do occur, as schemeFromSeed may pass the seed's own.
    const int key = static_cast<int>(std::lround(tone * 100));
    if (auto it = _cache.constFind(key); it != _cache.cend())
        return *it;
    const QRgb c = Hct::solve(_hue, _chroma, tone);
    _cache.insert(key, c);
    return c;
}

double contrastRatioOfTones(double a, double b) {
    const double ya = yFromLstar(std::clamp(a, 0.0, 100.0));
    const double yb = yFromLstar(std::clamp(b, 0.0, 100.0));
    // The WCAG contrast ratio on a luminance scale of 0 to 100, where its offset 0.05 becomes 5.
    // White on black gives 105 / 5 = 21.
    return (std::max(ya, yb) + 5.0) / (std::min(ya, yb) + 5.0);
}

namespace {
double lighterTone(double tone, double ratio) {
    const double darkY = yFromLstar(tone);
    // Solves the contrast formula for the lighter side, then adds a margin of 0.4 tone. From tone
    // 0 at ratio 4.5 the luminance is 17.5, L* 48.9, so the result is 49.3. When the ratio is out
    // of reach the answer is 100, which the caller has to check.
    const double lightY = ratio * (darkY + 5.0) - 5.0;
    return lightY > 100.0 ? 100.0 : std::min(100.0, lstarFromY(lightY) + 0.4);
}
double darkerTone(double tone, double ratio) {
    const double lightY = yFromLstar(tone);
    // The mirror case: from tone 100 at ratio 4.5 the luminance is 18.3, L* 49.9, less 0.4 gives
    // 49.5. An unreachable ratio gives 0.
    const double darkY = (lightY + 5.0) / ratio - 5.0;
    return darkY < 0.0 ? 0.0 : std::max(0.0, lstarFromY(darkY) - 0.4);
}
} // namespace

double foregroundTone(double background, double ratio) {
    const double lighter = lighterTone(background, ratio);
    const double darker = darkerTone(background, ratio);
    const double lighterRatio = contrastRatioOfTones(lighter, background);
    const double darkerRatio = contrastRatioOfTones(darker, background);
    // Backgrounds below 60 prefer a lighter foreground, others a darker one, and the other side is
    // taken only when it has more contrast and the preferred one misses the ratio. For background
    // 50 and ratio 4.5 white reaches only 4.48, so the dark tone near 1.4 wins.
    if (std::lround(background) < 60) {
        const bool negligible = std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
        return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligible ? lighter : darker;
    }
    return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

QList<std::pair<const char *, QRgb>> ColorScheme::roles() const {
    // The macro expands the role list into pairs of a role's name and its colour, so a role added
    // to the list appears here by itself.
    return {
#define OSTREL_ROLE_PAIR(name) {#name, name},
        OSTREL_COLOR_ROLES(OSTREL_ROLE_PAIR)
#undef OSTREL_ROLE_PAIR
    };
}

namespace {
// The hue turned by the rotation of the range the source hue falls in.
double rotatedHue(double sourceHue, const std::array<double, 9> &hues, const std::array<double, 9> &rotations) {
    // Each range includes its lower bound and excludes its upper one. In the vibrant scheme hue 50
    // lies in 41 to 61, so the secondary hue turns by 15 to 65 and the tertiary by 30 to 80.
    for (std::size_t i = 0; i + 1 < hues.size(); ++i)
        if (sourceHue >= hues[i] && sourceHue < hues[i + 1])
            return sanitizeDegrees(sourceHue + rotations[i]);
    return sourceHue;
}
} // namespace

SchemePalettes palettesOf(QRgb seed, DynamicSchemeVariant variant) {
    const Hct s = Hct::fromArgb(seed);
    const double h = s.hue, c = s.chroma;
    SchemePalettes p;
    // The error palette ignores the seed, so errors keep the same red in each variant.
    p.error = TonalPalette(25.0, 84.0);
    switch (variant) {
    case DynamicSchemeVariant::tonalSpot:
        // Each pair is a hue and a chroma. The chroma is an upper limit, as solve lowers it where
        // a tone cannot show that much.
        p.primary = {h, 36};
        p.secondary = {h, 16};
        p.tertiary = {sanitizeDegrees(h + 60), 24};
        p.neutral = {h, 6};
        p.neutralVariant = {h, 8};
        break;
    case DynamicSchemeVariant::neutral:
        p.primary = {h, 12};
        p.secondary = {h, 8};
        p.tertiary = {h, 16};
        p.neutral = {h, 2};
        p.neutralVariant = {h, 2};
        break;
    case DynamicSchemeVariant::monochrome:
        p.primary = p.secondary = p.tertiary = p.neutral = p.neutralVariant = {h, 0};
        break;
    case DynamicSchemeVariant::vibrant: {
        constexpr std::array<double, 9> hues{0, 41, 61, 101, 131, 181, 251, 301, 360};
        // In effect the most vivid colour each tone allows, since solve reduces 200 to what fits
        // in sRGB.
        p.primary = {h, 200};
        p.secondary = {rotatedHue(h, hues, {18, 15, 10, 12, 15, 18, 15, 12, 12}), 24};
        p.tertiary = {rotatedHue(h, hues, {35, 30, 20, 25, 30, 35, 30, 25, 25}), 32};
        p.neutral = {h, 10};
        p.neutralVariant = {h, 12};
        break;
    }
    case DynamicSchemeVariant::expressive: {
        constexpr std::array<double, 9> hues{0, 21, 51, 121, 151, 191, 271, 321, 360};
        p.primary = {sanitizeDegrees(h + 240), 40};
        p.secondary = {rotatedHue(h, hues, {45, 95, 45, 20, 45, 90, 45, 45, 45}), 24};
        p.tertiary = {rotatedHue(h, hues, {120, 120, 20, 45, 20, 15, 20, 120, 120}), 32};
        p.neutral = {sanitizeDegrees(h + 15), 8};
        p.neutralVariant = {sanitizeDegrees(h + 15), 12};
        break;
    }
    case DynamicSchemeVariant::fidelity:
    case DynamicSchemeVariant::content:
        // The seed's own chroma; the tertiary colour is the analogous hue 60° away.
        p.primary = {h, c};
        // Takes off 32, but never more than half: chroma 48 gives 24 and chroma 80 gives 48, the
        // two rules meeting at 64.
        p.secondary = {h, std::max(c - 32.0, c * 0.5)};
        p.tertiary = {sanitizeDegrees(h + 60), std::max(c - 32.0, c * 0.5)};
        p.neutral = {h, c / 8.0};
        p.neutralVariant = {h, c / 8.0 + 4.0};
        break;
    case DynamicSchemeVariant::rainbow:
        p.primary = {h, 48};
        p.secondary = {h, 16};
        p.tertiary = {sanitizeDegrees(h + 60), 24};
        p.neutral = {h, 0};
        p.neutralVariant = {h, 0};
        break;
    case DynamicSchemeVariant::fruitSalad:
        // A seed hue below 50 would go negative, so it wraps: 30 becomes 340.
        p.primary = {sanitizeDegrees(h - 50), 48};
        p.secondary = {sanitizeDegrees(h - 50), 36};
        p.tertiary = {h, 36};
        p.neutral = {h, 10};
        p.neutralVariant = {h, 16};
        break;
    }
    return p;
}

ColorScheme schemeFromSeed(QRgb seed, bool dark, DynamicSchemeVariant variant) {
    const SchemePalettes p = palettesOf(seed, variant);
    const bool mono = variant == DynamicSchemeVariant::monochrome;
    const bool fromSource = variant == DynamicSchemeVariant::content || variant == DynamicSchemeVariant::fidelity;
    auto pick = [dark](double light, double darkTone) { return dark ? darkTone : light; };
    ColorScheme s;
    s.dark = dark;

    s.primary = p.primary.tone(mono ? pick(0, 100) : pick(40, 80));
    s.onPrimary = p.primary.tone(mono ? pick(90, 10) : pick(100, 20));
    double primaryContainer = mono ? pick(25, 85) : pick(90, 30);
    // These variants keep the seed's own tone for the container, in light and dark alike. The text
    // on it therefore cannot use a fixed tone and is computed for a contrast of 4.5.
    if (fromSource)
        primaryContainer = Hct::fromArgb(seed).tone;
    s.primaryContainer = p.primary.tone(primaryContainer);
    s.onPrimaryContainer = p.primary.tone(mono ? pick(100, 0)
                                               : fromSource ? foregroundTone(primaryContainer, 4.5)
                                                            : pick(10, 90));
    // The primary tones swapped between light and dark, so it stands out on the inverse surface.
    s.inversePrimary = p.primary.tone(pick(80, 40));
    // The fixed roles do not consult dark, so they look the same in both modes.
    s.primaryFixed = p.primary.tone(mono ? 40 : 90);
    s.primaryFixedDim = p.primary.tone(mono ? 30 : 80);
    s.onPrimaryFixed = p.primary.tone(mono ? 100 : 10);
    s.onPrimaryFixedVariant = p.primary.tone(mono ? 90 : 30);

    s.secondary = p.secondary.tone(pick(40, 80));
    s.onSecondary = p.secondary.tone(pick(100, 20));
    s.secondaryContainer = p.secondary.tone(mono ? pick(85, 30) : pick(90, 30));
    s.onSecondaryContainer = p.secondary.tone(mono ? pick(10, 90) : pick(10, 90));
    s.secondaryFixed = p.secondary.tone(mono ? 80 : 90);
    s.secondaryFixedDim = p.secondary.tone(mono ? 70 : 80);
    s.onSecondaryFixed = p.secondary.tone(10);
    s.onSecondaryFixedVariant = p.secondary.tone(mono ? 25 : 30);

    s.tertiary = p.tertiary.tone(mono ? pick(25, 90) : pick(40, 80));
    s.onTertiary = p.tertiary.tone(mono ? pick(90, 10) : pick(100, 20));
    s.tertiaryContainer = p.tertiary.tone(mono ? pick(49, 60) : pick(90, 30));
    s.onTertiaryContainer = p.tertiary.tone(mono ? pick(100, 0) : pick(10, 90));
    s.tertiaryFixed = p.tertiary.tone(mono ? 40 : 90);
    s.tertiaryFixedDim = p.tertiary.tone(mono ? 30 : 80);
    s.onTertiaryFixed = p.tertiary.tone(mono ? 100 : 10);
    s.onTertiaryFixedVariant = p.tertiary.tone(mono ? 90 : 30);

    s.error = p.error.tone(pick(40, 80));
    s.onError = p.error.tone(pick(100, 20));
    s.errorContainer = p.error.tone(pick(90, 30));
    s.onErrorContainer = p.error.tone(pick(10, 90));

    // Higher containers move away from the lowest one: in light mode the tones fall from 100 to
    // 90, in dark mode they rise from 4 to 22.
    s.surface = p.neutral.tone(pick(98, 6));
    s.onSurface = p.neutral.tone(pick(10, 90));
    s.surfaceVariant = p.neutralVariant.tone(pick(90, 30));
    s.onSurfaceVariant = p.neutralVariant.tone(pick(30, 80));
    s.surfaceDim = p.neutral.tone(pick(87, 6));
    s.surfaceBright = p.neutral.tone(pick(98, 24));
    s.surfaceContainerLowest = p.neutral.tone(pick(100, 4));
    s.surfaceContainerLow = p.neutral.tone(pick(96, 10));
    s.surfaceContainer = p.neutral.tone(pick(94, 12));
    s.surfaceContainerHigh = p.neutral.tone(pick(92, 17));
    s.surfaceContainerHighest = p.neutral.tone(pick(90, 22));
    s.inverseSurface = p.neutral.tone(pick(20, 90));
    s.onInverseSurface = p.neutral.tone(pick(95, 20));
    s.outline = p.neutralVariant.tone(pick(50, 60));
    s.outlineVariant = p.neutralVariant.tone(pick(80, 30));
    s.shadow = p.neutral.tone(0);
    s.scrim = p.neutral.tone(0);
    // Copies the finished primary, so it has to come after that is set.
    s.surfaceTint = s.primary;
    return s;
}

QColor withOpacity(const QColor &c, double alpha) {
    QColor out = c;
    // Replaces the alpha the colour had rather than multiplying it.
    out.setAlphaF(static_cast<float>(std::clamp(alpha, 0.0, 1.0)));
    return out;
}

QColor darken(const QColor &c) {
    float h, s, l, a;
    c.getHslF(&h, &s, &l, &a);
    // Takes 0.05 off the lightness, stopping at black. Qt reports hue -1 for greys, and fromHslF
    // accepts that value back.
    return QColor::fromHslF(h, s, std::clamp(l - 0.05f, 0.0f, 1.0f), a);
}

QColor blendDarken(const QColor &c, double factor, bool dark) {
    // Dark mode moves towards white and light mode towards black. Factor 0 returns the colour and
    // 1 the target, and alpha moves towards opaque by the same factor.
    const QColor target = dark ? QColor(255, 255, 255) : QColor(0, 0, 0);
    auto mix = [factor](float a, float b) { return a + (b - a) * static_cast<float>(factor); };
    return QColor::fromRgbF(mix(c.redF(), target.redF()), mix(c.greenF(), target.greenF()),
                            mix(c.blueF(), target.blueF()), mix(c.alphaF(), target.alphaF()));
}

ColorScheme toPureBlack(const ColorScheme &scheme, bool pureBlack) {
    if (!pureBlack)
        return scheme;
    ColorScheme out = scheme;
    // Only the surface and the default container change; the other roles keep their tones. The
    // scheme's dark flag is not consulted, so pureBlack alone decides.
    out.surface = qRgb(0, 0, 0);
    out.surfaceContainer = darken(QColor::fromRgba(scheme.surfaceContainer)).rgba();
    return out;
}

QRgb harmonize(QRgb design, QRgb source) {
    const Hct from = Hct::fromArgb(design);
    const Hct to = Hct::fromArgb(source);
    // The shorter way round the circle: hues 350 and 20 differ by 180 - |330 - 180| = 30. Half of
    // that, at most 15 degrees, is the turn, so the design colour stays recognisable.
    const double difference = 180.0 - std::abs(std::abs(from.hue - to.hue) - 180.0);
    const double rotation = std::min(difference * 0.5, 15.0);
    // The distance going upwards tells which way is shorter. From 350 to 20 it is 30, so the hue
    // rises by 15 and wraps to 5. Chroma and tone stay those of the design colour.
    const double increasing = std::fmod(to.hue - from.hue + 360.0, 360.0);
    const double direction = increasing <= 180.0 ? 1.0 : -1.0;
    const double hue = std::fmod(from.hue + rotation * direction + 360.0, 360.0);
    return Hct::solve(hue, from.chroma, from.tone);
}

} // namespace color
