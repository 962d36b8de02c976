import QtQuick
import Ostrel.Widgets

// The finished requests the application keeps, newest at the top, refreshed at most every 300 ms
// while the page is shown; pausable. Search and chain chips filter the list.
AppScaffold {
    id: page
    objectName: "requestsView"
    title: AppLocalizations.requests
    searchState: ViewRecords.searchState(text => requestList.search(text))
    onKeywordsUpdated: keywords => requestList.updateKeywords(keywords)

    property alias controller: requestList

    TrackerInfoListController {
        id: requestList
        active: page.visible && page.Scope.pageActive
    }

    FollowedList {
        anchors.fill: parent
        controller: requestList
        emptyLabel: AppLocalizations.nullTip(AppLocalizations.requests)
        illustration: EmptyIllustration.Requests
        delegate: TrackerInfoItem {
            required property var model
            objectName: "request_" + model.key
            title: model.title
            meta: model.meta
            chains: model.chains
            record: model.record
            width: ListView.view ? ListView.view.width : 0
            detailTitle: AppLocalizations.details(AppLocalizations.request)
            onKeyword: text => page.addKeyword(text)
        }
    }
}
