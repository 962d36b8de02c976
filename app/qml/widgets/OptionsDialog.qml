pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A pick-one dialog: one radio row per option (as the radio rows of ListItem); choosing one
// closes the dialog with it, a dismissal closes it with undefined. The current option is scrolled
// into view.
RouteDialog {
    id: dialog
    property var options: []
    property var value
    property var textBuilder: v => String(v)

    leftPadding: 8
    topPadding: 16
    rightPadding: 8
    bottomPadding: 16

    Column {
        id: list
        objectName: "optionsList"
        Repeater {
            id: rows
            model: dialog.options
            AbstractButton {
                id: option
                required property var modelData
                required property int index
                objectName: "option" + index
                width: list.width
                implicitHeight: implicitContentHeight
                hoverEnabled: true
                onClicked: dialog.finish(modelData)
                background: Rectangle {
                    color: Theme.withOpacity(Theme.onSurface, option.down ? 0.1 : option.hovered ? 0.08 : 0)
                }
                contentItem: ListTile {
                    title: dialog.textBuilder.call(null, option.modelData)
                    leftInset: 12
                    titleGap: 8
                }
                RadioButton {
                    objectName: "rowRadio"
                    parent: (option.contentItem as ListTile).leadingSlot
                    focusPolicy: Qt.NoFocus
                    padding: 0
                    checkable: false
                    checked: option.modelData === dialog.value
                    onClicked: dialog.finish(option.modelData)
                }
            }
        }
        Component.onCompleted: {
            const i = dialog.options.indexOf(dialog.value)
            if (i >= 0)
                Qt.callLater.call(Qt, () => {
                    const row = rows.itemAt(i)
                    if (row)
                        dialog.ensureVisible(row)
                })
        }
    }
}
