import QtQuick
import Ostrel.Widgets

// Shows its child; the icon buttons below it are compact (see IconButton).
Item {
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        Scope.compactIconButtons: true
    }
}
