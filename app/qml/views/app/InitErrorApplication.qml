import QtQuick
import QtQuick.Controls.Material
import Ostrel.Widgets

// The only view after a failed start: a plain frame with the default theme whose page is the
// start-up error screen.
Item {
    id: root
    required property string error
    required property string stackTrace

    Material.theme: Theme.dark ? Material.Dark : Material.Light

    Binding {
        target: root.Window.window
        when: root.Window.window !== null
        property: "title"
        value: "Kyv Access"
    }

    NavigatorHost {
        anchors.fill: parent
        initialPage: Component {
            InitErrorScreen {
                error: root.error
                stackTrace: root.stackTrace
            }
        }
    }
}
