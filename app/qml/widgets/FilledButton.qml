import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Widgets

// The filled button of the kit: primary background without the shader elevation, so it also
// renders under the software backend. Below a CommonMinFilledButtonTheme it is compact: its tap
// target is its visible shape, at least 56 x 32, with 8 px padding left and right and none above
// or below.
Button {
    id: button
    readonly property bool compact: button.Scope.compactFilledButtons

    highlighted: true
    Material.elevation: 0
    Material.accent: Theme.primary
    Material.foreground: Theme.onPrimary

    topInset: compact ? 0 : 6
    bottomInset: compact ? 0 : 6
    topPadding: compact ? 0 : 12
    bottomPadding: compact ? 0 : 12
    leftPadding: 8
    rightPadding: 8
    implicitWidth: compact ? Math.max(56, implicitContentWidth + leftPadding + rightPadding)
                           : Math.max(implicitBackgroundWidth + leftInset + rightInset, implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: compact ? Math.max(32, implicitContentHeight)
                            : Math.max(implicitBackgroundHeight + topInset + bottomInset, implicitContentHeight + topPadding + bottomPadding)
}
