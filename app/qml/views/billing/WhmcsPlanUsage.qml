import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The traffic used, and with a known allowance a bar of the share (error colour from 90 % on)
// and what remains. Nothing without traffic figures.
ColumnLayout {
    id: usage
    required property var service
    readonly property bool limitKnown: service.hasTraffic && service.limitKnown
    visible: service.hasTraffic
    spacing: 0
    RowLayout {
        Layout.fillWidth: true
        Layout.topMargin: 12
        spacing: 12
        Text {
            text: AppLocalizations.usedTraffic
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
        TooltipText {
            objectName: "usageText"
            Layout.fillWidth: true
            horizontalAlignment: Text.AlignRight
            text: usage.service.hasTraffic ? usage.service.usageText : ""
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize
            font.weight: Font.Medium
            color: Theme.onSurfaceVariant
        }
    }
    Rectangle {
        objectName: "usageBar"
        visible: usage.limitKnown
        Layout.fillWidth: true
        Layout.topMargin: 6
        implicitHeight: 4
        radius: 2
        color: Theme.withOpacity(Theme.primary, 0.15)
        Rectangle {
            objectName: "usageFill"
            height: parent.height
            radius: 2
            width: parent.width * (usage.limitKnown ? usage.service.percent : 0)
            color: usage.limitKnown && usage.service.overLimit ? Theme.error : Theme.primary
        }
    }
    Text {
        objectName: "remainingText"
        visible: usage.limitKnown
        Layout.topMargin: 8
        text: usage.limitKnown ? usage.service.remainingText : ""
        textFormat: Text.PlainText
        font: Theme.bodySmall
        color: Theme.withOpacity(Theme.onSurface, 0.8)
    }
}
