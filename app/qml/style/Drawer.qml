import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The sheet surface behind the application's bottom and side sheets: surface-container-low over
// a black scrim of 54 %.
T.Drawer {
    id: control

    parent: T.Overlay.overlay
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 0
    font: Theme.bodyMedium

    enter: Transition { SmoothedAnimation { velocity: 5 } }
    exit: Transition { SmoothedAnimation { velocity: 5 } }

    background: Rectangle {
        implicitWidth: 200
        implicitHeight: 200
        color: Theme.surfaceContainerLow
    }

    T.Overlay.modal: Rectangle {
        color: Theme.withOpacity(Theme.scrim, 0x8A / 255)
    }
    T.Overlay.modeless: Rectangle {
        color: Theme.withOpacity(Theme.scrim, 0x8A / 255)
    }
}
