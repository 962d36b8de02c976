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
    // The title's colour; the error colour while invalid, else on-surface, when unset.
    property var titleColor: undefined
    property Component trailing: null
    // Where an owner places its own trailing item (parent: row.trailingSlot), in place of the
    // trailing component; the item lays itself out in the slot (anchored right, or filling it).
    readonly property alias trailingSlot: trailingSlot
    readonly property bool hasTrailing: formRow.trailing !== null || trailingSlot.children.length > 0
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
                    color: formRow.titleColor !== undefined ? formRow.titleColor
                                                            : formRow.invalid ? Theme.error : Theme.onSurface
                    font: formRow.titleStyle !== undefined ? formRow.titleStyle : Theme.bodyLarge
                    Layout.fillWidth: !formRow.hasTrailing
                    Layout.maximumWidth: formRow.hasTrailing ? (layout.width - 16) * 0.5 : -1
                }
                Item {
                    objectName: "formRowTrailing"
                    visible: formRow.hasTrailing
                    Layout.fillWidth: true
                    Layout.preferredHeight: bodyLarge.height + 24
                    Item {
                        id: trailingSlot
                        anchors.fill: parent
                    }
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
                }
            }
        }
    }
}
