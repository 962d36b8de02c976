pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The custom override of the override page: the entries of the profile's own proxy groups and
// rules with their numbers (-1 while not known), and, while the profile has no groups or no rules
// of its own but its configuration has some, a banner offering to copy them over in one step.
ColumnLayout {
    id: customContent
    objectName: "customContent"
    // The profile's id as decimal text.
    required property string profileId
    // The height the content takes at least: the banner sits at the bottom of it.
    property real minimumHeight: 0
    readonly property alias customState: customState
    spacing: 0

    CustomContentState {
        id: customState
        profileId: customContent.profileId
    }

    Component { id: proxyGroupsView; CustomProxyGroupsView {} }
    Component { id: rulesView; CustomRulesView {} }
    // The editors of the groups and of the rules.
    function openProxyGroups() {
        return Navigator.push(proxyGroupsView, { profileId: customContent.profileId })
    }
    function openRules() {
        return Navigator.push(rulesView, { profileId: customContent.profileId })
    }
    // Asks, then replaces the custom groups and rules by the configuration's.
    function quickFill() {
        const state = customState
        return Navigator.showDialog("message", {
            title: AppLocalizations.tip,
            text: AppLocalizations.confirmOverwriteTip,
            confirmText: AppLocalizations.confirm,
            cancelText: AppLocalizations.cancel
        }).finished.connect(answer => {
            if (answer === true)
                state.quickFill()
        })
    }

    // The header and the two entries.
    ColumnLayout {
        id: entries
        Layout.fillWidth: true
        spacing: 0
        Item { implicitHeight: 24 }
        InfoHeader {
            Layout.fillWidth: true
            label: AppLocalizations.custom
        }
        Item { implicitHeight: 8 }
        MoreActionButton {
            id: groupsRow
            objectName: "proxyGroupsEntry"
            Layout.fillWidth: true
            label: AppLocalizations.proxyGroup
            onPressed: customContent.openProxyGroups()
            CustomCountBadge {
                objectName: "groupCountBadge"
                parent: groupsRow.tile.trailingSlot
                count: customState.groupCount
            }
        }
        Item { implicitHeight: 4 }
        MoreActionButton {
            id: rulesRow
            objectName: "rulesEntry"
            Layout.fillWidth: true
            label: AppLocalizations.rule
            onPressed: customContent.openRules()
            CustomCountBadge {
                objectName: "ruleCountBadge"
                parent: rulesRow.tile.trailingSlot
                count: customState.ruleCount
            }
        }
        Item { implicitHeight: 32 }
    }
    // The rest of the page's height, with the banner at its bottom centre.
    Item {
        Layout.fillWidth: true
        visible: customState.showQuickFill
        implicitHeight: Math.max(banner.implicitHeight + 24, customContent.minimumHeight - entries.implicitHeight)
        Rectangle {
            id: banner
            objectName: "quickFillBanner"
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 12
            implicitHeight: Math.max(52, bannerRow.implicitHeight + 16)
            radius: 16
            color: "transparent"
            border.width: 0
            RowLayout {
                id: bannerRow
                anchors.fill: parent
                anchors.leftMargin: 16
                anchors.rightMargin: 8
                spacing: 8
                Text {
                    Layout.fillWidth: true
                    text: AppLocalizations.configDataDetected
                    wrapMode: Text.Wrap
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
                CommonMinFilledButtonTheme {
                    Button {
                        objectName: "quickFillButton"
                        text: AppLocalizations.quickFill
                        enabled: !customState.filling
                        ControlStyle.variant: ControlStyle.Tonal
                        onClicked: customContent.quickFill()
                    }
                }
            }
        }
    }
}
