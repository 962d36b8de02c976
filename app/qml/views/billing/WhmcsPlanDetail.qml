pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// One plan in full: allowances, validity, usage and its credentials as selectable texts. The
// password stays masked until the user reveals it.
ColumnLayout {
    id: detail
    objectName: "whmcsPlanDetail"
    required property var service
    property bool passwordShown: false

    spacing: 0
    WhmcsPlanQuota {
        Layout.fillWidth: true
        service: detail.service
    }
    WhmcsPlanUsage {
        Layout.fillWidth: true
        service: detail.service
    }
    Rectangle {
        visible: detail.service.credentials.length > 0
        Layout.fillWidth: true
        Layout.topMargin: 12
        Layout.bottomMargin: 12
        implicitHeight: 1
        color: Theme.outlineVariant
    }
    Repeater {
        model: detail.service.credentials
        delegate: RowLayout {
            id: entry
            required property var modelData
            objectName: "credential_" + modelData.key
            readonly property bool masked: modelData.secret && !detail.passwordShown
            Layout.fillWidth: true
            Layout.bottomMargin: 8
            spacing: 0
            TooltipText {
                Layout.preferredWidth: 96
                text: entry.modelData.label
                font: Theme.titleSmall
                color: Theme.withOpacity(Theme.onSurface, 0.8)
            }
            TextEdit {
                objectName: "credentialValue"
                Layout.fillWidth: true
                visible: !entry.masked
                readOnly: true
                selectByMouse: true
                textFormat: TextEdit.PlainText
                wrapMode: TextEdit.WrapAnywhere
                text: entry.masked ? "" : entry.modelData.value
                font: Theme.bodyMedium
                color: Theme.onSurface
                selectionColor: Theme.primary
                selectedTextColor: Theme.onPrimary
            }
            Text {
                objectName: "maskedValue"
                Layout.fillWidth: true
                visible: entry.masked
                text: "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022"
                textFormat: Text.PlainText
                font: Theme.bodyMedium
                color: Theme.onSurface
            }
            CommonMinIconButtonTheme {
                visible: entry.modelData.secret
                IconButton {
                    objectName: "revealButton"
                    tip: AppLocalizations.password
                    iconName: Theme.iconName(detail.passwordShown ? 0xF4A1 : 0xF4A0)
                    onClicked: detail.passwordShown = !detail.passwordShown
                }
            }
        }
    }
}
