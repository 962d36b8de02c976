pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// A vertical list that animates changes of its items by key: new rows grow and fade in, rows
// whose key is gone collapse towards their top edge and fade out in place, and rows that stay
// slide to their new place. The owner simply passes a new list. Rows that no delegate shows settle
// on the model's own clock, so rows removed out of view leave the list too.
ListView {
    id: list
    // The items in display order, each a map whose `keyField` holds its key.
    property var items: []
    property string keyField: "key"
    // Builds one row's content; its property `modelItem` receives the item.
    property Component rowDelegate
    // Handed to every row that declares `rowContext` (the owning page, say), so a row needs no
    // lookup outside its own component.
    property var rowContext: null
    // Placed below every row but the last (the connections page passes a hairline divider); it
    // grows, fades and collapses with its row.
    property Component separator: null
    property int animationDuration: 300
    readonly property int motionDuration: Theme.duration(animationDuration)
    readonly property var easeOut: [0.215, 0.61, 0.355, 1.0, 1, 1]

    onItemsChanged: keyedModel.setItems(items)
    Component.onCompleted: keyedModel.setItems(items)
    model: KeyedListModel {
        id: keyedModel
        keyField: list.keyField
        duration: list.motionDuration
    }
    reuseItems: false

    move: Transition { NumberAnimation { properties: "y"; duration: list.motionDuration; easing.type: Easing.Bezier; easing.bezierCurve: list.easeOut } }
    moveDisplaced: Transition { NumberAnimation { properties: "y"; duration: list.motionDuration; easing.type: Easing.Bezier; easing.bezierCurve: list.easeOut } }
    displaced: Transition { NumberAnimation { properties: "y"; duration: list.motionDuration; easing.type: Easing.Bezier; easing.bezierCurve: list.easeOut } }

    delegate: Item {
        id: row
        required property var item
        required property var key
        required property bool removing
        required property bool animating
        required property int index
        readonly property bool last: row.index === list.count - 1
        // The item the row's content shows: the row's model item, the last one it had once the
        // row is let go and its roles read undefined while it is taken down.
        property var lastItem
        readonly property var shownItem: row.item !== undefined ? row.item : row.lastItem
        onItemChanged: if (row.item !== undefined) row.lastItem = row.item
        // 0: collapsed and transparent, 1: full height.
        property real presence: animating && !removing ? 0 : 1
        readonly property real target: removing ? 0 : 1
        objectName: "row_" + key
        width: ListView.view ? ListView.view.width : 0
        height: (content.implicitHeight + separatorSlot.height) * presence
        opacity: presence
        clip: true

        function play() {
            grow.stop()
            grow.from = presence
            grow.to = target
            grow.easing.bezierCurve = removing ? [0.55, 0.055, 0.675, 0.19, 1, 1] : list.easeOut
            grow.start()
        }
        onTargetChanged: play()
        Component.onCompleted: {
            row.lastItem = row.item
            if (animating)
                play()
        }

        NumberAnimation {
            id: grow
            target: row
            property: "presence"
            duration: list.motionDuration
            easing.type: Easing.Bezier
            onFinished: if (row.presence === row.target) keyedModel.settle(row.key)
        }

        Loader {
            id: content
            width: row.width
            sourceComponent: list.rowDelegate
            onLoaded: {
                content.item.modelItem = Qt.binding(() => row.shownItem)
                if ("rowContext" in content.item)
                    content.item.rowContext = Qt.binding(() => list.rowContext)
            }
        }
        Loader {
            id: separatorSlot
            objectName: "rowSeparator"
            y: content.implicitHeight
            width: row.width
            height: active && item ? (item as Item).implicitHeight : 0
            active: list.separator !== null && !row.last
            sourceComponent: list.separator
        }
    }
}
