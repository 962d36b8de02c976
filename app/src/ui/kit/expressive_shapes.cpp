/*
 * Describes each shape as a radius depending on the angle and samples it into a closed outline,
 * which can be blended with another and filled as a path. MaterialShapeItem paints one fixed
 * outline. CircleLoading runs through a list of outlines: a clock callback passes the elapsed time
 * to LoadingMorphState, and paint() reads the active shape, progress and rotation from it. Each
 * callback schedules the next one, so the animation runs until scheduleFrame() finds a reason to
 * stop.
 */
#include "ui/kit/expressive_shapes.h"

#include "ui/kit/navigator.h"
#include "ui/kit/spring_simulation.h"
#include "ui/kit/theme.h"

#include <QPainter>
#include <QQuickWindow>

#include <cmath>
#include <numbers>

namespace shapes {
namespace {

constexpr double pi = std::numbers::pi;

// Distance from the centre to the edge of a regular polygon with n corners, the first at angle
// start, for a circumscribed radius of 1.
double polygon(double theta, int n, double start) {
    const double sector = 2 * pi / n;
    double a = std::fmod(theta - start, sector);
    // fmod keeps the sign of its first argument, so angles before start are moved into the first
    // sector.
    if (a < 0)
        a += sector;
    // The result is 1 at a corner and cos(pi / n) in the middle of an edge. For a square, a = 0
    // gives cos 45° / cos 45° = 1 and a = 45° gives about 0.71.
    return std::cos(pi / n) / std::cos(a - sector / 2);
}

// A superellipse with half-axes a and b and exponent n, turned by rot.
double superellipse(double theta, double a, double b, double n, double rot = 0) {
    const double t = theta - rot;
    // Exponent 2 is a plain ellipse; larger ones push the curve out towards the corners of its
    // bounding box.
    return 1.0 / std::pow(std::pow(std::abs(std::cos(t) / a), n) + std::pow(std::abs(std::sin(t) / b), n), 1.0 / n);
}

// Rounds the corners of a radius function by blending it with the circle of its mean radius.
double soften(double r, double amount) { return r * (1 - amount) + amount * 0.9; }

// Radius (of at most about 1) at angle theta; angles grow counter-clockwise with y pointing up.
double radius(Shape shape, double theta) {
    switch (shape) {
    case Shape::circle:
        return 1.0;
    case Shape::oval:
        return superellipse(theta, 1.0, 0.64, 2, pi / 4);
    case Shape::square:
        return 0.92 * superellipse(theta, 1, 1, 5);
    case Shape::pill:
        return superellipse(theta, 1.0, 0.56, 3.2, pi / 4);
    case Shape::cookie4:
        // The cosine makes four lobes, with the radius going from 0.72 to 1; the offset of pi / 4
        // puts the lobes on the diagonals. The other cookies and sunny work the same way.
        return 0.86 + 0.14 * std::cos(4 * (theta - pi / 4));
    case Shape::cookie6:
        return 0.89 + 0.11 * std::cos(6 * (theta - pi / 2));
    case Shape::cookie9:
        return 0.91 + 0.09 * std::cos(9 * (theta - pi / 2));
    case Shape::cookie12:
        return 0.92 + 0.08 * std::cos(12 * (theta - pi / 2));
    case Shape::sunny:
        return 0.88 + 0.12 * std::cos(8 * (theta - pi / 2));
    case Shape::softBurst:
        // The absolute value turns the negative half waves into points as well, so a factor of 5
        // gives ten points; likewise 8 gives sixteen in softBoom and 4 gives eight petals in
        // flower.
        return 0.82 + 0.18 * std::pow(std::abs(std::cos(5 * (theta - pi / 2))), 1.6);
    case Shape::softBoom:
        return 0.7 + 0.3 * std::pow(std::abs(std::cos(8 * (theta - pi / 2))), 2.2);
    case Shape::flower:
        return 0.7 + 0.3 * std::sqrt(std::abs(std::cos(4 * theta)));
    case Shape::pentagon:
        return soften(polygon(theta, 5, pi / 2), 0.25);
    case Shape::puffyDiamond:
        return soften(polygon(theta, 4, 0), 0.35) + 0.04 * std::cos(8 * theta);
    case Shape::arrow: {
        // A rounded triangle pointing up with a notch at its base.
        const double notch = std::exp(-std::pow(std::remainder(theta + pi / 2, 2 * pi), 2) / 0.12);
        // The notch is 1 straight down and fades out to both sides. There the triangle's 0.5
        // softens to 0.62, and the 40 % cut leaves about 0.37.
        return soften(polygon(theta, 3, pi / 2), 0.3) * (1 - 0.4 * notch);
    }
    case Shape::arch:
        // Round on top, a rounded square below.
        return std::sin(theta) > 0 ? 0.92 : 0.92 * superellipse(theta, 1, 1, 6);
    case Shape::clamShell: {
        // Scalloped on top, flat along the bottom.
        const double top = 0.84 + 0.1 * std::cos(7 * (theta - pi / 2));
        return std::sin(theta) > 0 ? top : std::min(top, 0.62 / std::max(0.01, -std::sin(theta)));
    }
    }
    return 1.0;
}

} // namespace

Outline outline(Shape shape) {
    Outline points;
    points.reserve(kSamples);
    // Some radii exceed 1, such as about 1.13 at the corners of square. Dividing by the largest
    // sample puts the farthest point exactly 0.5 from the centre, so every shape fits the unit
    // square.
    double largest = 0;
    for (int i = 0; i < kSamples; ++i)
        largest = std::max(largest, radius(shape, 2 * pi * i / kSamples));
    for (int i = 0; i < kSamples; ++i) {
        const double theta = 2 * pi * i / kSamples;
        const double r = 0.5 * radius(shape, theta) / largest;
        // The sine is subtracted because y grows downwards in an item, while the angles assume it
        // points up.
        points.append(QPointF(0.5 + r * std::cos(theta), 0.5 - r * std::sin(theta)));
    }
    return points;
}

// Pairs points by index, which works without matching because outline() samples every shape at the
// same angles. A t of 0 gives from and 1 gives to; surplus points of the longer outline are
// dropped.
Outline morph(const Outline &from, const Outline &to, double t) {
    Outline points;
    const qsizetype n = std::min(from.size(), to.size());
    points.reserve(n);
    for (qsizetype i = 0; i < n; ++i)
        points.append(from[i] + (to[i] - from[i]) * t);
    return points;
}

QPainterPath toPath(const Outline &outline, double s, double dx, double dy) {
    QPainterPath path;
    if (outline.isEmpty())
        return path;
    path.moveTo(dx + outline[0].x() * s, dy + outline[0].y() * s);
    for (qsizetype i = 1; i < outline.size(); ++i)
        path.lineTo(dx + outline[i].x() * s, dy + outline[i].y() * s);
    path.closeSubpath();
    return path;
}

} // namespace shapes

