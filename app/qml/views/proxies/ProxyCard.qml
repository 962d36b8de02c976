import QtQuick
import Ostrel.Widgets

// One proxy of a group: its name, its type or description, and its delay (a test button before
// the first result, a spinner while testing). Tapping it picks the proxy in its group. Drawn in
// the plain card's colours with a scene-graph rectangle, since grids hold thousands of them.
Item {
    id: card
    property string groupName
    property string groupType
    property string testUrl
    property string proxyName
    property string proxyType
    // expand, shrink or min.
    property string cardType: "expand"

    readonly property bool expand: cardType === "expand"
    readonly property bool computedGroup: groupType === "URLTest" || groupType === "Fallback"
    readonly property alias cardState: cardState
    readonly property bool selected: cardState.selected
    readonly property color foregroundColor: selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    readonly property real bodyMedium: ProxiesMetrics.bodyMedium
    readonly property real bodySmall: ProxiesMetrics.bodySmall

    signal clicked()
    onClicked: cardState.select()

    ProxyCardState {
        id: cardState
        groupName: card.groupName
        groupType: card.groupType
        testUrl: card.testUrl
        proxyName: card.proxyName
        proxyType: card.proxyType
        withDesc: card.expand
    }

    Rectangle {
        anchors.fill: parent
        radius: 20
        color: card.selected ? Theme.secondaryContainer : Theme.surfaceContainerLow
        border.width: 1
        border.color: card.selected ? Theme.primary : tap.containsMouse || tap.pressed ? Theme.withOpacity(Theme.primary, 0.6)
                                                                                   : Theme.surfaceContainerHighest
    }
    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        onClicked: card.clicked()
    }

    EmojiText {
        x: 12
        y: 8
        width: card.width - 24
        height: card.cardType === "min" ? card.bodyMedium : 2 * card.bodyMedium
        plainText: card.proxyName
        font: Theme.bodyMedium
        color: card.foregroundColor
        maximumLineCount: card.cardType === "min" ? 1 : 2
        wrapMode: Text.Wrap
        elide: Text.ElideRight
    }
    // The type (or, on the large card, the description) and the delay.
    Text {
        id: detail
        x: 12
        y: 8 + (card.cardType === "min" ? 1 : 2) * card.bodyMedium + 8
        width: card.width - 24 - (card.expand ? 0 : delay.width + 4)
        height: card.bodySmall
        text: card.expand ? cardState.desc : card.proxyType
        textFormat: Text.PlainText
        font: Theme.bodySmall
        color: Theme.withOpacity(card.foregroundColor, 0.8)
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    DelayText {
        id: delay
        x: card.expand ? 12 : card.width - 12 - width
        y: card.expand ? detail.y + card.bodySmall + 6 : detail.y
        cardState: cardState
    }

    // The group's own pin on a proxy of a group that picks by itself.
    Loader {
        active: card.computedGroup && cardState.pinned
        anchors.top: parent.top
        anchors.right: parent.right
        anchors.margins: 8
        sourceComponent: Rectangle {
            width: 24
            height: 24
            radius: 12
            color: Theme.secondaryContainer
            SelectIcon {
                anchors.centerIn: parent
                width: 16
                height: 16
            }
        }
    }
}
