import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// Network speed: the newest sample as text and the last 30 seconds as a line chart.
CommonCard {
    id: card
    objectName: "networkSpeed"
    implicitHeight: Theme.widgetHeight(2)
    radius: 20
    hoverEnabled: false
    TrafficFigures { id: figures }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: Theme.mAp(16)
            Layout.rightMargin: Theme.mAp(16)
            Layout.topMargin: Theme.mAp(16)
            spacing: 8
            InfoHeader {
                Layout.fillWidth: true
                basePadding: 0
                label: AppLocalizations.networkSpeed
                iconName: Theme.iconName(0xECD6)
            }
            Text {
                objectName: "speedText"
                text: figures.speedText
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
            }
        }
        LineChart {
            objectName: "speedChart"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 16
            model: figures.speedModel
            color: Theme.primary
            duration: 0
        }
    }
}
