import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// One plan in a line: its name, then its usage and status at the right.
CommonCard {
    id: row
    objectName: "whmcsServiceRow_" + service.id
    required property var service

    type: CommonCard.Filled
    radius: 16
    leftPadding: 12
    rightPadding: 12
    topPadding: 8
    bottomPadding: 8

    RowLayout {
        id: line
        spacing: 12
        width: parent ? parent.width : 0
        readonly property real share: Math.max(0, width - spacing) / 5
        TooltipText {
            Layout.preferredWidth: Math.min(implicitWidth, line.share * 2)
            text: row.service.label
            font: Theme.titleSmall
            color: Theme.onSurface
        }
        Text {
            objectName: "rowDetails"
            Layout.fillWidth: true
            Layout.maximumWidth: line.share * 3
            Layout.alignment: Qt.AlignRight | Qt.AlignVCenter
            horizontalAlignment: Text.AlignRight
            text: row.service.rowDetails
            textFormat: Text.PlainText
            maximumLineCount: 1
            elide: Text.ElideRight
            font: Theme.bodySmall
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
    }
}