MaterialShapeItem::MaterialShapeItem(QQuickItem *parent)
    : QQuickPaintedItem(parent), _outline(shapes::outline(_shape)) {
    setAntialiasing(true);
}

void MaterialShapeItem::setShape(int shape) {
    // A number outside the range from 0 to oval is ignored: the old shape stays and no signal is
    // sent.
    if (shape == static_cast<int>(_shape) || shape < 0 || shape > static_cast<int>(shapes::Shape::oval))
        return;
    _shape = static_cast<shapes::Shape>(shape);
    _outline = shapes::outline(_shape);
    update();
    Q_EMIT shapeChanged();
}

void MaterialShapeItem::setColor(const QColor &color) {
    if (color == _color)
        return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void MaterialShapeItem::paint(QPainter *painter) {
    const double s = std::min(width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->fillPath(shapes::toPath(_outline, s, (width() - s) / 2, (height() - s) / 2), _color);
}

namespace {
// The spring of one morph: a damping ratio of 0.6, started with a velocity of 5.
const SpringSimulation &morphSpring() {
    // The ratio is 16.97 / (2 * sqrt(200 * 1)) = 0.6. Being below 1, it lets the spring swing past
    // its target before it settles.
    static const SpringSimulation spring(SpringDescription{1.0, 200.0, 16.97056274847714}, 0, 1, 5);
    return spring;
}

const QVector<shapes::Shape> &loadingShapes() {
    using shapes::Shape;
    static const QVector<Shape> list{Shape::softBurst, Shape::cookie9, Shape::pentagon, Shape::pill,
                                     Shape::sunny, Shape::cookie4, Shape::oval};
    return list;
}
} // namespace

std::chrono::milliseconds LoadingMorphState::cycleLength() {
    // Looks once, in steps of 1 ms, for the moment the spring comes to rest. The search stops at
    // 10 s, and the result is never shorter than kMinCycle.
    static const std::chrono::milliseconds length = [] {
        int ms = 0;
        while (ms < 10000 && !morphSpring().isDone(ms / 1000.0))
            ++ms;
        return std::max(kMinCycle, std::chrono::milliseconds(ms));
    }();
    return length;
}

void LoadingMorphState::advanceTo(std::chrono::milliseconds elapsed) {
    // Time never runs backwards here: an earlier value than the last one leaves the state where it
    // was.
    _now = std::max(_now, elapsed);
    const auto length = cycleLength();
    // Catches up on every cycle that has passed, also after a long pause. From a fresh state, 2.5
    // cycles move two shapes on, set the base rotation to 180 and leave half a cycle for the
    // progress.
    while (_now - _cycleStart >= length) {
        _cycleStart += length;
        _active = (_active + 1) % kShapeCount;
        _baseRotation = std::fmod(_baseRotation + 90, 360);
        ++_morphs;
    }
    const double t = std::chrono::duration<double>(_now - _cycleStart).count();
    // The clamp cuts off the overshoot, so a blend never goes beyond the next shape; a settled
    // spring counts as exactly 1.
    _progress = morphSpring().isDone(t) ? 1.0 : std::clamp(morphSpring().x(t), 0.0, 1.0);
}

double LoadingMorphState::rotation() const {
    const double spin = static_cast<double>(_now.count() % kSpin.count()) / static_cast<double>(kSpin.count());
    // When a cycle ends, the 90 degrees of a full progress pass into _baseRotation while the
    // progress starts again from 0, so the angle does not jump. The steady spin of one turn per
    // kSpin is added on top.
    return 90 * _progress + _baseRotation + 360 * spin;
}

CircleLoading::CircleLoading(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setImplicitSize(48, 48);
    for (const auto shape : loadingShapes())
        _outlines.append(shapes::outline(shape));
    // Elapsed time counts from here, including time spent hidden, so the indicator resumes where
    // it would have been and not where it stopped.
    _createdAt = appClock().elapsed();
    // A dialog opening over it stops it; one closing lets it go on.
    connect(&Navigator::instance(), &Navigator::routesChanged, this, [this] { scheduleFrame(); });
}

void CircleLoading::setColor(const QColor &color) {
    if (color == _color)
        return;
    _color = color;
    update();
    Q_EMIT colorChanged();
}

void CircleLoading::advanceTo(std::chrono::milliseconds elapsed) {
    _state.advanceTo(elapsed);
    update();
    Q_EMIT frameChanged();
}

void CircleLoading::paint(QPainter *painter) {
    const double side = std::min(width(), height());
    // The outline takes 38 of every 48 units of the side, which leaves a margin around it.
    const double s = side * 38.0 / 48.0;
    const int n = static_cast<int>(_outlines.size());
    const int from = _state.activeShape() % n;
    const auto outline = shapes::morph(_outlines[from], _outlines[(from + 1) % n], _state.progress());
    painter->setRenderHint(QPainter::Antialiasing);
    // Moves the origin to the centre first, so that the rotation turns the shape about its middle;
    // the path is then placed half its size up and left.
    painter->translate(width() / 2, height() / 2);
    painter->rotate(_state.rotation());
    painter->fillPath(shapes::toPath(outline, s, -s / 2, -s / 2), _color.isValid() ? _color : Theme::instance().primary());
}

void CircleLoading::itemChange(ItemChange change, const ItemChangeData &value) {
    QQuickPaintedItem::itemChange(change, value);
    // Besides a change of visibility, entering or leaving a window matters, as frames need one.
    if (change == ItemVisibleHasChanged || change == ItemSceneChange)
        scheduleFrame();
}

void CircleLoading::scheduleFrame() {
    // Frames run only while the indicator is shown in a window and no dialog lies over it: hidden
    // or waiting behind a dialog, it costs nothing.
    if (!isVisible() || !window() || Navigator::instance().coversWithDialog(this)) {
        _frame.cancel();
        return;
    }
    // One pending frame is enough; without this check each route or visibility change would start
    // another one.
    if (_frame.active())
        return;
    _frame = appClock().schedule(std::chrono::milliseconds(16), [this] {
        // Gives up the fired timer before scheduleFrame(), which returns early while _frame is
        // active and would then end the animation.
        _frame.release();
        advanceTo(appClock().elapsed() - _createdAt);
        scheduleFrame();
    });
}
