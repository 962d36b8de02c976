pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One external provider: its name, last update and count, and a menu to side-load a file into
// it, update it (downloadable providers) or show its subscription; a spinner while it updates.
DecorationListItem {
    id: item
    required property string name
    required property string vehicleType
    required property var meta
    required property bool updating
    required property bool hasSubscription
    required property var subscription
    required property int position
    required property ProvidersModel providers

    Scope.itemPosition: position
    title: name
    contentLeft: 16
    titleGap: 8
    // The provider's figures as chips, when it has any.
    Repeater {
        model: item.meta.length === 0 ? 0 : 1
        Flow {
            parent: item.tile.subtitleSlot
            width: parent ? parent.width : 0
            topPadding: 4
            bottomPadding: 2
            spacing: 4
            Repeater {
                model: item.meta
                MetaChip {
                    required property string modelData
                    label: modelData
                }
            }
        }
    }
    Item {
        parent: item.tile.trailingSlot
        implicitWidth: 48
        implicitHeight: 48
        CommonCircleLoading {
            visible: item.updating
            anchors.fill: parent
            anchors.margins: 12
        }
        PopupBox {
            id: box
            visible: !item.updating
            anchors.fill: parent
            popup: Component {
                PopupMenu {
                    items: {
                        const rows = [{ label: ProxiesTexts.upload, iconName: Theme.iconName(62585),
                                        onPressed: () => item.providers.sideLoad(item.name) }]
                        if (item.vehicleType === "HTTP")
                            rows.push({ label: ProxiesTexts.sync, iconName: Theme.iconName(58927),
                                        onPressed: () => item.providers.updateProvider(item.name) })
                        if (item.hasSubscription)
                            rows.push({ label: ProxiesTexts.subscriptionInfo, iconName: Theme.iconName(61348),
                                        onPressed: () => Navigator.showDialog(subscriptionDialog) })
                        return rows
                    }
                }
            }
            IconButton {
                objectName: "providerMore"
                anchors.centerIn: parent
                iconName: Theme.iconName(58372)
                tip: ProxiesTexts.more
                onClicked: box.open(Qt.point(0, 0))
            }
        }
    }
    Component {
        id: subscriptionDialog
        RouteDialog {
            id: dialog
            title: ProxiesTexts.subscriptionInfo
            padding: 16
            background: Rectangle { radius: Theme.radiusDialog; color: Theme.surfaceContainerLow }
            ColumnLayout {
                spacing: 12
                SubscriptionInfoDetailView {
                    Layout.fillWidth: true
                    upload: item.subscription.upload
                    download: item.subscription.download
                    total: item.subscription.total
                    expire: item.subscription.expire
                }
                Button {
                    Layout.alignment: Qt.AlignRight
                    flat: true
                    text: ProxiesTexts.confirm
                    onClicked: Navigator.close(dialog.handle)
                }
            }
        }
    }
}
