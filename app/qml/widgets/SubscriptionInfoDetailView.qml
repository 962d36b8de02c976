import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The subscription figures as labelled rows: the traffic section (used, total), then the expiry.
ColumnLayout {
    id: view
    property alias upload: info.upload
    property alias download: info.download
    property alias total: info.total
    property alias expire: info.expire
    spacing: 0

    SubscriptionText { id: info }
    component ValueRow: DecorationListItem {
        id: valueRow
        property string value
        Layout.fillWidth: true
        enabled: false
        subtitle: valueRow.value
        cutTextTooltips: true
        tile.subtitleLines: 1
    }
    SectionV3 {
        Layout.fillWidth: true
        title: info.trafficUsageLabel
        ValueRow { title: info.usedTrafficLabel; value: info.usedText }
        ValueRow { title: info.totalTrafficLabel; value: info.totalText }
    }
    Item { implicitHeight: 12 }
    SectionV3 {
        Layout.fillWidth: true
        ValueRow { title: info.expireTimeLabel; value: info.expireText }
    }
}
