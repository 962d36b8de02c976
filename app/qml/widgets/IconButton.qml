import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A round button showing one icon, with its tooltip. Below a CommonMinIconButtonTheme it is
// compact: a 20 px icon (scaled with the text), 4 px padding left and right, and a tap target that
// is its visible size, at least 32 x 32.
ToolButton {
    id: button
    property string iconName
    property string tip
    property color iconColor: Theme.onSurfaceVariant
    readonly property bool compact: button.Scope.compactIconButtons

    leftPadding: compact ? 4 : 6
    rightPadding: compact ? 4 : 6
    topPadding: compact ? 0 : 6
    bottomPadding: compact ? 0 : 6
    implicitWidth: compact ? Math.max(32, implicitContentWidth + leftPadding + rightPadding)
                           : Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: compact ? Math.max(32, implicitContentHeight + topPadding + bottomPadding)
                            : Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
    contentItem: Icon {
        name: button.iconName
        size: button.compact ? Theme.ap(20) : 24
        color: button.enabled ? button.iconColor : Theme.withOpacity(Theme.onSurface, 0.38)
    }
    ToolTip.visible: hovered && tip.length > 0
    ToolTip.text: tip
}
