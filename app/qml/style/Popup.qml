import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A plain popup: a surface-container card; modal, over a light scrim.
T.Popup {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    padding: 12
    font: Theme.bodyMedium

    background: Rectangle {
        radius: Theme.radiusMenu
        color: Theme.surfaceContainer
    }

    T.Overlay.modal: Rectangle {
        color: Theme.withOpacity(Theme.scrim, 0.32)
        Behavior on opacity { NumberAnimation { duration: Theme.duration(150) } }
    }
    T.Overlay.modeless: Rectangle {
        color: Theme.withOpacity(Theme.scrim, 0.32)
        Behavior on opacity { NumberAnimation { duration: Theme.duration(150) } }
    }
}
