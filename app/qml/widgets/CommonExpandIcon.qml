import QtQuick
import Ostrel.Widgets

// The expand arrow: turned a half turn while expanded (200 ms); already turned when it starts
// expanded.
Icon {
    property bool isExpanded: false
    name: "expand_more"
    rotation: isExpanded ? 180 : 0
    Behavior on rotation {
        NumberAnimation { duration: Theme.duration(200); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1] }
    }
}
