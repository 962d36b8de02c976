pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views


// One profile as a card: its name (with the badge of the billing-managed profile), the
// subscription figures when it has a total, how long ago it was updated, and its menu (or a
// spinner while it downloads). A tap makes it the current profile.
CommonCard {
    id: card
    required property string id
    required property string label
    required property string url
    required property bool isUrl
    required property var lastUpdate
    required property bool hasSubscription
    required property real upload
    required property real download
    required property real total
    required property real expire
    required property ProfilesPageState pageState
    // The page: it opens the edit, preview, override and delete steps of the menu.
    required property var owner

    readonly property bool isManaged: pageState.managedId === id
    readonly property var updatingIds: pageState.updatingIds
    readonly property bool isUpdating: updatingIds.indexOf(id) >= 0

    objectName: "profileCard_" + id
    selected: pageState.currentId === id
    radius: 24
    onClicked: pageState.select(id)

    readonly property var menuItems: {
        const rows = [
            { label: AppLocalizations.edit, iconName: Theme.iconName(61453), onPressed: () => card.owner.openEditProfile(card.id) },
            { label: AppLocalizations.preview, iconName: Theme.iconName(62625), onPressed: () => card.owner.previewProfile(card.id) },
        ]
        if (card.isUrl)
            rows.push({ label: AppLocalizations.sync, iconName: Theme.iconName(60709), onPressed: () => card.pageState.sync(card.id) })
        const more = [
            { label: AppLocalizations.override, iconName: Theme.iconName(61503), onPressed: () => card.owner.openOverride(card.id) },
        ]
        if (card.isUrl && card.hasSubscription)
            more.push({ label: AppLocalizations.subscriptionInfo, iconName: Theme.iconName(57781),
                        onPressed: () => Navigator.showDialog(subscriptionDialog) })
        if (card.isUrl)
            more.push({ label: AppLocalizations.copyLink, iconName: Theme.iconName(57744), onPressed: () => card.pageState.copyLink(card.id) })
        more.push({ label: AppLocalizations.exportFile, iconName: Theme.iconName(61528), onPressed: () => card.pageState.exportFile(card.id) })
        rows.push({ label: AppLocalizations.more, iconName: Theme.iconName(984564), children: more })
        if (!card.isManaged)
            rows.push({ label: AppLocalizations["delete"], iconName: Theme.iconName(61354), danger: true,
                        onPressed: () => card.owner.askDelete(card.id) })
        return rows
    }

    RowLayout {
        width: parent.width
        spacing: 8
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            Layout.leftMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 12
            spacing: 6
            // The name, as wide as it needs up to the room left beside the managed badge.
            Item {
                Layout.fillWidth: true
                implicitHeight: labelText.implicitHeight
                Text {
                    id: labelText
                    objectName: "profileLabel"
                    width: Math.min(implicitWidth, parent.width - (badge.visible ? badge.width + 6 : 0))
                    text: card.label
                    textFormat: Text.PlainText
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    font: Theme.titleMedium
                    color: card.foregroundColor
                }
                Icon {
                    id: badge
                    objectName: "managedBadge"
                    visible: card.isManaged
                    x: labelText.width + 6
                    anchors.verticalCenter: labelText.verticalCenter
                    width: 16
                    height: 16
                    name: Theme.iconName(984521)
                    size: 16
                    color: Theme.primary
                    ToolTip.visible: badgeHover.hovered
                    ToolTip.text: AppLocalizations.whmcsManagedProfile
                    HoverHandler { id: badgeHover }
                }
            }
            SubscriptionInfoView {
                objectName: "subscriptionView"
                Layout.fillWidth: true
                visible: card.isUrl && card.hasSubscription
                upload: card.upload
                download: card.download
                total: card.isUrl ? card.total : 0
                expire: card.expire
            }
            LastUpdateTimeText {
                objectName: "lastUpdateText"
                Layout.fillWidth: true
                Layout.topMargin: card.isUrl && card.hasSubscription ? 6 : 0
                pageState: card.pageState
                dateTime: card.lastUpdate
            }
        }
        Item {
            Layout.alignment: Qt.AlignTop
            Layout.topMargin: 8
            Layout.rightMargin: 6
            implicitWidth: 40
            implicitHeight: 40
            CommonCircleLoading {
                objectName: "updatingIndicator"
                visible: card.isUpdating
                anchors.fill: parent
                anchors.margins: 8
            }
            PopupBox {
                id: box
                visible: !card.isUpdating
                anchors.centerIn: parent
                popup: Component {
                    PopupMenu { items: card.menuItems }
                }
                IconButton {
                    objectName: "profileMore"
                    iconName: Theme.iconName(58372)
                    tip: AppLocalizations.more
                    onClicked: box.open(Qt.point(0, 0))
                }
            }
        }
    }

    Component {
        id: subscriptionDialog
        RouteDialog {
            id: dialog
            title: AppLocalizations.subscriptionInfo
            leftPadding: 16
            rightPadding: 16
            topPadding: 12
            bottomPadding: 12
            background: Rectangle { radius: Theme.radiusDialog; color: Theme.surfaceContainerLow }
            ColumnLayout {
                spacing: 12
                SubscriptionInfoDetailView {
                    Layout.fillWidth: true
                    upload: card.upload
                    download: card.download
                    total: card.total
                    expire: card.expire
                }
                Button {
                    Layout.alignment: Qt.AlignRight
                    flat: true
                    text: AppLocalizations.confirm
                    onClicked: Navigator.close(dialog.handle)
                }
            }
        }
    }
}
