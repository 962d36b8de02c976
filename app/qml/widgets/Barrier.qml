import QtQuick
import Ostrel.Widgets

// The barrier behind a modal dialog or side sheet: a black scrim of scrimAlpha and, beneath it
// where the renderer runs shader effects, what lies behind blurred with the common filter (a
// Gaussian blur of sigma 5 in both directions, edges clamped). The software renderer has no shader
// effects: there the scrim alone dims what lies behind. The blur is made while the barrier exists
// (the route is shown) and goes with it.
//
//   T.Overlay.modal: Barrier { scrimAlpha: 97 / 255; blur: dialog.filter }
Item {
    id: barrier
    objectName: "barrier"
    property real scrimAlpha: 97 / 255
    property bool blur: true
    // The pages behind every overlay route: the navigator's host.
    property Item host: Navigator.host
    // Whether the renderer draws shader effects: every renderer but the software one.
    property bool shaderEffects: barrier.GraphicsInfo.api !== GraphicsInfo.Software
                                 && barrier.GraphicsInfo.api !== GraphicsInfo.Unknown
    readonly property bool blurred: barrier.blur && barrier.shaderEffects && barrier.host !== null
                                    && barrier.host.Window.window === barrier.Window.window
    // What lies behind: the host, then what the overlay stacks below this barrier (sheets, their
    // barriers, page layers), in their order.
    readonly property var behind: {
        const items = barrier.host ? [barrier.host] : []
        const overlay = barrier.parent
        if (!overlay)
            return items
        const siblings = overlay.children
        for (let i = 0; i < siblings.length && siblings[i] !== barrier; ++i)
            items.push(siblings[i])
        return items
    }

    Accessible.role: Accessible.Button
    Accessible.name: qsTranslate("Barrier", "Dismiss")

    // Made only while the blur is asked for.
    Loader {
        id: blurLoader
        objectName: "barrierBlur"
        anchors.fill: parent
        active: barrier.blurred
        source: Qt.resolvedUrl("BackdropBlur.qml")
    }
    Binding {
        target: blurLoader.item
        when: blurLoader.status === Loader.Ready
        property: "sources"
        value: barrier.behind
    }
    Binding {
        target: blurLoader.item
        when: blurLoader.status === Loader.Ready
        property: "frame"
        value: barrier
    }
    Rectangle {
        objectName: "barrierScrim"
        anchors.fill: parent
        color: Theme.withOpacity(Theme.scrim, barrier.scrimAlpha)
    }
}
