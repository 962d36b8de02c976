import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The title of a section of rows, with optional actions at its right.
Item {
    id: header
    property string title
    property alias actions: actionRow.data
    property real leftInset: 16 * Theme.mAp(1)
    property real topInset: 24 * Theme.mAp(1)
    property real rightInset: 8 * Theme.mAp(1)
    property real bottomInset: 8 * Theme.mAp(1)
    implicitHeight: topInset + row.implicitHeight + bottomInset
    implicitWidth: leftInset + row.implicitWidth + rightInset
    RowLayout {
        id: row
        x: header.leftInset
        y: header.topInset
        width: header.width - header.leftInset - header.rightInset
        Text {
            objectName: "headerTitle"
            Layout.fillWidth: true
            text: header.title
            textFormat: Text.PlainText
            maximumLineCount: 2
            wrapMode: Text.Wrap
            elide: Text.ElideRight
            color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
            font.family: Theme.labelLarge.family
            font.pixelSize: Theme.labelLarge.pixelSize
            font.letterSpacing: Theme.labelLarge.letterSpacing
            font.weight: Font.DemiBold
        }
        Row {
            id: actionRow
            spacing: 8
        }
    }
}
