pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets


// The proxies page: the groups of the running configuration as tabs or as one list (by the
// display settings), search by proxy name, the display-settings sheet and the external
// resources page, and, in the tab layout, scroll-to-selected and a delay test of the open group.
AppScaffold {
    id: page
    readonly property alias pageState: pageState
    // The layout shown: the tabs or the list, whichever the display settings choose.
    property ProxiesTabView tabView: null
    property ProxiesListView listView: null

    function openSettings() {
        return Navigator.showSheet(settingsSheet)
    }
    function openProviders() {
        return Navigator.showExtend(providersPage)
    }
    readonly property var menuItems: {
        const rows = [{ label: ProxiesTexts.settings, iconName: Theme.iconName(59011), onPressed: () => page.openSettings() }]
        if (pageState.hasProviders)
            rows.push({ label: ProxiesTexts.providers, iconName: Theme.iconName(62141), onPressed: () => page.openProviders() })
        return rows
    }

    title: ProxiesTexts.proxies
    loading: pageState.loading
    searchState: ViewRecords.searchState(text => pageState.search(text))

    ProxiesPageState { id: pageState }

    actions: [
        IconButton {
            objectName: "scrollToSelected"
            visible: page.pageState.tabMode
            iconName: Theme.iconName(57441)
            tip: ProxiesTexts.scrollToSelected
            onClicked: if (page.tabView) page.tabView.scrollToGroupSelected()
        },
        PopupBox {
            id: moreBox
            width: 48
            height: 48
            popup: Component {
                PopupMenu { items: page.menuItems }
            }
            IconButton {
                objectName: "more"
                anchors.centerIn: parent
                iconName: Theme.iconName(58372)
                tip: ProxiesTexts.more
                onClicked: moreBox.open(Qt.point(0, Theme.isMobile ? 0 : 20))
            }
        }
    ]

    Item {
        id: body
        anchors.fill: parent
        // One layout at a time, made when chosen.
        Repeater {
            model: page.pageState.tabMode ? 1 : 0
            delegate: ProxiesTabView {
                width: body.width
                height: body.height
                pageState: page.pageState
            }
            onItemAdded: (index, item) => page.tabView = item as ProxiesTabView
            onItemRemoved: page.tabView = null
        }
        Repeater {
            model: page.pageState.tabMode ? 0 : 1
            delegate: ProxiesListView {
                width: body.width
                height: body.height
                pageState: page.pageState
            }
            onItemAdded: (index, item) => page.listView = item as ProxiesListView
            onItemRemoved: page.listView = null
        }
        DelayTestButton {
            objectName: "delayTestButton"
            visible: page.pageState.tabMode
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            anchors.margins: 16
            run: () => page.tabView ? page.tabView.delayTestCurrentGroup() : null
        }
    }

    Component {
        id: settingsSheet
        AdaptiveSheetScaffold {
            title: ProxiesTexts.settings
            ProxiesSetting {
                pageState: page.pageState
            }
        }
    }
    Component {
        id: providersPage
        ProvidersView {}
    }
}
