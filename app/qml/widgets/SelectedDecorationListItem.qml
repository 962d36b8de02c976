import QtQuick
import Ostrel.Widgets

// Components below are handed to loaders of other files, so they cannot be bound to this file
// and reach its ids through their creation context.
// qmllint disable unqualified
// A selectable group row with a round check box at its end: a tap selects while the list is in
// selection mode and presses the row otherwise.
DecorationListItem {
    id: row
    property bool isSelecting: false
    signal toggleSelected()
    signal rowPressed()
    contentLeft: 16
    contentRight: 0
    trailing: Component {
        CommonCheckBox {
            objectName: "rowCheckBox"
            checked: row.selected
            checkable: false
            onClicked: row.toggleSelected()
        }
    }
    onClicked: isSelecting ? toggleSelected() : rowPressed()
}
