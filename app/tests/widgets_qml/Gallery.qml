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
        // The popup menu with its nested level open.
        gallery.openMenu = gallery.menuBox.open().item
        levelTimer.start()
    }
    property Item openMenu
    // Opens the nested level once the menu is laid out.
    Timer {
        id: levelTimer
        interval: 30
        onTriggered: {
            const more = gallery.openMenu ? gallery.findRow(gallery.openMenu, "More") : null
            if (more)
                gallery.openMenu.openLevel(2, more)
        }
    }
    function findRow(item: Item, label: string): Item {
        if (item.Accessible.name === label && item.visible)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = gallery.findRow(item.children[i], label)
            if (found)
                return found
        }
        return null
    }
    property PopupBox menuBox

    initialPage: Component {
        AppScaffold {
            id: page
            title: "Gallery"
            searchable: true
            keywords: ["DIRECT", "example.com"]
            actions: [
                PopupBox {
                    id: box
                    width: 48
                    height: 48
                    popup: Component {
                        PopupMenu {
                            items: [
                                { label: "Edit", iconName: "edit", onPressed: () => {} },
                                { label: "Disabled" },
                                { label: "More", iconName: "more_horiz", children: [
                                    { label: "Copy link", iconName: "link", onPressed: () => {} },
                                    { label: "Export as file", iconName: "save", onPressed: () => {} },
                                ] },
                                { label: "Delete", iconName: "delete", danger: true, onPressed: () => {} },
                            ]
                        }
                    }
                    IconButton { iconName: "more_vert"; tip: "More"; onClicked: box.open() }
                    Component.onCompleted: gallery.menuBox = box
                }
            ]
            Flickable {
                id: flick
                objectName: "galleryFlickable"
                anchors.fill: parent
                contentHeight: column.implicitHeight + 32
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { visible: flick.Scope.showsScrollBar; topPadding: flick.Scope.scrollBarTopPadding }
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
                        Button { text: "Filled"; highlighted: true }
                        Button { text: "Tonal" }
                        Button { text: "Outlined"; ControlStyle.variant: ControlStyle.Outlined }
                        Button { text: "Text"; flat: true }
                        Button { text: "Elevated"; ControlStyle.variant: ControlStyle.Elevated }
                        Button { text: "Disabled"; highlighted: true; enabled: false }
                        Button { text: "Disabled"; ControlStyle.variant: ControlStyle.Outlined; enabled: false }
                        Button { text: "Compact"; highlighted: true; Scope.compactFilledButtons: true }
                        Button { text: "Compact tonal"; Scope.compactFilledButtons: true }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        IconButton { iconName: "search"; tip: "Standard" }
                        IconButton { iconName: "check"; tip: "Filled"; ControlStyle.variant: ControlStyle.Filled }
                        IconButton { iconName: "edit"; tip: "Tonal"; ControlStyle.variant: ControlStyle.Tonal }
                        IconButton { iconName: "delete"; tip: "Outlined"; ControlStyle.variant: ControlStyle.Outlined }
                        IconButton { iconName: "delete"; tip: "Disabled"; enabled: false }
                        RoundButton { text: "A"; highlighted: true }
                        RoundButton { text: "B"; ControlStyle.variant: ControlStyle.Tonal }
                        ToolButton { text: "Tool" }
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        Switch { checked: true }
                        Switch { checked: false }
                        Switch { checked: true; enabled: false }
                        Switch { checked: false; text: "Label" }
                        CheckBox { checked: true; text: "Checked" }
                        CheckBox { checked: false; text: "Unchecked" }
                        CheckBox { checkState: Qt.PartiallyChecked; tristate: true; text: "Partly" }
                        CheckBox { checked: true; ControlStyle.error: true; text: "Error" }
                        CommonCheckBox { checked: true }
                        RadioButton { checked: true; text: "Chosen" }
                        RadioButton { checked: false; text: "Other" }
                    }
                    Row {
                        Layout.fillWidth: true
                        spacing: 12
                        TextField {
                            width: (parent.width - 24) / 3
                            ControlStyle.label: "Profile name"
                            text: "Office"
                        }
                        TextField {
                            width: (parent.width - 24) / 3
                            ControlStyle.label: "Port"
                            ControlStyle.error: true
                        }
                        TextField {
                            width: (parent.width - 24) / 3
                            placeholderText: "Placeholder"
                        }
                    }
                    TabBar {
                        Layout.fillWidth: true
                        TabButton { text: "Rule" }
                        TabButton { text: "Global" }
                        TabButton { text: "Direct" }
                    }
                    Row {
                        Layout.fillWidth: true
                        spacing: 16
                        Slider { width: (parent.width - 32) / 3; value: 0.4 }
                        ProgressBar { width: (parent.width - 32) / 3; value: 0.6; anchors.verticalCenter: parent.verticalCenter }
                        ProgressBar { width: (parent.width - 32) / 3; indeterminate: true; anchors.verticalCenter: parent.verticalCenter }
                    }
                    Rectangle {
                        Layout.preferredWidth: 220
                        Layout.preferredHeight: menuColumn.implicitHeight + 16
                        radius: Theme.radiusMenu
                        color: Theme.surfaceContainer
                        Column {
                            id: menuColumn
                            y: 8
                            width: parent.width
                            MenuItem { width: parent.width; text: "Copy link" }
                            MenuItem { width: parent.width; text: "Checked"; checkable: true; checked: true }
                            MenuSeparator { width: parent.width }
                            MenuItem { width: parent.width; text: "Disabled"; enabled: false }
                        }
                    }
                    Text {
                        text: "Cards"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 12
                        CommonCard { width: 140; height: 64; Text { anchors.centerIn: parent; text: "Plain"; color: Theme.onSurface; font: Theme.bodyMedium } }
                        CommonCard { width: 140; height: 64; selected: true; Text { anchors.centerIn: parent; text: "Selected"; color: Theme.onSecondaryContainer; font: Theme.bodyMedium } }
                        CommonCard { width: 140; height: 64; type: CommonCard.Filled; Text { anchors.centerIn: parent; text: "Filled"; color: Theme.onSurface; font: Theme.bodyMedium } }
                        CommonCard { width: 140; height: 64; type: CommonCard.Filled; selected: true; Text { anchors.centerIn: parent; text: "Filled, selected"; color: Theme.onSecondaryContainer; font: Theme.bodyMedium } }
                        CommonCard { width: 140; height: 64; isError: true; Text { anchors.centerIn: parent; text: "Error"; color: Theme.error; font: Theme.bodyMedium } }
                    }
                    Text {
                        text: "Shapes"
                        color: Theme.primary
                        font: Theme.titleMedium
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 12
                        RoundedShape { width: 96; height: 64; radius: Theme.radiusCard; color: Theme.primaryContainer }
                        RoundedShape { width: 96; height: 64; radius: 0; topLeftRadius: 28; topRightRadius: 28; color: Theme.secondaryContainer }
                        RoundedShape { width: 96; height: 64; radius: 0; topLeftRadius: 12; bottomRightRadius: 24; color: Theme.tertiaryContainer }
                        RoundedShape { width: 96; height: 40; radius: 1000; color: Theme.surfaceContainerHighest; borderColor: Theme.outline; borderWidth: 1 }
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
