import QtQuick
import Ostrel.Widgets

// Shows its child unchanged; while inactive the child takes no pointer input, which reaches what
// lies behind it instead.
Item {
    id: box
    property bool active: true
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        enabled: box.active
    }
}
