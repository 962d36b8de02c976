import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The bar and the sidebar are handed to the loader of AnimatedVisibility, so they reach this file's ids
// through their creation context.
// qmllint disable unqualified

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
            objectName: "bottomBar"
            Layout.fillWidth: true
            motion: AnimatedVisibility.BottomNavigation
            shown: shell.navigation.isMobile
            sourceComponent: BottomNavigationBar {
                items: shell.navigation.items
                currentIndex: shell.navigation.currentIndex
                onSelected: label => shell.navigation.setPageLabel(label)
            }
        }
    }
}
