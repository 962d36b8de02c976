import QtQuick
import Ostrel.Widgets

// Makes its child an anchor that opens a popup: open(offset) shows the popup component over the
// anchor (shifted by offset) and returns the route's handle.
Item {
    id: box
    property Component popup
    property var popupProps: ({})
    default property alias target: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function open(offset: var): RouteHandle {
        return Navigator.showPopup(box.popup, box, box.popupProps, offset || Qt.point(0, 0))
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
