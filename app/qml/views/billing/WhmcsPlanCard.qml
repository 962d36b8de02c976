import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// A plan in the list: its name, allowances and validity, and whether it is in use. A press
// opens its detail.
CommonCard {
    id: card
    objectName: "whmcsPlanCard_" + service.id
    required property var service
    signal open()
    signal use()

    type: CommonCard.Filled
    radius: 16
    contentPadding: 12
    onClicked: card.open()

    ColumnLayout {
        spacing: 12
        width: parent ? parent.width : 0
        WhmcsPlanTitle {
            Layout.fillWidth: true
            service: card.service
        }
        WhmcsPlanQuota {
            Layout.fillWidth: true
            service: card.service
        }
        WhmcsPlanState {
            Layout.fillWidth: true
            isActive: card.service.isActive
            onUse: card.use()
        }
    }
}
