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
    // The colour of a delay result.
    function colorOf(delay: int): color {
        if (delay < 0)
            return "#F44336"
        return delay < 600 ? "#4CAF50" : "#C57F0A"
    }

    implicitWidth: cardState.pending || !cardState.hasDelay ? side : delayText.implicitWidth
    implicitHeight: side
    width: implicitWidth
    height: side

    Loader {
        active: box.cardState.pending
        visible: active
        width: box.side
        height: box.side
        sourceComponent: CommonCircleLoading {}
    }
    Icon {
        visible: !box.cardState.pending && !box.cardState.hasDelay
        width: box.side
        height: box.side
        size: box.side
        name: Theme.iconName(57582)
        MouseArea {
            anchors.fill: parent
            onClicked: box.cardState.testDelay()
        }
    }
    Text {
        id: delayText
        visible: !box.cardState.pending && box.cardState.hasDelay
        text: box.delay > 0 ? box.delay + " ms" : ProxiesTexts.timeout
        textFormat: Text.PlainText
        font: Theme.labelSmall
        color: box.colorOf(box.delay)
        elide: Text.ElideRight
        maximumLineCount: 1
        MouseArea {
            anchors.fill: parent
            onClicked: box.cardState.testDelay()
        }
    }
}
