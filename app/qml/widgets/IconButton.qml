import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A round button showing one icon, with its tooltip.
ToolButton {
    id: button
    property string iconName
    property string tip
    property color iconColor: Theme.onSurfaceVariant
    contentItem: Icon {
        name: button.iconName
        color: button.enabled ? button.iconColor : Theme.withOpacity(Theme.onSurface, 0.38)
    }
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
}
