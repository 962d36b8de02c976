import QtQuick
import Ostrel.Widgets

// The start button's full-width cell: the button as wide as a 4-cell widget, at the right edge.
Item {
    id: cell
    implicitHeight: button.implicitHeight
    StartButton {
        id: button
        objectName: "rightAlignedStart"
        width: DashboardGrid.cellWidth(cell.width)
        height: implicitHeight
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
    }
}
