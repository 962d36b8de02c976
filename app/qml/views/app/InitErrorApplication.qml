import QtQuick
import QtQuick.Controls.Material
import Ostrel.Widgets
import Ostrel.Views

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
        id: host
        anchors.fill: parent
        initialPage: Component {
            InitErrorScreen {}
        }
    }
    Binding {
        target: host.currentPage
        when: host.currentPage !== null
        property: "error"
        value: root.error
    }
    Binding {
        target: host.currentPage
        when: host.currentPage !== null
        property: "stackTrace"
        value: root.stackTrace
    }
}
