import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// Traffic totals: a donut of upload against download, its legend and the two amounts.
CommonCard {
    id: card
    objectName: "trafficUsage"
    implicitHeight: Theme.widgetHeight(2)
    radius: 20
    hoverEnabled: false
    infoLabel: AppLocalizations.trafficUsage
    infoIcon: Theme.iconName(0xE1B3)

    readonly property color uploadColor: Theme.darken3PrimaryContainer()
    readonly property color downloadColor: Theme.darken2SecondaryContainer()

    TrafficFigures {
        id: figures
        uploadColor: card.uploadColor
        downloadColor: card.downloadColor
    }
    FontMetrics {
        id: legendMetrics
        font: Theme.bodySmall
    }

    component DataLine: RowLayout {
        id: line
        property string iconName
        property color tint
        property var parts: ["", ""]
        spacing: 8
        Icon { name: line.iconName; size: 14; color: line.tint }
        Text {
            Layout.fillWidth: true
            text: line.parts[0]
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.onSurface
            elide: Text.ElideRight
            maximumLineCount: 1
        }
        Text {
            text: line.parts[1]
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.withOpacity(Theme.onSurface, 0.6)
        }
    }
    component LegendEntry: Row {
        id: entry
        property string label
        property color tint
        spacing: 4
        Rectangle { width: 20; height: 8; radius: 4; color: entry.tint; anchors.verticalCenter: parent.verticalCenter }
        Text {
            text: entry.label
            textFormat: Text.PlainText
            font: Theme.bodySmall
            color: Theme.onSurface
            elide: Text.ElideRight
            width: Math.min(implicitWidth, entry.parent ? entry.parent.width - 24 : implicitWidth)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.mAp(16)
        anchors.rightMargin: Theme.mAp(16)
        anchors.bottomMargin: Theme.mAp(16)
        spacing: 0
        Item {
            id: chartRow
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            DonutChart {
                id: donut
                objectName: "totalChart"
                width: height
                height: chartRow.height
                model: figures.totalModel
                duration: 300
                textScaleFactor: Theme.textScale
            }
            Item {
                id: legend
                objectName: "legend"
                x: donut.width + 8
                width: chartRow.width - x
                height: chartRow.height
                readonly property real widest: Math.max(legendMetrics.advanceWidth(AppLocalizations.upload),
                                                        legendMetrics.advanceWidth(AppLocalizations.download))
                readonly property bool fits: widest + 24 <= width
                Column {
                    visible: legend.fits
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    spacing: 4
                    LegendEntry { label: AppLocalizations.upload; tint: card.uploadColor }
                    LegendEntry { label: AppLocalizations.download; tint: card.downloadColor }
                }
            }
        }
        DataLine {
            objectName: "uploadLine"
            Layout.fillWidth: true
            iconName: Theme.iconName(0xE0A0)
            tint: card.uploadColor
            parts: figures.upload
        }
        Item { Layout.preferredHeight: 8 }
        DataLine {
            objectName: "downloadLine"
            Layout.fillWidth: true
            iconName: Theme.iconName(0xE097)
            tint: card.downloadColor
            parts: figures.download
        }
    }
}
