pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// A message with a confirm and an optional cancel button: true, false, or undefined when dismissed.
// rows: optional list of {label, message} shown as a list instead of the text.
// runs: optional list of {text, style, color} shown as styled plain lines instead of the text;
// style and color name the theme's roles ("headlineSmall", "primary").
RouteDialog {
    id: dialog
    property string text
    property string confirmText: qsTr("Confirm")
    property string cancelText
    property var rows: []
    property var runs: []

    // Enter confirms, as the dialog's default button.
    focus: true
    contentItem: ColumnLayout {
        spacing: 8
        focus: true
        Keys.onReturnPressed: dialog.finish(true)
        Keys.onEnterPressed: dialog.finish(true)
        Text {
            Layout.fillWidth: true
            visible: dialog.text.length > 0 && dialog.runs.length === 0
            text: dialog.text
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
        }
        Repeater {
            model: dialog.runs
            Text {
                required property var modelData
                Layout.fillWidth: true
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: modelData.color ? Theme[modelData.color] : Theme.onSurfaceVariant
                font: Theme[modelData.style] ?? Theme.bodyMedium
            }
        }
        Repeater {
            model: dialog.rows
            ColumnLayout {
                required property var modelData
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: parent.modelData.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.onSurface
                    font: Theme.titleSmall
                }
                Text {
                    Layout.fillWidth: true
                    text: parent.modelData.message
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    color: Theme.onSurfaceVariant
                    font: Theme.bodySmall
                }
            }
        }
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: Item {}
        Button {
            objectName: "cancelButton"
            visible: dialog.cancelText.length > 0
            text: dialog.cancelText
            flat: true
            onClicked: dialog.finish(false)
        }
        Button {
            objectName: "confirmButton"
            text: dialog.confirmText
            flat: true
            onClicked: dialog.finish(true)
        }
    }
}
