pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The details of one connection in three sections (basic info, address, proxies) of label and
// value rows; empty values have no row, the proxy chain row is always there. A tap on a row copies
// its value.
ListView {
    id: view
    property var record
    readonly property var sections: TrackerInfoText.detailSections(record)
    readonly property var chains: TrackerInfoText.chains(record)
    readonly property real valueWidth: (width - leftMargin - rightMargin) * 0.6

    clip: true
    boundsBehavior: Flickable.StopAtBounds
    topMargin: Scope.sheetType === Scope.Page ? 0 : 8
    bottomMargin: 20
    leftMargin: 16
    rightMargin: 16
    spacing: 0
    model: view.sections
    delegate: SectionV3 {
        id: section
        required property var modelData
        required property int index
        width: view.width - view.leftMargin - view.rightMargin
        title: modelData.title
        Repeater {
            model: section.modelData.rows
            DecorationListItem {
                id: row
                required property var modelData
                objectName: "detail_" + modelData.label
                Layout.fillWidth: true
                title: modelData.label
                onClicked: TrackerInfoText.copy(row.modelData.value)
                Text {
                    parent: row.tile.trailingSlot
                    objectName: "detailValue"
                    width: Math.min(implicitWidth, view.valueWidth)
                    text: row.modelData.value
                    textFormat: Text.PlainText
                    wrapMode: Text.WrapAnywhere
                    horizontalAlignment: Text.AlignRight
                    color: Theme.onSurfaceVariant
                    font: Theme.bodyMedium
                }
            }
        }
        DecorationListItem {
            id: chainRow
            objectName: "proxyChainRow"
            visible: section.index === view.sections.length - 1
            Layout.fillWidth: true
            title: AppLocalizations.proxyChains
            Flow {
                parent: chainRow.tile.trailingSlot
                width: view.valueWidth
                layoutDirection: Qt.RightToLeft
                spacing: 6
                Repeater {
                    // Right-aligned in reading order: the flow runs right to left over the reversed names.
                    model: view.chains.slice().reverse()
                    MetaChip {
                        required property string modelData
                        label: modelData
                    }
                }
            }
        }
    }
}
