pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Templates as T
import Ostrel.Widgets

// A sheet route of the NavigatorHost: a modal bottom sheet in the mobile view, a modal side sheet
// at the right edge otherwise (an extend is a side sheet too: in the mobile view it is a page and
// never reaches here). Its content fills it and learns the form through Scope.sheetType.
// - Side sheet: as wide as maxWidth (360 unless given) and the window allow; when maxWidth is
//   unbounded (Infinity or Number.MAX_VALUE), as wide as its content's implicitWidth. It slides in
//   from the right in 300 ms along the decelerate curve and out in 200 ms, over a black barrier of
//   54 % whose tap closes it as dismissed; with blur, what lies behind that barrier is blurred
//   (where the renderer runs shader effects).
// - Bottom sheet: as high as its content's implicitHeight, at most 9/16 of the window (the whole
//   window when scrollControlled), with 28 px top corners.
Drawer {
    id: sheet
    property var handle
    property bool extend: false
    property Item content
    property real maxWidth: 360
    property bool scrollControlled: false
    // The sheet's own colour (a content that draws its own surface passes "transparent");
    // surface-container-low unless given.
    property var backgroundColor: undefined
    // What lies behind a side sheet is blurred (a decoration: the barrier alone dims it where the
    // renderer has no shader effects). A bottom sheet dims only.
    property bool blur: true
    readonly property bool bottom: Theme.isMobile && !extend
    readonly property bool unboundedWidth: !isFinite(maxWidth) || maxWidth >= 1e300
    readonly property real contentImplicitWidth: sheet.content ? sheet.content.implicitWidth : 0
    readonly property real contentImplicitHeight: sheet.content ? sheet.content.implicitHeight : 0

    edge: bottom ? Qt.BottomEdge : Qt.RightEdge
    width: bottom ? parent.width
                  : Math.min(parent.width, unboundedWidth ? (contentImplicitWidth > 0 ? contentImplicitWidth : parent.width) : maxWidth)
    height: bottom ? Math.min(parent.height * (scrollControlled ? 1 : 9 / 16), Math.max(contentImplicitHeight, 56)) : parent.height
    dim: true
    modal: true
    // Content that may refuse to be left (dismissGuarded: true) is left only through the back
    // step (Escape included), which asks its pop guard: no drag or outside press closes it then.
    readonly property var guardedContent: sheet.content
    readonly property bool guarded: !!sheet.guardedContent && sheet.guardedContent.dismissGuarded === true
    interactive: !sheet.guarded
    closePolicy: sheet.guarded ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    // The decelerate curve in, a faster exit.
    enter: Transition {
        NumberAnimation { property: "position"; to: 1; duration: Theme.duration(300); easing.type: Easing.Bezier; easing.bezierCurve: [0, 0, 0, 1, 1, 1] }
    }
    exit: Transition {
        NumberAnimation { property: "position"; to: 0; duration: Theme.duration(200); easing.type: Easing.Bezier; easing.bezierCurve: [0.3, 0, 1, 1, 1, 1] }
    }

    T.Overlay.modal: Barrier {
        scrimAlpha: 0x8A / 255
        blur: sheet.blur && !sheet.bottom
    }

    background: RoundedShape {
        color: sheet.backgroundColor !== undefined ? sheet.backgroundColor : Theme.surfaceContainerLow
        radius: 0
        topLeftRadius: sheet.bottom ? Theme.radiusSheet : 0
        topRightRadius: sheet.bottom ? Theme.radiusSheet : 0
    }

    function load(component: Component, props: var): Item {
        sheet.content = component.createObject(holder, props)
        if (sheet.content)
            sheet.content.anchors.fill = holder
        return sheet.content
    }

    Item {
        id: holder
        objectName: "sheetHolder"
        anchors.fill: parent
        clip: sheet.bottom
        Scope.sheetType: sheet.bottom ? Scope.BottomSheet : Scope.SideSheet
        // Escape of a guarded sheet is the back step (the window's own shortcut does not reach
        // past a modal sheet).
        Shortcut {
            sequences: ["Esc"]
            enabled: sheet.guarded
            onActivated: Navigator.back()
        }
    }

    onClosed: {
        Navigator.close(sheet.handle)
        sheet.destroy()
    }
}
