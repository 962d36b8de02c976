import QtQuick
import Ostrel.Widgets

// A floating note at the bottom, shown for duration ms on the application clock: full width less 16
// on each side in narrow windows, 300 wide at the bottom left otherwise.
Rectangle {
    id: bar
    property string text
    property bool shown: false
    property int duration: 1500

    function show(message: string) {
        bar.text = message
        bar.shown = message.length > 0
        timer.restart(bar.duration)
    }

    x: 16
    y: parent ? parent.height - height - 16 : 0
    width: parent ? (parent.width < 600 ? parent.width - 32 : 300) : 300
    height: label.implicitHeight + 28
    radius: Theme.radiusSnackBar
    color: Theme.inverseSurface
    visible: shown
    opacity: shown ? 1 : 0

    ClockTimer {
        id: timer
        onTimeout: bar.shown = false
    }
    Text {
        id: label
        anchors.fill: parent
        anchors.margins: 14
        anchors.leftMargin: 16
        text: bar.text
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        verticalAlignment: Text.AlignVCenter
        color: Theme.onInverseSurface
        font: Theme.bodyMedium
    }
}
