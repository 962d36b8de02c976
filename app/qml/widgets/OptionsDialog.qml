import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Components below are handed to loaders of other files, so they cannot be bound to this file
// and reach its ids through their creation context.
// qmllint disable unqualified
// A pick-one dialog: one radio row per option (as the radio rows of ListItem); choosing one closes the dialog with it, a
// dismissal closes it with undefined. The current option is scrolled into view.
RouteDialog {
    id: dialog
    property var options: []
    property var value
    property var textBuilder: v => String(v)

    leftPadding: 8
    topPadding: 16
    rightPadding: 8
    bottomPadding: 16

    // qmllint disable deferred-property-id
    contentItem: ListView {
        id: list
        objectName: "optionsList"
        implicitHeight: Math.min(contentHeight, 400)
        clip: true
        model: dialog.options
        delegate: AbstractButton {
            id: option
            required property var modelData
            required property int index
            objectName: "option" + index
            width: ListView.view.width
            implicitHeight: tile.implicitHeight
            hoverEnabled: true
            onClicked: dialog.finish(modelData)
            background: Rectangle {
                color: Theme.withOpacity(Theme.onSurface, option.down ? 0.1 : option.hovered ? 0.08 : 0)
            }
            contentItem: ListTile {
                id: tile
                title: dialog.textBuilder.call(null, option.modelData)
                leftInset: 12
                titleGap: 8
                leading: Component {
                    RadioButton {
                        objectName: "rowRadio"
                        focusPolicy: Qt.NoFocus
                        padding: 0
                        checkable: false
                        checked: option.modelData === dialog.value
                        onClicked: dialog.finish(option.modelData)
                    }
                }
            }
        }
        Component.onCompleted: {
            const i = dialog.options.indexOf(dialog.value)
            if (i >= 0)
                Qt.callLater(() => list.positionViewAtIndex(i, ListView.Contain))
        }
    }
}
