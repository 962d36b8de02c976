import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A padded panel on the surface colour.
T.Pane {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 12
    font: Theme.bodyMedium
    background: Rectangle {
        color: Theme.surface
    }
}
