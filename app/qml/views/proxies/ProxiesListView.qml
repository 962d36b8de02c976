
import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The list's section headers are made by the view outside a bound component context (a bound
// section delegate is not created at all), so this file is not bound: the headers and rows reach
// the list through their attached view.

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
        ProxiesGroupList {
            id: list
            pageState: root.pageState
            columns: root.columns
            itemHeight: root.itemHeight
            headerHeight: root.headerHeight
            cardWidth: root.cardWidth
            entering: root.entering
            onToggled: group => root.toggle(group)
            onScrollToSelected: group => root.scrollToGroupSelected(group)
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
                readonly property ProxiesGroupList list: header.ListView.view as ProxiesGroupList
                readonly property var group: (header.list.groups.revision, header.list.groups.group(section))
                width: header.list.width
                height: header.list.headerHeight + 8
                color: Theme.surface
                ProxiesListHeader {
                    x: 16
                    width: parent.width - 32
                    height: header.list.headerHeight
                    groupName: header.section
                    groupType: header.group.type || ""
                    testUrl: header.group.testUrl || ""
                    groupIcon: header.group.icon || ""
                    expanded: header.group.unfolded === true
                    iconStyle: header.list.pageState.iconStyle
                    onToggled: header.list.toggled(header.section)
                    onScrollToSelected: header.list.scrollToSelected(header.section)
                    delayTestTask: () => header.list.pageState.delayTestGroup(header.section)
                }
            }
            footer: Item { width: 1; height: 16 + Scope.bottomInset }
            delegate: ProxiesListRow {
                list: ListView.view as ProxiesGroupList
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
