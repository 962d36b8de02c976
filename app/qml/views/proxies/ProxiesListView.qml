
import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The list's section headers are made by the view outside a bound component context (a bound
// section delegate is not created at all), so the delegates read this file's ids from the
// enclosing scope.
// qmllint disable unqualified

// The list layout: every group under a header that stays pinned while its section scrolls;
// an unfolded group shows its cards in rows of `columns`, a short last row keeps full-row widths.
// Unfolding a group first brings its header into view and lets its first cards slide in.
Item {
    id: root
    required property ProxiesPageState pageState
    readonly property int columns: ProxiesMetrics.columns(width, pageState.layout)
    readonly property real itemHeight: ProxiesMetrics.itemHeight(pageState.cardType)
    readonly property real headerHeight: ProxiesMetrics.listHeaderHeight
    readonly property real cardWidth: Math.max(0, (width - 32 - 8 * (columns - 1)) / columns)
    readonly property alias list: list
    readonly property alias listModel: listModel
    // The group whose cards play the enter animation; cleared 460 ms after it was unfolded.
    property string entering: ""

    function groupOffset(name: string): real {
        if (list.contentHeight <= list.height)
            return 0
        return pageState.groupOffset(columns, name)
    }
    function toggle(name: string) {
        const target = pageState.revealTarget(list.contentY, Math.max(0, list.height - 16), groupOffset(name))
        if (target >= 0)
            list.contentY = Math.max(0, Math.min(target, list.contentHeight - list.height))
        const unfolded = pageState.toggleUnfold(name)
        entering = unfolded ? name : ""
        if (unfolded)
            enterTimer.restart()
        else
            enterTimer.stop()
    }
    function scrollToGroupSelected(name: string) {
        const target = groupOffset(name) + 8 + pageState.selectedOffset(columns, name)
        scrollAnimation.to = Math.max(0, Math.min(target, list.contentHeight - list.height))
        scrollAnimation.restart()
    }

    Timer {
        id: enterTimer
        interval: Theme.motionScale > 0 ? 460 : 1
        onTriggered: root.entering = ""
    }

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: listModel.groupCount === 0
        empty: Component {
            NullStatus {
                label: ProxiesTexts.nullProxies
                illustration: EmptyIllustration.Proxies
            }
        }
        ListView {
            id: list
            anchors.fill: parent
            anchors.topMargin: 16
            clip: true
            reuseItems: true
            boundsBehavior: Flickable.StopAtBounds
            model: ProxiesListModel {
                id: listModel
                columns: root.columns
            }
            section.property: "group"
            section.criteria: ViewSection.FullString
            section.labelPositioning: ViewSection.InlineLabels | ViewSection.CurrentLabelAtStart
            section.delegate: Rectangle {
                id: header
                required property string section
                readonly property var group: (listModel.revision, listModel.group(section))
                width: list.width
                height: root.headerHeight + 8
                color: Theme.surface
                ProxiesListHeader {
                    x: 16
                    width: parent.width - 32
                    height: root.headerHeight
                    groupName: header.section
                    groupType: header.group.type || ""
                    testUrl: header.group.testUrl || ""
                    groupIcon: header.group.icon || ""
                    expanded: header.group.unfolded === true
                    iconStyle: root.pageState.iconStyle
                    onToggled: root.toggle(header.section)
                    onScrollToSelected: root.scrollToGroupSelected(header.section)
                    delayTestTask: () => root.pageState.delayTestGroup(header.section)
                }
            }
            footer: Item { width: 1; height: 16 + Scope.bottomInset }
            delegate: Item {
                id: row
                required property string group
                required property bool placeholder
                required property var proxies
                required property int rowIndex
                width: list.width
                height: placeholder ? 0 : root.itemHeight + 8
                Row {
                    x: 16
                    spacing: 8
                    visible: !row.placeholder
                    Repeater {
                        model: row.placeholder ? 0 : root.columns
                        Item {
                            id: cell
                            required property int index
                            readonly property var proxy: index < row.proxies.length ? row.proxies[index] : null
                            readonly property int position: Math.min(8, row.rowIndex * root.columns + index)
                            width: root.cardWidth
                            height: root.itemHeight
                            FadeSlideEnterBox {
                                anchors.fill: parent
                                animate: root.entering === row.group
                                delay: 20 * cell.position
                                offset: 32 + 8 * cell.position
                                ProxyCard {
                                    visible: cell.proxy !== null
                                    width: root.cardWidth
                                    height: root.itemHeight
                                    name: cell.proxy?.name ?? ""
                                    type: cell.proxy?.type ?? ""
                                    selected: cell.proxy?.selected ?? false
                                    pinned: cell.proxy?.pinned ?? false
                                    hasDelay: cell.proxy?.hasDelay ?? false
                                    delay: cell.proxy?.delay ?? 0
                                    pending: cell.proxy?.pending ?? false
                                    desc: cell.proxy?.desc ?? ""
                                    cardType: root.pageState.cardType
                                    onTapped: listModel.select(row.group, cell.proxy.name)
                                    onDelayTapped: listModel.testDelay(row.group, cell.proxy.name)
                                }
                            }
                        }
                    }
                }
            }
            ScrollBar.vertical: CommonScrollBar {}
        }
    }

    NumberAnimation {
        id: scrollAnimation
        target: list
        property: "contentY"
        duration: Theme.duration(300)
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
    }
}
