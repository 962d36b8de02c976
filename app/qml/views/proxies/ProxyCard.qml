import QtQuick
import Ostrel.Widgets

// One proxy of a group: its name, its type or description, and its delay (a test button before
// the first result, a spinner while testing). Tapping it picks the proxy in its group.
CommonCard {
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

    type: CommonCard.Plain
    radius: 20
    selected: cardState.selected
    clip: true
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

    Column {
        x: 12
        y: 8
        width: card.width - 24
        spacing: 0

        EmojiText {
            width: parent.width
            height: card.cardType === "min" ? ProxiesMetrics.bodyMedium : 2 * ProxiesMetrics.bodyMedium
            plainText: card.proxyName
            font: Theme.bodyMedium
            color: card.foregroundColor
            maximumLineCount: card.cardType === "min" ? 1 : 2
            wrapMode: Text.WrapAnywhere
            elide: Text.ElideRight
        }
        Item { width: 1; height: 8 }

        // The type (or description) and the delay.
        Item {
            width: parent.width
            height: ProxiesMetrics.bodySmall
            Text {
                id: typeText
                anchors.left: parent.left
                anchors.right: card.expand ? parent.right : delayRow.left
                anchors.rightMargin: card.expand ? 0 : 4
                text: card.expand ? cardState.desc : card.proxyType
                textFormat: Text.PlainText
                font: Theme.bodySmall
                color: Theme.withOpacity(card.foregroundColor, 0.8)
                elide: Text.ElideRight
                maximumLineCount: 1
            }
            DelayText {
                id: delayRow
                visible: !card.expand
                anchors.right: parent.right
                cardState: cardState
            }
        }
        Item { width: 1; height: card.expand ? 6 : 0 }
        DelayText {
            visible: card.expand
            cardState: cardState
        }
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
