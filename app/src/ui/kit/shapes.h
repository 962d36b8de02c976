#pragma once

// The shapes the interface draws: rounded superellipses (continuous-corner rounded rectangles)
// with their own radius per corner, and the outlined input border whose top edge opens a gap for
// the floating label. Both are painted items, so the software renderer draws them and a test paints
// them into an image without a window.

#include <QColor>
#include <QPainterPath>
#include <QQmlEngine>
#include <QQuickPaintedItem>
#include <QRectF>

class QPainter;

// The four corner radii of a shape.
struct CornerRadii {
    double topLeft = 0;
    double topRight = 0;
    double bottomRight = 0;
    double bottomLeft = 0;

    static CornerRadii all(double r) { return {r, r, r, r}; }
    // Top corners 28, bottom corners square: the bottom sheet.
    static CornerRadii top() { return {28, 28, 0, 0}; }
    static CornerRadii vertical(double top, double bottom) { return {top, top, bottom, bottom}; }
    // Each corner's own radius where it is set (>= 0), else the shared one.
    static CornerRadii resolve(double shared, double topLeft, double topRight, double bottomRight, double bottomLeft) {
        const auto pick = [shared](double own) { return own >= 0 ? own : shared; };
        return {pick(topLeft), pick(topRight), pick(bottomRight), pick(bottomLeft)};
    }
    CornerRadii scaled(double t) const { return {topLeft * t, topRight * t, bottomRight * t, bottomLeft * t}; }
    friend bool operator==(const CornerRadii &, const CornerRadii &) = default;
};

// The outline of a rounded superellipse in rect, each corner with its own radius (superellipse::path
// is the one-radius form). Each corner blends into its edges over a little more than its radius;
// radii too large for the rect shrink together.
QPainterPath roundedSuperellipse(const QRectF &rect, const CornerRadii &radii);

// The input field's outlined border: its side, corners and the padding around the label gap.
struct InputBorderStyle {
    QColor color = Qt::black;
    double width = 1;
    CornerRadii radii = CornerRadii::all(16);
    double gapPadding = 4;

    InputBorderStyle scaled(double t) const;
    // Side and corners from a to b by t; the gap padding is b's.
    static InputBorderStyle lerp(const InputBorderStyle &a, const InputBorderStyle &b, double t);
    friend bool operator==(const InputBorderStyle &, const InputBorderStyle &) = default;
};

// The label gap to cut out of the top edge of the border painted in rect (an empty rect: none).
// gapStart < 0 means no label.
QRectF inputBorderGap(const InputBorderStyle &style, const QRectF &rect, double gapStart, double gapExtent,
                      double gapPercentage, bool rightToLeft);
void paintInputBorder(QPainter &painter, const InputBorderStyle &style, const QRectF &rect, double gapStart,
                      double gapExtent, double gapPercentage, bool rightToLeft);

// Shared corner radii of a painted shape: `radius` for every corner a per-corner value (≥ 0) does
// not replace.
class CornerShape : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(double radius READ radius WRITE setRadius NOTIFY shapeChanged)
    Q_PROPERTY(double topLeftRadius MEMBER _topLeft WRITE setTopLeftRadius NOTIFY shapeChanged)
    Q_PROPERTY(double topRightRadius MEMBER _topRight WRITE setTopRightRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomRightRadius MEMBER _bottomRight WRITE setBottomRightRadius NOTIFY shapeChanged)
    Q_PROPERTY(double bottomLeftRadius MEMBER _bottomLeft WRITE setBottomLeftRadius NOTIFY shapeChanged)

