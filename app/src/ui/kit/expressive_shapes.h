#pragma once

// Soft Material shapes for the empty states and the loading indicator, with the morph between two
// of them. Every shape is an outline around the centre of the unit square, sampled at equal angles,
// so two outlines morph point by point. Painted items draw them without a window, so the software
// backend renders them and tests paint them into a QImage.

#include <QColor>
#include <QPainterPath>
#include <QPointF>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QVector>

#include <optional>

#include "common/clock.h"

namespace shapes {

enum class Shape {
    square, softBurst, cookie12, arch, cookie6, flower, puffyDiamond, arrow, clamShell, cookie9, softBoom,
    circle, pentagon, pill, sunny, cookie4, oval
};

// Points of the outline in the unit square (centre 0.5, 0.5), counter-clockwise from the right.
using Outline = QVector<QPointF>;

inline constexpr int kSamples = 180;

Outline outline(Shape shape);
// The outline between two outlines at progress t (0: from, 1: to).
Outline morph(const Outline &from, const Outline &to, double t);
// The outline scaled to a square of side s placed at (dx, dy).
QPainterPath toPath(const Outline &outline, double s, double dx = 0, double dy = 0);

} // namespace shapes

// One shape filled in one colour, centred in the item and as large as its shorter side.
class MaterialShapeItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(int shape READ shape WRITE setShape NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

public:
    explicit MaterialShapeItem(QQuickItem *parent = nullptr);
    int shape() const { return static_cast<int>(_shape); }
    void setShape(int shape);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void shapeChanged();
    void colorChanged();

private:
    shapes::Shape _shape = shapes::Shape::circle;
    shapes::Outline _outline;
    QColor _color;
};

// The state of the shape-morphing loading indicator at a time: seven shapes in turn, each morph a
// spring from 0 to 1 of at least 650 ms, the shape turning a further 90 degrees per morph while the
// whole spins once every 4666 ms.
class LoadingMorphState {
public:
    static constexpr int kShapeCount = 7;
    static constexpr std::chrono::milliseconds kMinCycle{650};
    static constexpr std::chrono::milliseconds kSpin{4666};

    // Moves the loop to the time since the indicator was created.
    void advanceTo(std::chrono::milliseconds elapsed);
    int activeShape() const { return _active; }
    double baseRotation() const { return _baseRotation; }
    double progress() const { return _progress; }
    // Degrees: 90 * progress + base rotation + a full turn per spin period.
    double rotation() const;
    int morphsDone() const { return _morphs; }
    // The length of one morph: until the spring settles, at least kMinCycle.
    static std::chrono::milliseconds cycleLength();

private:
    std::chrono::milliseconds _cycleStart{0};
    std::chrono::milliseconds _now{0};
    int _active = 0;
    int _morphs = 0;
    double _baseRotation = 90;
    double _progress = 0;
};

// The loading indicator: 48 x 48 unless its box is smaller, the shape 38/48 of its side, in the
// given colour (primary when unset). It animates on the application clock while it is visible.
class CircleLoading : public QQuickPaintedItem {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)
    Q_PROPERTY(int activeShape READ activeShape NOTIFY frameChanged)
    Q_PROPERTY(double baseRotation READ baseRotation NOTIFY frameChanged)

public:
    explicit CircleLoading(QQuickItem *parent = nullptr);
    QColor color() const { return _color; }
    void setColor(const QColor &color);
    int activeShape() const { return _state.activeShape(); }
    double baseRotation() const { return _state.baseRotation(); }
    const LoadingMorphState &state() const { return _state; }
    // Moves the animation to a time since creation and repaints.
    void advanceTo(std::chrono::milliseconds elapsed);
    void paint(QPainter *painter) override;

Q_SIGNALS:
    void colorChanged();
    void frameChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;

private:
    void scheduleFrame();

    QColor _color;
    LoadingMorphState _state;
    QVector<shapes::Outline> _outlines;
    std::chrono::milliseconds _createdAt{0};
    TimerHandle _frame;
};
