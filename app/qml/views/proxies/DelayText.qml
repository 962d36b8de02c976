import QtQuick
import Ostrel.Widgets

// A proxy's delay: a spinner while its test runs, a test button before the first result, then
// "<delay> ms" (green below 600, amber from 600, red for a failure) or "Timeout"; tapping the
// result tests again.
Item {
    id: box
    required property ProxyCardState cardState
    readonly property real side: ProxiesMetrics.labelSmall
    readonly property int delay: cardState.delay
    readonly property bool showsResult: !cardState.pending && cardState.hasDelay
    // The colour of a delay result.
    function colorOf(delay: int): color {
        if (delay < 0)
            return "#F44336"
        return delay < 600 ? "#4CAF50" : "#C57F0A"
    }

    width: showsResult ? delayText.implicitWidth : side
    height: side

    Loader {
        active: box.cardState.pending
        width: box.side
        height: box.side
        sourceComponent: CommonCircleLoading {}
    }
    // Before the first result a bolt, after it the result; both start a test.
    Text {
        id: delayText
        visible: !box.cardState.pending
        height: box.side
        text: box.showsResult ? (box.delay > 0 ? box.delay + " ms" : ProxiesTexts.timeout) : Theme.iconName(57582)
        textFormat: Text.PlainText
        font.family: box.showsResult ? Theme.labelSmall.family : Theme.iconFamily
        font.pixelSize: box.showsResult ? Theme.labelSmall.pixelSize : box.side
        font.weight: Theme.labelSmall.weight
        color: box.showsResult ? box.colorOf(box.delay) : Theme.onSurfaceVariant
        verticalAlignment: Text.AlignVCenter
        MouseArea {
            anchors.fill: parent
            onClicked: box.cardState.testDelay()
        }
    }
}
