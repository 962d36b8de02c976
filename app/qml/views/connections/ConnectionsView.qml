import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The core's live connections, polled every second while the page is shown, most traffic first;
// each row closes its connection, the app bar action closes all of them. Search and chain chips
// filter the list.
AppScaffold {
    id: page
    objectName: "connectionsView"
    title: AppLocalizations.connections
    searchState: ViewRecords.searchState(text => connectionList.search(text))
    iconActions: [ViewRecords.iconButton(Theme.iconName(61355), () => connectionList.closeConnections(),
                                         AppLocalizations.closeConnections)]
    onKeywordsUpdated: keywords => connectionList.updateKeywords(keywords)

    property alias controller: connectionList

    ConnectionListController {
        id: connectionList
        polling: poller
    }
    ActivePolling {
        id: poller
        name: "connections"
        interval: 1000
    }

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: connectionList.count === 0
        empty: Component {
            NullStatus {
                label: AppLocalizations.nullTip(AppLocalizations.connections)
                illustration: EmptyIllustration.Connections
            }
        }
        KeyedAnimatedList {
            id: list
            objectName: "connectionList"
            anchors.fill: parent
            clip: true
            items: connectionList.items
            bottomMargin: Scope.bottomInset + 16
            rowContext: page
            separator: Component {
                Rectangle {
                    objectName: "connectionDivider"
                    implicitHeight: 1
                    color: Theme.outlineVariant
                }
            }
            rowDelegate: Component {
                TrackerInfoItem {
                    id: row
                    property var modelItem
                    // The page, given by the list.
                    property var rowContext
                    objectName: "connection_" + (modelItem ? modelItem.key : "")
                    width: parent ? parent.width : 0
                    title: modelItem ? modelItem.title : ""
                    meta: modelItem ? modelItem.meta : ""
                    chains: modelItem ? modelItem.chains : []
                    record: modelItem ? modelItem.record : undefined
                    detailTitle: AppLocalizations.details(AppLocalizations.connection)
                    closable: true
                    onKeyword: text => row.rowContext.addKeyword(text)
                    onCloseClicked: row.rowContext.controller.closeConnection(row.modelItem.key)
                }
            }
        }
    }
}
