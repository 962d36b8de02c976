import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The top app bar's frame: 56 high on the surface colour.
T.ToolBar {
    id: control
    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding)
    font: Theme.titleLarge
    background: Rectangle {
        implicitHeight: 56
        color: Theme.surface
    }
}
