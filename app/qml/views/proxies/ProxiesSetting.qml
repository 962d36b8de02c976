pragma ComponentBehavior: Bound


import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The display settings of the proxies page: style, sort, layout, card size and, in the list
// style only, the group icon style. A choice is written at once.
Flickable {
    id: root
    required property ProxiesPageState pageState
    contentHeight: column.implicitHeight + 32
    implicitHeight: contentHeight
    clip: true

    // field, the page state property of its value, choices: [{value, label, icon}]; an icon makes it an icon card.
    readonly property var sections: [
        { key: "style", title: ProxiesTexts.style, field: "type", current: "proxiesType", choices: [
            { value: "tab", label: ProxiesTexts.tab, icon: Theme.iconName(59054) },
            { value: "list", label: ProxiesTexts.list, icon: Theme.iconName(59061) }] },
        { key: "sort", title: ProxiesTexts.sort, field: "sortType", current: "sortType", choices: [
            { value: "none", label: ProxiesTexts.defaultText, icon: Theme.iconName(58834) },
            { value: "delay", label: ProxiesTexts.delay, icon: Theme.iconName(984767) },
            { value: "name", label: ProxiesTexts.name, icon: Theme.iconName(58835) }] },
        { key: "layout", title: ProxiesTexts.layout, field: "layout", current: "layout", choices: [
            { value: "loose", label: ProxiesTexts.loose },
            { value: "standard", label: ProxiesTexts.standard },
            { value: "tight", label: ProxiesTexts.tight }] },
        { key: "size", title: ProxiesTexts.size, field: "cardType", current: "cardType", choices: [
            { value: "expand", label: ProxiesTexts.expand },
            { value: "shrink", label: ProxiesTexts.shrink },
            { value: "min", label: ProxiesTexts.min }] },
        { key: "iconStyle", title: ProxiesTexts.iconStyle, field: "iconStyle", current: "iconStyle", choices: [
            { value: "none", label: ProxiesTexts.none },
            { value: "standard", label: ProxiesTexts.standard },
            { value: "icon", label: ProxiesTexts.onlyIcon }] }
    ]

    Column {
        id: column
        width: root.width
        Repeater {
            model: root.sections
            Column {
                id: section
                required property var modelData
                readonly property string value: root.pageState ? root.pageState[modelData.current] : ""
                objectName: "section_" + modelData.key
                // The icon style applies to the list style only.
                visible: modelData.key !== "iconStyle" || (root.pageState !== null && root.pageState.proxiesType === "list")
                width: column.width
                ListHeader {
                    width: parent.width
                    title: section.modelData.title
                }
                Flickable {
                    width: parent.width
                    height: choices.implicitHeight
                    contentWidth: choices.implicitWidth + 32
                    flickableDirection: Flickable.HorizontalFlick
                    clip: true
                    Row {
                        id: choices
                        x: 16
                        spacing: 16
                        Repeater {
                            model: section.modelData.choices
                            Item {
                                id: choice
                                required property var modelData
                                readonly property bool selected: modelData.value === section.value
                                readonly property bool withIcon: modelData.icon !== undefined
                                function choose() { root.pageState.setStyle(section.modelData.field, modelData.value) }
                                implicitWidth: withIcon ? infoCard.implicitWidth : textCard.implicitWidth
                                implicitHeight: withIcon ? infoCard.implicitHeight : textCard.implicitHeight
                                SettingInfoCard {
                                    id: infoCard
                                    visible: choice.withIcon
                                    objectName: visible ? "choice_" + choice.modelData.value : ""
                                    label: choice.modelData.label
                                    iconName: choice.withIcon ? choice.modelData.icon : ""
                                    selected: choice.selected
                                    onClicked: choice.choose()
                                }
                                SettingTextCard {
                                    id: textCard
                                    visible: !choice.withIcon
                                    objectName: visible ? "choice_" + choice.modelData.value : ""
                                    text: choice.modelData.label
                                    selected: choice.selected
                                    onClicked: choice.choose()
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
