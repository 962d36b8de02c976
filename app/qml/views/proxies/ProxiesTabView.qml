pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets


// The tab layout: one tab per group and the grid of the open group below. The open group is the
// current profile's; a group name that is not among the tabs opens the first tab and is then
// recorded. A change of the open group alone (from the tray, say) only moves the selection.
Item {
    id: root
    required property ProxiesPageState pageState
    readonly property var groupNames: pageState.groupNames
    readonly property int currentIndex: Math.max(0, groupNames.indexOf(pageState.currentGroupName))
    readonly property string currentGroup: currentIndex < groupNames.length ? groupNames[currentIndex] : ""
    readonly property bool overflow: tabBar.contentWidth > tabBar.width
    readonly property int columns: ProxiesMetrics.columns(width, pageState.layout)
    readonly property alias grid: grid

    function scrollToGroupSelected() {
        if (currentGroup !== "")
            grid.scrollToSelected()
    }
    function delayTestCurrentGroup() {
        return currentGroup === "" ? null : pageState.delayTestGroup(currentGroup)
    }
    // Records the shown group when the stored one is not among the tabs.
    function syncCurrent() {
        if (currentGroup !== "" && pageState.currentGroupName !== currentGroup)
            pageState.setCurrentGroupName(currentGroup)
    }
    // Marks the open group's tab. The tab bar's own current index is set, never bound: its tabs
    // come and go with the group list after it was set, and a tap moves it by itself. A tab made
    // again at the same index is checked anew.
    function markCurrentTab() {
        // Not while the repeater is still making or dropping tabs.
        if (tabBar.count !== root.groupNames.length || tabBar.count <= root.currentIndex)
            return
        tabBar.currentIndex = root.currentIndex
        const tab = tabBar.itemAt(root.currentIndex) as TabButton
        if (tab && !tab.checked)
            tab.checked = true
    }
    onCurrentIndexChanged: markCurrentTab()
    onGroupNamesChanged: syncTimer.restart()
    // Once the tab bar has settled its own first tab.
    Component.onCompleted: {
        markCurrentTab()
        syncTimer.restart()
    }
    // After the current frame, as the tabs settle.
    Timer {
        id: syncTimer
        interval: 0
        onTriggered: root.syncCurrent()
    }

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: root.groupNames.length === 0
        empty: Component {
            NullStatus {
                label: ProxiesTexts.nullProxies
                illustration: EmptyIllustration.Proxies
            }
        }
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Item {
                Layout.fillWidth: true
                Layout.preferredHeight: tabBar.implicitHeight
                clip: true
                TabBar {
                    id: tabBar
                    anchors.fill: parent
                    leftPadding: 16
                    rightPadding: root.overflow ? 32 : 16
                    objectName: "groupTabs"
                    background: Item {}
                    onCountChanged: root.markCurrentTab()
                    Repeater {
                        model: root.groupNames
                        TabButton {
                            id: tabButton
                            objectName: "groupTab_" + tabButton.modelData
                            required property string modelData
                            required property int index
                            width: implicitWidth
                            contentItem: EmojiText {
                                plainText: tabButton.modelData
                                font: Theme.labelLarge
                                color: tabButton.checked ? Theme.primary : Theme.onSurfaceVariant
                                horizontalAlignment: Text.AlignHCenter
                                verticalAlignment: Text.AlignVCenter
                            }
                            onClicked: root.pageState.setCurrentGroupName(tabButton.modelData)
                        }
                    }
                }
                // The overflow button: every group in a sheet.
                Rectangle {
                    visible: root.overflow
                    anchors.right: parent.right
                    anchors.top: parent.top
                    anchors.bottom: parent.bottom
                    width: 48
                    gradient: Gradient {
                        orientation: Gradient.Horizontal
                        GradientStop { position: 0; color: Theme.withOpacity(Theme.surface, 0.1) }
                        GradientStop { position: 0.1; color: Theme.surface }
                        GradientStop { position: 1; color: Theme.surface }
                    }
                    IconButton {
                        objectName: "tabsMore"
                        anchors.centerIn: parent
                        iconName: Theme.iconName(Theme.isMobile ? 57926 : 57695)
                        tip: ProxiesTexts.more
                        onClicked: Navigator.showSheet(groupsSheet)
                    }
                }
            }
            ProxyGroupView {
                id: grid
                Layout.fillWidth: true
                Layout.fillHeight: true
                groupName: root.currentGroup
                columns: root.columns
                cardType: root.pageState.cardType
                profileKey: root.pageState.profileKey
                pageState: root.pageState
            }
        }
    }

    Component {
        id: groupsSheet
        AdaptiveSheetScaffold {
            id: groups
            title: ProxiesTexts.proxyGroup
            Flickable {
                id: sheet
                implicitHeight: flow.implicitHeight + 32
                contentHeight: flow.implicitHeight + 32
                boundsBehavior: Flickable.StopAtBounds
                clip: true
                Flow {
                    id: flow
                    objectName: "groupCards"
                    x: 16
                    y: 16
                    width: sheet.width - 32
                    spacing: 8
                    Repeater {
                        model: root.groupNames
                        SettingTextCard {
                            id: groupCard
                            required property string modelData
                            text: groupCard.modelData
                            selected: groupCard.modelData === root.pageState.currentGroupName
                            onClicked: {
                                root.pageState.setCurrentGroupName(groupCard.modelData)
                                Navigator.closeRouteOf(groups)
                            }
                        }
                    }
                }
            }
        }
    }
}
