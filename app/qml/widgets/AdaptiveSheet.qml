import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A sheet route: a bottom sheet in the mobile view, a side sheet at the right edge otherwise.
// Its content learns the form through the attached Scope.sheetType.
Drawer {
    id: sheet
    property var handle
    property bool extend: false
    property Item content
    readonly property bool bottom: Theme.isMobile && !extend

    edge: bottom ? Qt.BottomEdge : Qt.RightEdge
    width: bottom ? parent.width : Math.min(parent.width, extend ? parent.width * 0.6 : 360)
    height: bottom ? Math.min(parent.height * 0.9, Math.max((sheet.content ? sheet.content.implicitHeight : 0) + 40, parent.height * 0.4)) : parent.height
    dim: true
    modal: true
    // Content that may refuse to be left (dismissGuarded: true) is left only through the back
    // step (Escape included), which asks its pop guard: no drag or outside press closes it then.
    readonly property var guardedContent: sheet.content
    readonly property bool guarded: !!sheet.guardedContent && sheet.guardedContent.dismissGuarded === true
    interactive: !sheet.guarded
    closePolicy: sheet.guarded ? Popup.NoAutoClose : Popup.CloseOnEscape | Popup.CloseOnPressOutside
    enter: Transition { NumberAnimation { property: "position"; to: 1; duration: Theme.duration(300) } }
    exit: Transition { NumberAnimation { property: "position"; to: 0; duration: Theme.duration(200) } }

    // Rounded top corners only on the bottom sheet.
    background: RoundedShape {
        color: Theme.surfaceContainerLow
        radius: 0
        topLeftRadius: sheet.bottom ? Theme.radiusSheet : 0
        topRightRadius: sheet.bottom ? Theme.radiusSheet : 0
    }

    function load(component: Component, props: var): Item {
        sheet.content = component.createObject(holder, props)
        return sheet.content
    }

    Item {
        id: holder
        anchors.fill: parent
        anchors.topMargin: sheet.bottom ? 20 : 0
        Scope.sheetType: sheet.bottom ? Scope.BottomSheet : Scope.SideSheet
        // Escape of a guarded sheet is the back step (the window's own shortcut does not reach
        // past a modal sheet).
        Shortcut {
            sequences: ["Esc"]
            enabled: sheet.guarded
            onActivated: Navigator.back()
        }
        Rectangle {
            visible: sheet.bottom
            width: 32
            height: 4
            radius: 2
            color: Theme.onSurfaceVariant
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.bottom: parent.top
            anchors.bottomMargin: 8
        }
    }

    onClosed: {
        Navigator.close(sheet.handle)
        sheet.destroy()
    }
}
