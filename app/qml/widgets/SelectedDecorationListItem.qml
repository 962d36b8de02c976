import QtQuick
import Ostrel.Widgets

// A selectable group row with a round check box at its end: a tap selects while the list is in
// selection mode and presses the row otherwise.
DecorationListItem {
    id: row
    property bool isSelecting: false
    signal toggleSelected()
    signal rowPressed()
    contentLeft: 16
    contentRight: 0
    CommonCheckBox {
        objectName: "rowCheckBox"
        parent: row.tile.trailingSlot
        checked: row.selected
        checkable: false
        onClicked: row.toggleSelected()
    }
    onClicked: isSelecting ? toggleSelected() : rowPressed()
}
