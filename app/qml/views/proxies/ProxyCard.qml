pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// One proxy of a group: its name, its type or description, and its delay (a test button before
// the first result, a spinner while testing). Tapping the card picks the proxy in its group,
// tapping its delay tests it. Its values come from the view's model, so a card holds no state of
// its own and few scene-graph items, since grids hold thousands of them.
Rectangle {
    id: card
    required property string name
    required property string type
    required property bool selected
    // The group's stored pick, on a group whose member the core picks.
    required property bool pinned
    required property bool hasDelay
    required property int delay
    required property bool pending
    required property string desc
    // expand, shrink or min.
    property string cardType: "expand"

    readonly property bool expand: cardType === "expand"
    readonly property int nameLines: cardType === "min" ? 1 : 2
    readonly property bool showsResult: !pending && hasDelay
    readonly property color foregroundColor: selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    readonly property real bodyMedium: ProxiesMetrics.bodyMedium
    readonly property real bodySmall: ProxiesMetrics.bodySmall
    readonly property real delaySide: ProxiesMetrics.labelSmall

    // A tap on the card, and one on its delay (or test button).
    signal tapped()
    signal delayTapped()

    // The colour of a delay result: green below 600 ms, amber from 600, red for a failure.
    function colorOf(delay: int): color {
        if (delay < 0)
            return "#F44336"
        return delay < 600 ? "#4CAF50" : "#C57F0A"
    }

    radius: 20
    color: selected ? Theme.secondaryContainer : Theme.surfaceContainerLow
    border.width: 1
    border.color: selected ? Theme.primary : tap.containsMouse || tap.pressed ? Theme.withOpacity(Theme.primary, 0.6)
                                                                              : Theme.surfaceContainerHighest

    MouseArea {
        id: tap
        anchors.fill: parent
        hoverEnabled: true
        onClicked: mouse => {
            if (!card.pending && delayBox.contains(delayBox.mapFromItem(tap, mouse.x, mouse.y)))
                card.delayTapped()
            else
                card.tapped()
        }
    }

    EmojiText {
        x: 12
        y: 8
        width: card.width - 24
        height: card.nameLines * card.bodyMedium
        plainText: card.name
        font: Theme.bodyMedium
        color: card.foregroundColor
        maximumLineCount: card.nameLines
        wrapMode: Text.Wrap
        elide: Text.ElideRight
    }
    // The type (or, on the large card, the description) and the delay.
    Text {
        id: detail
        x: 12
        y: 16 + card.nameLines * card.bodyMedium
        width: card.width - 24 - (card.expand ? 0 : delayBox.width + 4)
        height: card.bodySmall
        text: card.expand ? card.desc : card.type
        textFormat: Text.PlainText
        font: Theme.bodySmall
        color: Theme.withOpacity(card.foregroundColor, 0.8)
        elide: Text.ElideRight
        maximumLineCount: 1
    }
    // A spinner while testing; before the first result a bolt, after it the result ("<delay> ms"
    // or "Timeout"). Cross-fades between the three.
    FadeBox {
        id: delayBox
        objectName: "delayBox"
        x: card.expand ? 12 : card.width - 12 - width
        y: card.expand ? detail.y + card.bodySmall + 6 : detail.y
        width: implicitWidth
        height: card.delaySide
        alignment: (card.expand ? Qt.AlignLeft : Qt.AlignRight) | Qt.AlignVCenter
        sourceComponent: card.pending ? spinner : card.showsResult ? result : bolt
    }
    Component {
        id: spinner
        CommonCircleLoading {
            width: card.delaySide
            height: card.delaySide
        }
    }
    // The bolt, a glyph as wide as its pixel size.
    Component {
        id: bolt
        Text {
            width: card.delaySide
            height: card.delaySide
            text: Theme.iconName(57582)
            textFormat: Text.PlainText
            font.family: Theme.iconFamily
            font.pixelSize: card.delaySide
            color: Theme.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }
    Component {
        id: result
        Text {
            width: implicitWidth
            height: card.delaySide
            text: card.delay > 0 ? card.delay + " ms" : ProxiesTexts.timeout
            textFormat: Text.PlainText
            font: Theme.labelSmall
            color: card.colorOf(card.delay)
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The group's own pin on a proxy of a group that picks by itself.
    Loader {
        active: card.pinned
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
