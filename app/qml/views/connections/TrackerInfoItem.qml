pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One connection or finished request: its address as the title, its age and traffic below, and a
// chip per proxy or group it went through (a tap adds the name as a keyword). A tap on the row
// opens the details beside the content.
AbstractButton {
    id: item
    property string title
    property string meta
    property var chains: []
    // The record, handed to the detail view as it is.
    property var record
    property string detailTitle
    // A close button at the right end (the connections page's rows); a tap emits closeClicked().
    property bool closable: false
    signal keyword(string text)
    signal closeClicked()

    function openDetails() {
        return Navigator.showExtend(detailSheet, { title: item.detailTitle, record: item.record })
    }

    hoverEnabled: true
    leftPadding: 16
    rightPadding: 16
    topPadding: 8
    bottomPadding: 12
    implicitWidth: leftPadding + layout.implicitWidth + rightPadding
    implicitHeight: topPadding + layout.implicitHeight + bottomPadding
    onClicked: item.openDetails()

    background: Rectangle {
        color: Theme.withOpacity(Theme.onSurface, item.down ? 0.1 : item.hovered ? 0.08 : 0)
    }
    // qmllint disable deferred-property-id
    contentItem: RowLayout {
        id: layout
        spacing: 12
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 0
            Text {
                objectName: "trackerTitle"
                Layout.fillWidth: true
                text: item.title
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.bodyLarge
            }
            Text {
                objectName: "trackerMeta"
                Layout.fillWidth: true
                Layout.topMargin: 2
                text: item.meta
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                color: Theme.onSurfaceVariant
                font: Theme.bodySmall
            }
            Flow {
                objectName: "trackerChains"
                Layout.fillWidth: true
                Layout.topMargin: 6
                visible: item.chains.length > 0
                spacing: 6
                Repeater {
                    model: item.chains
                    CommonChip {
                        required property string modelData
                        objectName: "chain_" + modelData
                        label: modelData
                        pressable: true
                        onTapped: item.keyword(modelData)
                    }
                }
            }
        }
        // Only rows that close their connection make the button.
        Repeater {
            model: item.closable ? 1 : 0
            IconButton {
                objectName: "closeConnection"
                Layout.alignment: Qt.AlignTop
                implicitWidth: 40
                implicitHeight: 40
                iconName: Theme.iconName(57569)
                tip: AppLocalizations.blockConnection
                contentItem: Icon {
                    name: Theme.iconName(57569)
                    size: 20
                    color: Theme.onSurfaceVariant
                }
                onClicked: item.closeClicked()
            }
        }
    }

    Component {
        id: detailSheet
        AdaptiveSheetScaffold {
            id: sheet
            property var record
            TrackerInfoDetailView {
                record: sheet.record
            }
        }
    }
}
