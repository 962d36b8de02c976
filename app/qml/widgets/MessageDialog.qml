pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// A message with a confirm and an optional cancel button (cancelText given): true, false, or
// undefined when dismissed. The message is selectable plain text in a box that scrolls past 200 px.
// rows: a list of {label, message} shown instead as one group of rows (the update results), each
// text cut to its lines with the whole text in a tooltip.
// runs: a list of {text, style, color} shown instead as styled plain lines; style and color name
// the theme's roles ("headlineSmall", "primary").
RouteDialog {
    id: dialog
    property string text
    property string confirmText: AppLocalizations.confirm
    property string cancelText
    property var rows: []
    property var runs: []
    readonly property bool listed: dialog.rows.length > 0

    // Enter confirms, as the dialog's default button.
    focus: true

    leftPadding: listed ? 16 : 24
    rightPadding: listed ? 16 : 24
    topPadding: listed ? 12 : 16
    background: Rectangle {
        color: dialog.listed ? Theme.surfaceContainerLow : Theme.surfaceContainerHigh
        radius: Theme.radiusDialog
    }

    Item {
        objectName: "enterConfirms"
        focus: true
        Keys.onReturnPressed: dialog.finish(true)
        Keys.onEnterPressed: dialog.finish(true)
    }
    Flickable {
        id: messageBox
        objectName: "messageBox"
        visible: dialog.text.length > 0 && dialog.runs.length === 0
        implicitHeight: Math.min(200, messageText.implicitHeight)
        height: implicitHeight
        contentHeight: messageText.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: ScrollBar {
            policy: messageBox.contentHeight > messageBox.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }
        TextEdit {
            id: messageText
            objectName: "messageText"
            width: messageBox.width
            text: dialog.text
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            color: Theme.onSurfaceVariant
            selectionColor: Theme.withOpacity(Theme.primary, 0.4)
            selectedTextColor: Theme.onSurface
            font: Theme.labelLarge
        }
    }
    Column {
        objectName: "messageRuns"
        visible: dialog.runs.length > 0
        spacing: 8
        Repeater {
            model: dialog.runs
            Text {
                required property var modelData
                width: parent.width
                text: modelData.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                color: modelData.color ? Theme[modelData.color] : Theme.onSurfaceVariant
                font: Theme[modelData.style] ?? Theme.bodyMedium
            }
        }
    }
    SectionV3 {
        objectName: "messageRows"
        visible: dialog.listed
        Repeater {
            model: dialog.rows
            DecorationListItem {
                id: row
                required property var modelData
                Layout.fillWidth: true
                hoverEnabled: false
                focusPolicy: Qt.NoFocus
                contentLeft: 16
                contentRight: 16
                title: row.modelData.label
                subtitle: row.modelData.message
                cutTextTooltips: true
            }
        }
    }

    footer: DialogButtonBox {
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
