import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// Whether the plan is the one in use; an inactive plan offers "Use this plan".
RowLayout {
    id: planState
    property bool isActive: false
    signal use()

    spacing: 0
    Rectangle {
        objectName: "planBadge"
        implicitWidth: badgeRow.implicitWidth + 16
        implicitHeight: badgeRow.implicitHeight + 6
        radius: 8
        color: planState.isActive ? Theme.withOpacity(Theme.primary, 0.15) : Theme.surfaceContainerHighest
        border.width: 1
        border.color: planState.isActive ? Theme.primary : Theme.outlineVariant
        Row {
            id: badgeRow
            anchors.centerIn: parent
            spacing: 4
            Icon {
                visible: planState.isActive
                anchors.verticalCenter: parent.verticalCenter
                name: Theme.iconName(0xE159)
                size: 14
                color: Theme.primary
            }
            Text {
                objectName: "badgeText"
                anchors.verticalCenter: parent.verticalCenter
                text: planState.isActive ? AppLocalizations.whmcsInUse : AppLocalizations.whmcsInactive
                textFormat: Text.PlainText
                maximumLineCount: 1
                elide: Text.ElideRight
                font: Theme.labelMedium
                color: planState.isActive ? Theme.primary : Theme.onSurfaceVariant
            }
        }
    }
    Item { Layout.fillWidth: true }
    Button {
        objectName: "useThisPlanButton"
        visible: !planState.isActive
        flat: true
        text: AppLocalizations.whmcsUseThisPlan
        onClicked: planState.use()
    }
}
