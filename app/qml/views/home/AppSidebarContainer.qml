import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The bar and the sidebar are handed to the loader of AnimatedVisibility, so they reach this file's ids
// through their creation context.
// qmllint disable unqualified

// The rail beside the page area, shown whenever the view is not mobile; the page area takes
// the rest of the width and is clipped to it.
Rectangle {
    id: container
    required property NavigationWatcher navigation
    default property alias content: pageArea.data

    color: Theme.surfaceContainer

    RowLayout {
        anchors.fill: parent
        spacing: 0
        AnimatedVisibility {
            id: sidebar
            objectName: "sidebar"
            Layout.fillHeight: true
            motion: AnimatedVisibility.Sidebar
            shown: !container.navigation.isMobile
            sourceComponent: Rectangle {
                implicitWidth: column.implicitWidth
                color: Theme.surfaceContainer
                Behavior on color { ColorAnimation { duration: Theme.duration(200) } }
                ColumnLayout {
                    id: column
                    anchors.fill: parent
                    spacing: 0
                    Item { implicitHeight: 22 + 10 }
                    SidebarRail {
                        Layout.fillHeight: true
                        Layout.alignment: Qt.AlignHCenter
                        items: container.navigation.items
                        currentIndex: container.navigation.currentIndex
                        showLabel: container.navigation.showLabel
                        onSelected: label => container.navigation.setPageLabel(label)
                    }
                    Item { implicitHeight: 16 }
                    IconButton {
                        objectName: "toggleLabels"
                        Layout.alignment: Qt.AlignHCenter
                        iconName: "menu"
                        tip: container.navigation.toggleLabelText
                        onClicked: container.navigation.toggleShowLabel()
                    }
                    Item { implicitHeight: 16 }
                }
            }
        }
        Item {
            id: pageArea
            objectName: "pageArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
        }
    }
}
