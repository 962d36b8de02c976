import QtQuick
import Ostrel.Widgets

// The empty state of a list: an illustration on a soft shape and a short label, a quarter of the
// way up from the centre. Both come in with a short fade and rise (the label 60 ms later), unless
// the state is there from the start of the page or animations are off.
Item {
    id: status
    property string label
    property int illustration: EmptyIllustration.Data
    // Set by the switcher when the list became empty while the page was already shown.
    property bool animateIn: false

    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        y: (status.height - height) / 2 * 0.75
        spacing: 16
        FadeSlideEnterBox {
            anchors.horizontalCenter: parent.horizontalCenter
            animate: status.animateIn
            offset: 12
            vertical: true
            EmptyIllustration {
                objectName: "illustration"
                illustration: status.illustration
            }
        }
        FadeSlideEnterBox {
            anchors.horizontalCenter: parent.horizontalCenter
            animate: status.animateIn
            delay: 60
            offset: 12
            vertical: true
            Text {
                width: Math.min(implicitWidth, status.width - 32)
                text: status.label
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                horizontalAlignment: Text.AlignHCenter
                color: Theme.withOpacity(Theme.onSurface, 0.8)
                font.family: Theme.titleMedium.family
                font.pixelSize: Theme.titleMedium.pixelSize
                font.weight: Font.Bold
            }
        }
    }
}
