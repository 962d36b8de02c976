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
    interactive: true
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
