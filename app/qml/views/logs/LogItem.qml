pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// One log line: the text in its level's colour (selectable), then a chip with the level (a tap
// filters the page by it) and the time.
// Rows are laid out by hand (no layouts) and the text is a plain Text: a page following the end
// lays out every line that scrolls past. Selection needs an editor, which is loaded only while
// the pointer is over the row or a selection is kept, and takes the Text's place line for line.
Item {
    id: item
    property string payload
    property string level
    property string dateTime
    signal keyword(string text)

    implicitHeight: 8 + payloadText.height + 4 + footerHeight + 12
    readonly property real footerHeight: Math.max(chip.implicitHeight, time.implicitHeight)
    readonly property color levelColor: {
        switch (item.level) {
        case "debug": return Theme.onSurfaceVariant
        case "warning": return Theme.tertiary
        case "error": return Theme.error
        case "silent": return Theme.outline
        default: return Theme.onSurface
        }
    }

    Text {
        id: payloadText
        objectName: "logPayload"
        x: 16
        y: 8
        width: item.width - 32
        text: item.payload
        textFormat: Text.PlainText
        wrapMode: Text.WrapAtWordBoundaryOrAnywhere
        color: item.levelColor
        font: Theme.bodyLarge
        visible: !selectable.active
    }
    HoverHandler { id: hover }
    Loader {
        id: selectable
        x: payloadText.x
        y: payloadText.y
        width: payloadText.width
        active: hover.hovered || selectable.keepsSelection
        property bool keepsSelection: false
        sourceComponent: TextEdit {
            objectName: "logPayloadSelectable"
            width: selectable.width
            text: item.payload
            textFormat: TextEdit.PlainText
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.WrapAtWordBoundaryOrAnywhere
            color: item.levelColor
            font: Theme.bodyLarge
            onSelectedTextChanged: selectable.keepsSelection = selectedText.length > 0
        }
    }
    CommonChip {
        id: chip
        objectName: "levelChip"
        x: 16
        y: payloadText.y + payloadText.height + 4 + (item.footerHeight - height) / 2
        label: item.level
        pressable: true
        onTapped: item.keyword(item.level)
    }
    Text {
        id: time
        x: chip.x + chip.width + 8
        y: payloadText.y + payloadText.height + 4 + (item.footerHeight - height) / 2
        width: Math.max(0, item.width - 16 - x)
        text: item.dateTime
        textFormat: Text.PlainText
        horizontalAlignment: Text.AlignRight
        maximumLineCount: 1
        elide: Text.ElideRight
        color: Theme.onSurfaceVariant
        font: Theme.bodySmall
    }
}
