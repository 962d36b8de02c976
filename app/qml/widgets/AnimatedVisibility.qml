import QtQuick
import Ostrel.Widgets

// Slides, fades and folds its child in and out of the layout (300 ms each way). Hidden, the child
// leaves the tree once the run back has finished; while hidden or hiding it takes no input.
Item {
    id: box
    enum Motion { Sidebar, BottomNavigation }
    property bool shown: true
    property int motion: AnimatedVisibility.Sidebar
    property Component sourceComponent
    readonly property bool horizontal: motion === AnimatedVisibility.Sidebar
    readonly property bool includesChild: loader.active
    // The child while it exists, for the owner's bindings and connections.
    readonly property alias item: loader.item
    property real progress: shown ? 1 : 0

    implicitWidth: horizontal ? loader.implicitWidth * progress : loader.implicitWidth
    implicitHeight: horizontal ? loader.implicitHeight : loader.implicitHeight * progress
    clip: true

    Behavior on progress {
        NumberAnimation {
            duration: Theme.duration(300)
            easing.type: Easing.BezierSpline
            easing.bezierCurve: box.shown ? [0, 0, 0, 1, 1, 1] : [0, 0, 0.7, 1, 1, 1]
        }
    }
    Loader {
        id: loader
        objectName: "visibilityChild"
        active: box.shown || box.progress > 0
        sourceComponent: box.sourceComponent
        enabled: box.shown
        opacity: box.progress
        x: box.horizontal ? -(1 - box.progress) * width : 0
        y: box.horizontal ? 0 : box.height - height + (1 - box.progress) * height
        width: box.horizontal ? implicitWidth : box.width
        height: box.horizontal ? box.height : implicitHeight
    }
}
