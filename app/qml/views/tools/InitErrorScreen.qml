import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The only screen when start-up fails: the error and its stack trace, selectable, and a button
// that copies both.
Page {
    id: screen
    objectName: "initErrorScreen"
    property var error
    property var stackTrace
    readonly property string errorText: InitErrorReport.textOf(screen.error)
    readonly property string stackTraceText: InitErrorReport.textOf(screen.stackTrace)

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        height: 56
        background: Rectangle { color: Theme.error }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            x: 16
            text: "Init Failed"
            textFormat: Text.PlainText
            color: Theme.onError
            font: Theme.titleLarge
        }
    }

    Flickable {
        id: scroll
        anchors.fill: parent
        contentHeight: column.implicitHeight + 32
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            x: 16
            y: 16
            width: scroll.width - 32
            spacing: 0

            RowLayout {
                Layout.fillWidth: true
                spacing: 12
                Icon {
                    name: "error_outline"
                    size: 32
                    color: Theme.error
                }
                Text {
                    objectName: "headline"
                    Layout.fillWidth: true
                    text: "The application encountered a critical error during startup and cannot continue."
                    textFormat: Text.PlainText
                    wrapMode: Text.Wrap
                    color: Theme.onSurface
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
            }
            Item { implicitHeight: 24 }
            Text {
                Layout.bottomMargin: 8
                text: "Error Details:"
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.pixelSize: 15
                font.weight: Font.Bold
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: errorBox.implicitHeight + 24
                radius: 8
                color: Theme.withOpacity(Theme.errorContainer, 0.5)
                border.width: 1
                border.color: Theme.withOpacity(Theme.error, 0.5)
                TextEdit {
                    id: errorBox
                    objectName: "errorText"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: screen.errorText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.Wrap
                    color: Theme.onErrorContainer
                    font.weight: Font.DemiBold
                }
            }
            Item { implicitHeight: 24 }
            Text {
                Layout.bottomMargin: 8
                text: "Stack Trace:"
                textFormat: Text.PlainText
                color: Theme.onSurface
                font.pixelSize: 15
                font.weight: Font.Bold
            }
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: stackBox.implicitHeight + 24
                radius: 8
                color: Theme.dark ? "#212121" : "#eeeeee"
                border.width: 1
                border.color: Theme.withOpacity("#9e9e9e", 0.5)
                TextEdit {
                    id: stackBox
                    objectName: "stackTraceText"
                    x: 12
                    y: 12
                    width: parent.width - 24
                    text: screen.stackTraceText
                    textFormat: TextEdit.PlainText
                    readOnly: true
                    selectByMouse: true
                    wrapMode: TextEdit.WrapAnywhere
                    color: Theme.onSurface
                    font.family: Theme.monoFamily
                    font.pixelSize: 12
                }
            }
            Item { implicitHeight: 80 }
        }
    }

    AbstractButton {
        id: copyButton
        objectName: "copyDetails"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        padding: 16
        implicitWidth: leftPadding + implicitContentWidth + rightPadding
        implicitHeight: 56
        background: Rectangle {
            radius: Theme.radiusFab
            color: copyButton.down ? Theme.darken(Theme.error) : Theme.error
        }
        contentItem: RowLayout {
            spacing: 12
            Icon {
                name: "content_copy"
                color: Theme.onError
            }
            Text {
                text: "Copy Details"
                textFormat: Text.PlainText
                color: Theme.onError
                font: Theme.labelLarge
            }
        }
        onClicked: {
            InitErrorReport.copy(screen.error, screen.stackTrace)
            snackBar.show("Error details copied to clipboard")
        }
    }

    SnackBar {
        id: snackBar
        objectName: "snackBar"
        duration: 2000
        z: 2
    }
}
