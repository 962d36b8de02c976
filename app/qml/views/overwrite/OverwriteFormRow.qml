import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The label-and-value row of every override editor sheet: the title on the left and, when given,
// a trailing value (one line, cut with an ellipsis) on the right, in a row of the card group
// (Scope.itemPosition). With a trailing part the title takes at most half of the width.
Item {
    id: formRow
    property string title
    // The title's font; the row's own when unset.
    property var titleStyle: undefined
    // The title's colour while the row is valid (an invalid row's title is in the error colour).
    property color titleColor: Theme.onSurface
    property Component trailing: null
    // The trailing part as an item made by the caller (whose bindings may then use the caller's own
    // ids); placed like a loaded trailing part, at the end, as wide as it needs up to the room left.
    property Item trailingItem: null
    readonly property bool hasTrailing: formRow.trailing !== null || formRow.trailingItem !== null
    property bool invalid: false
    // Runs when the row is pressed; a row without one only shows its press.
    property var pressAction: null
    readonly property alias card: card

    implicitWidth: card.implicitWidth
    implicitHeight: card.implicitHeight

    FontMetrics {
        id: bodyLarge
        font: Theme.bodyLarge
    }

    DecorationListItem {
        id: card
        width: formRow.width
        isError: formRow.invalid
        onClicked: {
            const action = formRow.pressAction
            if (action)
                action()
        }
        Item {
            id: layout
            parent: card.tile.titleSlot
            implicitHeight: line.implicitHeight
            RowLayout {
                id: line
                width: layout.width
                anchors.verticalCenter: parent.verticalCenter
                spacing: 16
                TooltipLabel {
                    objectName: "formRowTitle"
                    text: formRow.title
                    color: formRow.invalid ? Theme.error : formRow.titleColor
                    font: formRow.titleStyle !== undefined ? formRow.titleStyle : Theme.bodyLarge
                    Layout.fillWidth: !formRow.hasTrailing
                    Layout.maximumWidth: !formRow.hasTrailing ? -1 : (layout.width - 16) * 0.5
                }
                Item {
                    id: trailingBox
                    objectName: "formRowTrailing"
                    visible: formRow.hasTrailing
                    Layout.fillWidth: true
                    Layout.preferredHeight: bodyLarge.height + 24
                    Loader {
                        id: trailingLoader
                        anchors.right: parent.right
                        anchors.verticalCenter: parent.verticalCenter
                        width: Math.min(implicitWidth, parent.width)
                        sourceComponent: formRow.trailing
                        // Icons of the trailing part are small and muted; texts keep one line.
                        onLoaded: {
                            const part = trailingLoader.item
                            if ("size" in part && "name" in part) {
                                part.size = Theme.ap(16)
                                part.color = Theme.withOpacity(Theme.onSurface, 0.6)
                            }
                            if ("elide" in part) {
                                part.elide = Text.ElideRight
                                part.maximumLineCount = 1
                            }
                        }
                    }
                    Binding {
                        target: formRow.trailingItem
                        when: formRow.trailingItem !== null
                        property: "parent"
                        value: trailingBox
                    }
                    Binding {
                        target: formRow.trailingItem
                        when: formRow.trailingItem !== null
                        property: "x"
                        value: trailingBox.width - (formRow.trailingItem ? formRow.trailingItem.width : 0)
                    }
                    Binding {
                        target: formRow.trailingItem
                        when: formRow.trailingItem !== null
                        property: "y"
                        value: (trailingBox.height - (formRow.trailingItem ? formRow.trailingItem.height : 0)) / 2
                    }
                    Binding {
                        target: formRow.trailingItem
                        when: formRow.trailingItem !== null
                        property: "width"
                        value: Math.min(formRow.trailingItem ? formRow.trailingItem.implicitWidth : 0, trailingBox.width)
                    }
                }
            }
        }
    }
}
