import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The signed-in account: (full size) a person badge, the name over the e-mail, then refresh and
// sign-out. Compact, or without a name, the e-mail alone.
RowLayout {
    id: header
    objectName: "whmcsAccountHeader"
    required property WhmcsSessionWatcher session
    property bool compact: false
    readonly property bool showName: !compact && session.accountName.length > 0

    spacing: 0

    Rectangle {
        visible: !header.compact
        Layout.preferredWidth: 40
        Layout.preferredHeight: 40
        Layout.rightMargin: 12
        radius: 20
        color: Theme.primaryContainer
        Icon {
            anchors.centerIn: parent
            name: Theme.iconName(0xE497)
            size: 22
            color: Theme.onPrimaryContainer
        }
    }
    ColumnLayout {
        Layout.fillWidth: true
        spacing: 0
        TooltipText {
            objectName: "accountName"
            Layout.fillWidth: true
            visible: header.showName
            text: header.session.accountName
            font.family: Theme.titleMedium.family
            font.pixelSize: Theme.titleMedium.pixelSize
            font.weight: Font.Medium
            color: Theme.onSurface
        }
        TooltipText {
            objectName: "accountEmail"
            Layout.fillWidth: true
            text: header.session.accountEmail
            font.family: header.showName ? Theme.bodySmall.family : Theme.bodyMedium.family
            font.pixelSize: header.showName ? Theme.bodySmall.pixelSize : Theme.bodyMedium.pixelSize - 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
    }
    CommonMinIconButtonTheme {
        Row {
        IconButton {
            objectName: "refreshButton"
            tip: AppLocalizations.update
            iconName: header.session.busy ? "" : Theme.iconName(0xE514)
            enabled: !header.session.busy
            onClicked: header.session.refresh()
            CommonCircleLoading {
                anchors.centerIn: parent
                width: 20
                height: 20
                visible: header.session.busy
            }
        }
        IconButton {
            objectName: "logoutButton"
            tip: AppLocalizations.logout
            iconName: Theme.iconName(0xE3B3)
            onClicked: header.session.logout()
        }
        }
    }
}
