import QtQuick
import Ostrel.Widgets

// Shows its child; the filled buttons below it are compact (the style's Button).
Item {
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
        Scope.compactFilledButtons: true
    }
}
