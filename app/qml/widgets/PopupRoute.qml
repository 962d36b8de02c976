import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A popup route over the item it is made in (the navigator's host): the content placed over its anchor (right edges together, its top 8 above the
// anchor's) inside the window margins, without a dimming barrier. A tap outside closes it as
// dismissed; it follows the anchor when the window or the anchor moves.
Popup {
    id: route
    property var handle
    property Item anchorItem
    property point offset: Qt.point(0, 0)
    property Item content
    // The anchor's rectangle in the window, kept until a new measure differs.
    property rect anchorRect: Qt.rect(0, 0, 0, 0)
    readonly property rect placed: PopupLayout.place(route.anchorRect,
                                                     Qt.size(route.content ? route.content.implicitWidth : 0,
                                                             route.content ? route.content.implicitHeight : 0),
                                                     Qt.size(route.parent ? route.parent.width : 0,
                                                             route.parent ? route.parent.height : 0))

    x: placed.x
    y: placed.y
    width: placed.width
    height: placed.height
    padding: 0
    modal: false
    dim: false
    closePolicy: Popup.CloseOnPressOutside
    background: null
    transformOrigin: Item.TopRight

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.duration(250); easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0.58, 1, 1, 1] }
        NumberAnimation { property: "scale"; from: 0; to: 1; duration: Theme.duration(250); easing.type: Easing.Bezier; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1] }
        NumberAnimation { target: slide; property: "y"; from: -0.02 * route.height; to: 0; duration: Theme.duration(250); easing.type: Easing.Bezier; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1] }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.duration(150); easing.type: Easing.Bezier; easing.bezierCurve: [0.42, 0, 1, 1, 1, 1] }
        NumberAnimation { property: "scale"; to: 0; duration: Theme.duration(150); easing.type: Easing.Bezier; easing.bezierCurve: [0.68, -0.275, 0.825, 0.115, 1, 1] }
    }

    // The anchor as it is now; none when it has gone or is not laid out.
    function measure(): var {
        const a = route.anchorItem
        if (!a || !a.visible || a.width <= 0 || a.height <= 0 || !route.parent)
            return null
        const p = a.mapToItem(route.parent, 0, 0)
        return Qt.rect(p.x + route.offset.x, p.y + route.offset.y, a.width, a.height)
    }
    function track() {
        const r = route.measure()
        if (r && (r.x !== route.anchorRect.x || r.y !== route.anchorRect.y || r.width !== route.anchorRect.width
                  || r.height !== route.anchorRect.height))
            route.anchorRect = r
    }
    function load(component: Component, props: var): Item {
        route.content = component.createObject(slide, props || {})
        if (route.content) {
            route.content.width = Qt.binding(() => slide.width)
            route.content.height = Qt.binding(() => slide.height)
        }
        route.track()
        return route.content
    }

    // The window or the anchor changed: measure again once this frame is done.
    Timer {
        id: retrack
        interval: 0
        onTriggered: route.track()
    }
    Connections {
        target: route.parent
        function onWidthChanged() { retrack.restart() }
        function onHeightChanged() { retrack.restart() }
    }
    Connections {
        target: route.anchorItem
        function onXChanged() { retrack.restart() }
        function onYChanged() { retrack.restart() }
        function onWidthChanged() { retrack.restart() }
        function onHeightChanged() { retrack.restart() }
    }

    // qmllint disable deferred-property-id
    contentItem: Item {
        Item {
            id: slide
            width: parent.width
            height: parent.height
        }
    }

    onClosed: {
        Navigator.close(route.handle)
        route.destroy()
    }
}
