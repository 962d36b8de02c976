pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One log line: the text in its level's colour (selectable), then a chip with the level (a tap
// filters the page by it) and the time.
Item {
    id: item
    property string payload
    property string level
    property string dateTime
    signal keyword(string text)

    implicitHeight: column.implicitHeight + 8 + 12
    readonly property color levelColor: {
        switch (item.level) {
        case "debug": return Theme.onSurfaceVariant
        case "warning": return Theme.tertiary
        case "error": return Theme.error
        case "silent": return Theme.outline
        default: return Theme.onSurface
        }
    }

    ColumnLayout {
        id: column
        x: 16
        y: 8
        width: item.width - 32
        spacing: 0
        TextEdit {
            objectName: "logPayload"
            Layout.fillWidth: true
            text: item.payload
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: item.levelColor
            font: Theme.bodyLarge
        }
        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 4
            spacing: 8
            CommonChip {
                objectName: "levelChip"
                label: item.level
                pressable: true
                onTapped: item.keyword(item.level)
            }
            Text {
                Layout.fillWidth: true
                text: item.dateTime
                textFormat: Text.PlainText
                horizontalAlignment: Text.AlignRight
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
        }
    }
}
