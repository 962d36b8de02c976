import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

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
                id: frame
                // Given by the container below while the rail exists.
                property NavigationWatcher navigation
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
                        items: frame.navigation ? frame.navigation.items : []
                        currentIndex: frame.navigation ? frame.navigation.currentIndex : 0
                        showLabel: frame.navigation ? frame.navigation.showLabel : false
                        onSelected: label => frame.navigation.setPageLabel(label)
                    }
                    Item { implicitHeight: 16 }
                    IconButton {
                        objectName: "toggleLabels"
                        Layout.alignment: Qt.AlignHCenter
                        iconName: "menu"
                        tip: frame.navigation ? frame.navigation.toggleLabelText : ""
                        onClicked: frame.navigation.toggleShowLabel()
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
    Binding {
        target: sidebar.item
        property: "navigation"
        value: container.navigation
    }
}
