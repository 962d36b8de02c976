import QtQuick
import Ostrel.Widgets

// A "more" row: a rounded card with a label and a forward arrow (or its own trailing part).
Item {
    id: more
    property string label
    property Component trailing
    // The row's layout: owners place their own trailing item into tile.trailingSlot.
    readonly property alias tile: tile
    signal pressed()
    implicitWidth: card.implicitWidth + 32
    implicitHeight: card.implicitHeight + 8
    CommonCard {
        id: card
        x: 16
        y: 4
        width: more.width - 32
        radius: 24
        onClicked: more.pressed()
        ListTile {
            id: tile
            width: parent.width
            title: more.label
            titleFont: Theme.bodyLarge
            leftInset: 16
            rightInset: 16
            titleGap: 0
            minVerticalPadding: 16
            minHeight: 0
            trailing: more.trailing ? more.trailing : tile.trailingSlot.children.length > 0 ? null : arrow
        }
    }
    Component {
        id: arrow
        Icon {
            name: "arrow_forward_ios"
            size: 18
        }
    }
}
