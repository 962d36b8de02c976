import QtQuick
import QtQuick.Controls.Material
import Ostrel.Widgets

// The root view in the main window: the theme of the settings on the stock controls, the window's
// title and background, and the home page inside the navigator host, which carries the status
// overlay and the layer for sheets and dialogs.
Item {
    id: root

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "title"
        value: "Kyv Access"
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "color"
        value: Theme.surface
    }

    NavigatorHost {
        anchors.fill: parent
        initialPage: Component {
            HomePage {}
        }
    }
}
