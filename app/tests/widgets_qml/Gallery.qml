import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// Every component of the kit on one page, for the screenshot runner and the tests only.
NavigatorHost {
    id: gallery
    width: 1000
    height: 800

    function showcase() {
        gallery.statusManager.message("Profile updated", 1)
        gallery.statusManager.message("Core restarted with a long message that wraps onto a second line", 0)
        gallery.statusManager.message("Port 7890 is in use", 2)
        gallery.statusManager.message("Download failed", 3)
        DialogService.showSnackBar("Copied")
    }

    initialPage: Component {
        AppScaffold {
            id: page
            title: "Gallery"
            searchable: true
            keywords: ["DIRECT", "example.com"]
            actions: [
                IconButton { iconName: "more_vert"; tip: "More"; onClicked: menu.open() }
            ]
            PopupMenu {
                id: menu
                x: page.width - width - 8
                items: [{ label: "Edit", iconName: "edit" }, { label: "Delete", iconName: "delete", danger: true }]
            }
            Flickable {
                objectName: "galleryFlickable"
                anchors.fill: parent
                contentHeight: column.implicitHeight + 32
                ColumnLayout {
                    id: column
                    x: 16
                    y: 16
                    width: parent.width - 32
                    spacing: 12
                    Text {
                        text: "Buttons"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        FilledButton { text: "Filled" }
                        Button { text: "Plain" }
                        Button { text: "Flat"; flat: true }
                        Switch { checked: true }
                        CheckBox { checked: true; text: "Check" }
                    }
                    TextField {
                        Layout.fillWidth: true
                        placeholderText: "Text field"
                    }
                    Text {
                        text: "Colour roles"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 6
                        Repeater {
                            model: [Theme.primary, Theme.primaryContainer, Theme.secondary, Theme.secondaryContainer,
                                    Theme.tertiary, Theme.tertiaryContainer, Theme.error, Theme.errorContainer,
                                    Theme.surfaceContainerLowest, Theme.surfaceContainer, Theme.surfaceContainerHighest,
                                    Theme.outline, Theme.inverseSurface]
                            Rectangle {
                                required property color modelData
                                width: 40
                                height: 40
                                radius: 8
                                color: modelData
                                border.color: Theme.outlineVariant
                            }
                        }
                    }
                    Text {
                        text: "Type scale · JetBrains Mono · 🇩🇪 🇯🇵"
                        color: Theme.onSurface
                        font: Theme.headlineSmall
                    }
                    Text {
                        text: "monospace 0123456789"
                        color: Theme.onSurfaceVariant
                        font.family: Theme.monoFamily
                        font.pixelSize: 14
                    }
                    Row {
                        spacing: 8
                        Repeater {
                            model: ["home", "settings", "search", "check_circle", "warning", "error"]
                            Icon {
                                required property string modelData
                                name: modelData
                            }
                        }
                    }
                    Text {
                        text: "Grid"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    Grid {
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        crossAxisCount: 8
                        mainAxisSpacing: 12
                        crossAxisSpacing: 12
                        Repeater {
                            model: [[4, 120, "4 × 120"], [2, 60, "2 × 60"], [2, 90, "2 × 90"], [4, 80, "4 × 80"],
                                    [2, 40, "2 × 40"], [8, 50, "8 × 50"]]
                            delegate: GridItem {
                                required property var modelData
                                crossAxisCellCount: modelData[0]
                                Rectangle {
                                    implicitHeight: modelData[1]
                                    radius: Theme.radiusCard
                                    color: Theme.surfaceContainerHigh
                                    Text {
                                        anchors.centerIn: parent
                                        text: modelData[2]
                                        color: Theme.onSurface
                                        font: Theme.bodyMedium
                                    }
                                }
                            }
                        }
                    }
                    Text {
                        text: "Editable grid"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    SuperGrid {
                        Layout.fillWidth: true
                        Layout.preferredHeight: implicitHeight
                        crossAxisCount: 8
                        mainAxisSpacing: 12
                        crossAxisSpacing: 12
                        initialItems: [{ label: "Speed", crossAxisCellCount: 4, height: 110 },
                                       { label: "Mode", crossAxisCellCount: 4, height: 60 },
                                       { label: "Memory", crossAxisCellCount: 2, height: 70 },
                                       { label: "Traffic", crossAxisCellCount: 2, height: 70 },
                                       { label: "Proxy", crossAxisCellCount: 8, height: 60 }]
                        itemDelegate: Rectangle {
                            property var modelItem
                            implicitHeight: modelItem ? modelItem.height : 0
                            radius: Theme.radiusCard
                            color: Theme.secondaryContainer
                            Text {
                                anchors.centerIn: parent
                                text: parent.modelItem ? parent.modelItem.label : ""
                                textFormat: Text.PlainText
                                color: Theme.onSecondaryContainer
                                font: Theme.bodyMedium
                            }
                        }
                    }
                    Rectangle {
                        Layout.fillWidth: true
                        implicitHeight: 120
                        radius: Theme.radiusCard
                        color: Theme.surfaceContainer
                        Text {
                            anchors.centerIn: parent
                            text: "Card"
                            color: Theme.onSurface
                            font: Theme.bodyLarge
                        }
                    }
                }
            }
        }
    }
}