public:
    explicit CornerShape(QQuickItem *parent = nullptr);
    double radius() const { return _radius; }
    void setRadius(double r) { change(_radius, r); }
    void setTopLeftRadius(double r) { change(_topLeft, r); }
    void setTopRightRadius(double r) { change(_topRight, r); }
    void setBottomRightRadius(double r) { change(_bottomRight, r); }
    void setBottomLeftRadius(double r) { change(_bottomLeft, r); }
    CornerRadii radii() const;
    // How far in from the left and the right edge the outline of the shape filling the item lies
    // at most over the rows from top to bottom (item coordinates): a band of those rows kept that
    // far from both edges lies inside the shape.
    Q_INVOKABLE double insetAt(double top, double bottom) const;

Q_SIGNALS:
    void shapeChanged();

protected:
    template <typename T>
    void change(T &field, const T &value) {
        if (field == value)
            return;
        field = value;
        Q_EMIT shapeChanged();
        update();
    }

private:
    double _radius = 0;
    double _topLeft = -1, _topRight = -1, _bottomRight = -1, _bottomLeft = -1;
};

// A filled rounded superellipse with an optional border and an elevation shadow. With an
// elevation e the shape is drawn e inside the item on every side and its soft shadow (drawn, not
// blurred) fills that margin, falling a little downwards: give such an item e of room around.
class RoundedShape : public CornerShape {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER _color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(double elevation MEMBER _elevation WRITE setElevation NOTIFY shapeChanged)
    Q_PROPERTY(QColor borderColor MEMBER _borderColor WRITE setBorderColor NOTIFY shapeChanged)
    Q_PROPERTY(double borderWidth MEMBER _borderWidth WRITE setBorderWidth NOTIFY shapeChanged)

public:
    explicit RoundedShape(QQuickItem *parent = nullptr) : CornerShape(parent) {}
    void setColor(const QColor &c) { change(_color, c); }
    void setBorderColor(const QColor &c) { change(_borderColor, c); }
    void setBorderWidth(double w) { change(_borderWidth, w); }
    void setElevation(double e) { change(_elevation, std::max(0.0, e)); }
    void paint(QPainter *painter) override;

private:
    double _elevation = 0;
    QColor _color = Qt::transparent;
    QColor _borderColor = Qt::transparent;
    double _borderWidth = 0;
};

// The outlined border of an input field, with the gap for its floating label: the label starts
// at gapStart (negative: no label), is gapExtent wide and shows by gapPercentage (0 closes the gap).
class InputBorder : public CornerShape {
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QColor color MEMBER _color WRITE setColor NOTIFY shapeChanged)
    Q_PROPERTY(double borderWidth MEMBER _width WRITE setBorderWidth NOTIFY shapeChanged)
    Q_PROPERTY(double gapPadding MEMBER _gapPadding WRITE setGapPadding NOTIFY shapeChanged)
    Q_PROPERTY(double gapStart MEMBER _gapStart WRITE setGapStart NOTIFY shapeChanged)
    Q_PROPERTY(double gapExtent MEMBER _gapExtent WRITE setGapExtent NOTIFY shapeChanged)
    Q_PROPERTY(double gapPercentage MEMBER _gapPercentage WRITE setGapPercentage NOTIFY shapeChanged)
    Q_PROPERTY(bool rightToLeft MEMBER _rightToLeft WRITE setRightToLeft NOTIFY shapeChanged)

public:
    explicit InputBorder(QQuickItem *parent = nullptr);
    void setColor(const QColor &c) { change(_color, c); }
    void setBorderWidth(double w) { change(_width, w); }
    void setGapPadding(double p) { change(_gapPadding, p); }
    void setGapStart(double s) { change(_gapStart, s); }
    void setGapExtent(double e) { change(_gapExtent, e); }
    void setGapPercentage(double p) { change(_gapPercentage, p); }
    void setRightToLeft(bool rtl) { change(_rightToLeft, rtl); }
    InputBorderStyle style() const;
    void paint(QPainter *painter) override;

private:
    QColor _color = Qt::black;
    double _width = 1;
    double _gapPadding = 4;
    double _gapStart = -1;
    double _gapExtent = 0;
    double _gapPercentage = 0;
    bool _rightToLeft = false;
};
