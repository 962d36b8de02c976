import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The page components of the kit on one page (rows, sections, cards, chips, empty states,
// indicators, subscription views), for the screenshot runner only.
NavigatorHost {
    id: gallery
    width: 1000
    height: 1400

    function showcase() {}

    initialPage: Component {
        Page {
            background: Rectangle { color: Theme.surface }
            Flow {
                id: flow
                anchors.fill: parent
                anchors.margins: 16
                spacing: 16
                readonly property real column: Theme.isMobile ? width : (width - 32) / 3

                ColumnLayout {
                    width: flow.column
                    spacing: 8
                    SectionV3 {
                        Layout.fillWidth: true
                        title: "Grouped rows"
                        DecorationListItem { Layout.fillWidth: true; title: "Start"; subtitle: "First row of the group" }
                        DecorationListItem { Layout.fillWidth: true; title: "Middle"; selected: true }
                        SelectedDecorationListItem { Layout.fillWidth: true; title: "Selectable end"; selected: true; isSelecting: true }
                    }
                    SectionV3 {
                        Layout.fillWidth: true
                        DecorationListItem { Layout.fillWidth: true; title: "One-row group"; leading: Component { Icon { name: "settings" } } }
                    }
                    DecorationListItem { Layout.fillWidth: true; title: "Error row"; isError: true }
                    ProxyDecorator {
                        Layout.fillWidth: true
                        progress: 1
                        DecorationListItem { width: parent.width; title: "Dragged row" }
                    }
                    Section {
                        Layout.fillWidth: true
                        title: "Settings"
                        isFirst: true
                        ListItem { Layout.fillWidth: true; title: "Plain row"; subtitle: "Tap me" }
                        ConfigToggleItem { Layout.fillWidth: true; title: "Toggle row"; value: true }
                        ListItem { Layout.fillWidth: true; kind: ListItem.Radio; title: "Radio row"; value: 1; groupValue: 1 }
                        ConfigOptionsItem { Layout.fillWidth: true; title: "Options row"; options: ["rule", "global"]; value: "rule" }
                        ConfigListInputItem { Layout.fillWidth: true; title: "List row"; value: ["a", "b"] }
                    }
                    MoreActionButton { Layout.fillWidth: true; label: "More" }
                }

                ColumnLayout {
                    width: flow.column
                    spacing: 12
                    CommonCard {
                        Layout.fillWidth: true
                        infoLabel: "Plain card"
                        infoIcon: "dns"
                        Text { text: "Card content"; color: Theme.onSurfaceVariant; font: Theme.bodyMedium; padding: 16 }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        spacing: 8
                        CommonCard { Layout.fillWidth: true; selected: true; Text { text: "Selected"; padding: 12; color: Theme.onSecondaryContainer } }
                        CommonCard { Layout.fillWidth: true; type: CommonCard.Filled; Text { text: "Filled"; padding: 12; color: Theme.onSurfaceVariant } }
                        CommonCard { Layout.fillWidth: true; type: CommonCard.Filled; isError: true; Text { text: "Error"; padding: 12; color: Theme.error } }
                    }
                    RowLayout {
                        Layout.fillWidth: true
                        SettingInfoCard { Layout.fillWidth: true; label: "Info card"; iconName: "wifi"; selected: true }
                        SettingTextCard { Layout.fillWidth: true; text: "Text card" }
                        SelectIcon {}
                    }
                    Flow {
                        Layout.fillWidth: true
                        spacing: 8
                        CommonChip { label: "example.com"; deletable: true }
                        CommonChip { label: "DIRECT" }
                        MetaChip { label: "udp" }
                        MetaChip { label: "1.2 MB" }
                        CommonCheckBox { checked: true }
                        CommonCheckBox { checked: false }
                        CommonExpandIcon { isExpanded: true }
                        CommonTargetIcon { source: "" }
                        CommonTargetIcon { source: "data:image/svg+xml;base64,PHN2ZyB4bWxucz0naHR0cDovL3d3dy53My5vcmcvMjAwMC9zdmcnIHdpZHRoPScyNCcgaGVpZ2h0PScyNCc+PGNpcmNsZSBjeD0nMTInIGN5PScxMicgcj0nMTAnIGZpbGw9JyMzYTdiZDUnLz48L3N2Zz4=" }
                    }
                    EmojiText { plainText: "🇩🇪 Frankfurt 01 · 🇯🇵 Tokyo"; color: Theme.onSurface; font: Theme.bodyLarge }
                    TooltipLabel { Layout.fillWidth: true; text: "A tooltip label that is long enough to be cut at the end of its second line when the column is narrow, which it is here." }
                    SubscriptionInfoView { Layout.fillWidth: true; upload: 3 * 1073741824; download: 5 * 1073741824; total: 20 * 1073741824; expire: 1798761600 }
                    SubscriptionInfoView { Layout.preferredWidth: 140; upload: 900; download: 0; total: 1000; expire: 0 }
                    SubscriptionInfoDetailView { Layout.fillWidth: true; upload: 1536; download: 1048576; total: 10737418240; expire: 0 }
                    RowLayout {
                        spacing: 12
                        CommonCircleLoading {}
                        CommonCircleLoading { Layout.preferredWidth: 24; Layout.preferredHeight: 24; color: Theme.tertiary }
                        CommonFloatingActionButton { iconName: "add"; label: "Add profile" }
                        CommonFloatingActionButton { iconName: "add"; label: "Add"; extended: false }
                    }
                    RowLayout {
                        spacing: 12
                        CommonMinFilledButtonTheme { Button { text: "Compact"; highlighted: true } }
                        Button { text: "Regular"; highlighted: true }
                        CommonMinIconButtonTheme { IconButton { iconName: "edit" } }
                        IconButton { iconName: "edit" }
                    }
                }

                Item {
                    width: flow.column
                    height: 420
                    NullStatus {
                        anchors.fill: parent
                        label: "No profiles yet"
                        illustration: EmptyIllustration.Profile
                    }
                }
                Flow {
                    width: Theme.isMobile ? flow.column : flow.width
                    spacing: 8
                    Repeater {
                        model: 12
                        Column {
                            required property int index
                            spacing: 4
                            EmptyIllustration { width: 72; height: 72; illustration: index }
                        }
                    }
                }
            }
        }
    }
}
