import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The frame of a dialog route: closes its route with a result, or as dismissed (undefined) when
// the user taps outside or presses Escape.
Dialog {
    id: dialog
    property var handle
    property bool dismissible: true

    function finish(result: var) {
        Navigator.close(dialog.handle, result)
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(parent ? parent.width - 48 : 400, 420)
    closePolicy: dismissible ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose
    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.duration(150) }
        NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: Theme.duration(150) }
    }
    exit: Transition { NumberAnimation { property: "opacity"; to: 0; duration: Theme.duration(75) } }
    background: Rectangle {
        color: Theme.surfaceContainerHigh
        radius: Theme.radiusDialog
    }
    Overlay.modal: Rectangle { color: Theme.withOpacity(Theme.scrim, 97 / 255) }
    header: Text {
        visible: text.length > 0
        text: dialog.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurface
        font: Theme.headlineSmall
        padding: 24
        bottomPadding: 8
    }

    onClosed: {
        Navigator.close(dialog.handle)
        dialog.destroy()
    }
}
