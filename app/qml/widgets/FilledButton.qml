import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Widgets

// The filled button of the kit: primary background without the shader elevation, so it also
// renders under the software backend.
Button {
    highlighted: true
    Material.elevation: 0
    Material.accent: Theme.primary
    Material.foreground: Theme.onPrimary
}
