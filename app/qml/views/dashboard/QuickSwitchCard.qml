pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// A quick switch: the header, "Options" and a switch; a press on the card opens a sheet with the
// switch's setting rows.
CommonCard {
    id: card
    property string label
    property string iconName
    property bool on: false
    // The rows of the sheet.
    property Component items
    signal switchedTo(bool value)

    implicitHeight: Theme.widgetHeight(1)
    radius: 20
    infoLabel: label
    infoIcon: iconName
    // The open sheet's route.
    property var sheetHandle: null
    onClicked: sheetHandle = Navigator.showSheet(sheet, { title: card.label })

    RowLayout {
        anchors.fill: parent
        anchors.leftMargin: Theme.mAp(16)
        anchors.topMargin: 4
        anchors.rightMargin: 8
        anchors.bottomMargin: 8
        spacing: 8
        TooltipText {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignVCenter
            text: AppLocalizations.options
            font.family: Theme.titleSmall.family
            font.weight: Theme.titleSmall.weight
            font.pixelSize: Theme.titleSmall.pixelSize - 2
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
        Switch {
            objectName: "quickSwitch"
            Layout.alignment: Qt.AlignVCenter
            checked: card.on
            onToggled: {
                const next = checked
                checked = Qt.binding(() => card.on)
                card.switchedTo(next)
            }
        }
    }

    Component {
        id: sheet
        DashboardSheet {
            objectName: "quickSwitchSheet"
            Loader {
                objectName: "sheetItems"
                width: parent ? parent.width : 0
                sourceComponent: card.items
            }
        }
    }
}
