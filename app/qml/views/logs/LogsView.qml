import QtQuick
import Ostrel.Widgets

// The lines of the core and of the application, newest at the top, refreshed at most every
// 300 ms while the page is shown; pausable, filtered by level chips and search, exported through
// the save dialog.
AppScaffold {
    id: page
    objectName: "logsView"
    title: AppLocalizations.logs
    searchState: ViewRecords.searchState(text => logList.search(text))
    iconActions: [ViewRecords.iconButton(Theme.iconName(984666), () => logList.exportLogs(), AppLocalizations.exportLogs)]
    onKeywordsUpdated: keywords => logList.updateKeywords(keywords)

    property alias controller: logList

    LogListController {
        id: logList
        active: page.visible && page.Scope.pageActive
    }

    FollowedList {
        anchors.fill: parent
        controller: logList
        emptyLabel: AppLocalizations.nullTip(AppLocalizations.logs)
        illustration: EmptyIllustration.Logs
        delegate: LogItem {
            required property var model
            payload: model.payload
            level: model.level
            dateTime: model.dateTime
            width: ListView.view ? ListView.view.width : 0
            onKeyword: text => page.addKeyword(text)
        }
    }
}
