import QtQuick
import QtQuick.Controls.Material
import Ostrel.Widgets
import Ostrel.Views

// The root view in the main window: the theme of the settings on the stock controls, the window's
// title and background, and the visual managers nested from the outermost in: the environment
// ribbon, the theme's view-size report, the window's caption strip and, innermost, the navigator
// host (the root navigator with the status overlay and the layer for sheets and dialogs) showing
// the home page.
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
    // The window itself carries the theme, so what Qt puts into it outside this tree (the file
    // dialog's view) follows it too.
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "Material.theme"
        value: root.Material.theme
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "Material.primary"
        value: Theme.primary
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "Material.accent"
        value: Theme.primary
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "Material.background"
        value: Theme.surface
    }
    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "Material.foreground"
        value: Theme.onSurface
    }

    AppEnvManager {
        anchors.fill: parent
        ThemeManager {
            WindowHeaderContainer {
                NavigatorHost {
                    initialPage: Component {
                        HomePage {}
                    }
                }
            }
        }
    }
}
