import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The row and slot components are made by the loaders of the list and of the list tile, outside
// this file's component context, so they read this file's ids from the enclosing scope.
// qmllint disable unqualified

// The label-and-value row of every override editor sheet: the title on the left and, when given,
// a trailing value (one line, cut with an ellipsis) on the right, in a row of the card group
// (Scope.itemPosition). With a trailing part the title takes at most half of the width.
Item {
    id: formRow
    property string title
    // The title's font; the row's own when unset.
    property var titleStyle: undefined
    property Component trailing: null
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
        titleComponent: Component {
            Item {
                id: layout
                implicitHeight: line.implicitHeight
                RowLayout {
                    id: line
                    width: layout.width
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 16
                    TooltipLabel {
                        objectName: "formRowTitle"
                        text: formRow.title
                        color: formRow.invalid ? Theme.error : Theme.onSurface
                        font: formRow.titleStyle !== undefined ? formRow.titleStyle : Theme.bodyLarge
                        Layout.fillWidth: formRow.trailing === null
                        Layout.maximumWidth: formRow.trailing === null ? -1 : (layout.width - 16) * 0.5
                    }
                    Item {
                        objectName: "formRowTrailing"
                        visible: formRow.trailing !== null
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
                    }
                }
            }
        }
    }
}
