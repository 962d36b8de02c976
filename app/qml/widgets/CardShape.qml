import QtQuick
import Ostrel.Widgets

// A filled rectangle with a 1 px inside border whose top and bottom corners round separately.
// Square ends are made by letting the rounded rectangle run past the clipped edge.
Item {
    id: shape
    property color fillColor
    property color strokeColor: "transparent"
    property real topRadius: 16
    property real bottomRadius: 16
    readonly property real r: Math.max(topRadius, bottomRadius)
    clip: topRadius !== bottomRadius
    Rectangle {
        x: 0
        y: shape.topRadius < shape.r ? -shape.r : 0
        width: parent.width
        height: parent.height + (shape.topRadius < shape.r ? shape.r : 0) + (shape.bottomRadius < shape.r ? shape.r : 0)
        radius: shape.r
        color: shape.fillColor
        border.width: shape.strokeColor.a > 0 ? 1 : 0
        border.color: shape.strokeColor
    }
}
