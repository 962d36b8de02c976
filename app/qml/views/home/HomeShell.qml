import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The page area over the bottom bar; the bar is shown only in the mobile view.
Rectangle {
    id: shell
    required property NavigationWatcher navigation
    default property alias content: pageArea.data

    anchors.fill: parent
    color: Theme.surface
    Behavior on color { ColorAnimation { duration: Theme.duration(200) } }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        Item {
            id: pageArea
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
        AnimatedVisibility {
            id: bottomBar
            objectName: "bottomBar"
            Layout.fillWidth: true
            motion: AnimatedVisibility.BottomNavigation
            shown: shell.navigation.isMobile
            sourceComponent: BottomNavigationBar {}
        }
    }
    // The bar is made and dropped by the box; it follows the navigation while it exists.
    Binding {
        target: bottomBar.item
        property: "items"
        value: shell.navigation.items
    }
    Binding {
        target: bottomBar.item
        property: "currentIndex"
        value: shell.navigation.currentIndex
    }
    Connections {
        target: bottomBar.item
        function onSelected(label) { shell.navigation.setPageLabel(label) }
    }
}
