import QtQuick
import Ostrel.Widgets

// The content of the nested editing sheet (opened with showOverwriteNestedSheet): a page stack of
// its own, whose first page is the builder's, on a surface at the bottom of a transparent sheet.
// It provides the profile id and the nested state scope of the edited value to its pages.
// - A tap beside the surface is a close request; in a bottom sheet the surface is only as high
//   as its page, so the free space above it is such a tap.
// - The back step pops an inner page without a result (a page's own back action belongs to its
//   back button only), or on the first page leaves the sheet; it never closes the sheet by itself,
//   and neither does a tap on the barrier.
// - A page's close (Navigator.safeNestedPop, after a save or a delete) closes the whole sheet at
//   once, without asking.
Item {
    id: root
    objectName: "overwriteNestedSheet"
    required property OverwriteNestedSheetState state
    required property Component builder
    // Left only through the back step and the close request, which ask the leave logic.
    readonly property bool dismissGuarded: true
    readonly property bool inSideSheet: Scope.sheetType === Scope.SideSheet
    readonly property alias pagedSheet: paged

    Scope.profileId: root.state.profileId
    Scope.stateScope: root.state.stateScope

    implicitWidth: root.inSideSheet ? 400 : (parent ? parent.width : 0)
    implicitHeight: root.Window.height

    function backLayer(): bool {
        root.state.handlePop()
        return true
    }
    Component.onCompleted: root.BackDispatcher.push(root.backLayer)

    MouseArea {
        id: outside
        objectName: "nestedSheetOutside"
        anchors.fill: parent
        onClicked: root.state.handleClose()
    }
    Item {
        id: surface
        objectName: "nestedSheetSurface"
        width: parent.width
        height: root.inSideSheet ? parent.height : Math.min(paged.implicitHeight, parent.height)
        anchors.bottom: parent.bottom
        // Taps on the surface never reach the close request below.
        MouseArea {
            anchors.fill: parent
            acceptedButtons: Qt.AllButtons
        }
        PagedSheet {
            id: paged
            anchors.fill: parent
            initialPage: root.builder
            nestedPop: result => root.state.nestedPop(result)
        }
    }
    Binding {
        target: root.state
        property: "innerDepth"
        value: paged.depth
    }
    Connections {
        target: root.state
        // A system back leaves the inner page as it is: popped, handing nothing back.
        function onPopInnerRequested() {
            paged.pop()
        }
    }
}
