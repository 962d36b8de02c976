import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The compact subscription figures: used / total traffic, the expiry date when it fits beside
// them, and a thin bar of the share used. Nothing at all for a subscription without a total.
ColumnLayout {
    id: view
    property alias upload: info.upload
    property alias download: info.download
    property alias total: info.total
    property alias expire: info.expire
    readonly property bool showsExpiry: trafficMetrics.advanceWidth + 12 + expireMetrics.advanceWidth <= view.width
    visible: info.hasTotal
    spacing: 4

    SubscriptionText { id: info }
    TextMetrics {
        id: trafficMetrics
        font: traffic.font
        text: info.trafficText
    }
    TextMetrics {
        id: expireMetrics
        font: expiry.font
        text: info.expireText
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: Math.max(traffic.implicitHeight, expiry.implicitHeight)
        Text {
            id: traffic
            objectName: "trafficText"
            width: parent.width - (expiry.visible ? expiry.implicitWidth + 12 : 0)
            anchors.verticalCenter: parent.verticalCenter
            text: info.trafficText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.onSurfaceVariant
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize
            font.weight: Font.Medium
        }
        Text {
            id: expiry
            objectName: "expireText"
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            visible: view.showsExpiry
            text: info.expireText
            textFormat: Text.PlainText
            maximumLineCount: 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
            font: Theme.bodySmall
        }
    }
    ProgressBar {
        objectName: "trafficBar"
        Layout.fillWidth: true
        implicitHeight: 4
        value: info.progress
        background: Rectangle {
            implicitHeight: 4
            radius: 2
            color: Theme.withOpacity(Theme.primary, 0.15)
        }
        contentItem: Item {
            implicitHeight: 4
            Rectangle {
                width: parent.width * info.progress
                height: parent.height
                radius: 2
                color: Theme.primary
            }
        }
    }
}
