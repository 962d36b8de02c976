import QtQuick
import Ostrel.Widgets

// A page body with a widget floating over its lower right corner (usually a FloatWrapper around
// a CommonFloatingActionButton): the body's lists keep 72 px more free at their end
// (Scope.bottomInset), and the widget sits above the inset the page itself was given.
Item {
    id: layout
    property Item floatingWidget
    default property alias content: body.data
    readonly property real outerBottomInset: layout.Scope.bottomInset
    clip: true
    onFloatingWidgetChanged: if (floatingWidget) floatingWidget.parent = floatSlot

    Item {
        id: body
        anchors.fill: parent
        Scope.bottomInset: 72 + layout.outerBottomInset
    }
    Item {
        id: floatSlot
        objectName: "floatSlot"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.bottomMargin: layout.outerBottomInset
        width: childrenRect.width
        height: childrenRect.height
    }
}
