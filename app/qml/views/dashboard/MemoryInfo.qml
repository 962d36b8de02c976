import QtQuick
import Ostrel.Widgets

// The memory in use, read every 2 seconds while the dashboard is shown; a press asks the core to
// collect its garbage.
CommonCard {
    id: card
    objectName: "memoryInfo"
    implicitHeight: Theme.widgetHeight(1)
    radius: 20
    infoLabel: AppLocalizations.memoryInfo
    infoIcon: Theme.iconName(0xE3DB)
    onClicked: memory.requestGc()

    MemoryFigure { id: memory }
    FontMetrics {
        id: bodyMetrics
        font: Theme.bodyMedium
    }
    ActivePolling {
        id: polling
        objectName: "memoryPolling"
        name: "MemoryInfo"
        interval: 2000
        Component.onCompleted: memory.attach(polling)
    }

    Row {
        anchors.left: parent.left
        anchors.bottom: parent.bottom
        anchors.leftMargin: Theme.mAp(16)
        anchors.bottomMargin: Theme.mAp(16)
        height: bodyMetrics.height + 2
        spacing: 8
        Text {
            objectName: "memoryValue"
            text: memory.parts[0]
            textFormat: Text.PlainText
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize + 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
        Text {
            text: memory.parts[1]
            textFormat: Text.PlainText
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize + 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
    }
}
