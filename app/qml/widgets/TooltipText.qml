import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A text cut with an ellipsis that shows its whole text in a tooltip on a long press, only when
// it was cut.
Text {
    id: label
    readonly property bool showsTip: tip.visible
    textFormat: Text.PlainText
    maximumLineCount: 1
    elide: Text.ElideRight
    wrapMode: maximumLineCount > 1 ? Text.Wrap : Text.NoWrap
    TapHandler {
        onLongPressed: if (label.truncated) tip.open()
    }
    ToolTip {
        id: tip
        text: label.text
        timeout: 3000
        y: -height - 4
    }
}
