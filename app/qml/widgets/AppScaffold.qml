pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The frame of a page: a 56 px app bar (back, title, actions, search), the keyword chips and the
// body. Search mode turns the title into a text field and registers a back layer, so back leaves
// search mode before it leaves the page.
Page {
    id: scaffold
    property bool searchable: false
    // The page's search callback as an appBarSearchState (ViewRecords.searchState(fn)); its
    // presence makes the page searchable, and every query text reaches its onSearch.
    property var searchState: undefined
    // Actions given as iconButtonData records (ViewRecords.iconButton), before the item actions.
    property var iconActions: []
    // What the app bar shows now: the actions and the search state with the current query.
    readonly property var appBarState: ViewRecords.appBarState(iconActions,
                                                               searchState === undefined ? undefined : searchState.withQuery(query))
    // Search mode: the query is a text (also empty) while searching, undefined otherwise.
    property var query: undefined
    readonly property bool searching: query !== undefined
    property var keywords: []
    property bool loading: false
    property alias actions: actionRow.data
    default property alias body: bodyHolder.data
    // The item the body lives in (an AdaptiveSheetScaffold in page form moves its body here).
    readonly property alias bodyItem: bodyHolder
    // The page's floating action button (a CommonFloatingActionButton), at the bottom end: its
    // label folds while the user scrolls the page down and unfolds when scrolling up. The lists
    // of the body keep 72 px free at their end for it.
    property Item floatingActionButton: null
    // The bottom inset the page itself is given.
    readonly property real outerBottomInset: scaffold.Scope.bottomInset
    onFloatingActionButtonChanged: placeFab()
    function placeFab() {
        if (scaffold.floatingActionButton)
            scaffold.floatingActionButton.parent = fabSlot
    }

    signal search(string text)
    signal keywordsUpdated(var keywords)
    // A long press on the title.
    signal titlePressAndHold()

    function addKeyword(text: string) {
        if (text.length === 0 || keywords.indexOf(text) >= 0)
            return
        keywords = keywords.concat([text])
        keywordsUpdated(keywords)
    }
    function removeKeyword(text: string) {
        keywords = keywords.filter(k => k !== text)
        keywordsUpdated(keywords)
    }
    function enterSearch() {
        if (searching)
            return
        query = ""
        BackDispatcher.push(exitLayer)
        searchField.forceActiveFocus()
    }
    function exitSearch() {
        if (!searching)
            return
        BackDispatcher.remove(exitLayer)
        query = undefined
        searchField.text = ""
        notifySearch("")
    }
    // The callback of the latest search state, kept so that dropping the state still tells the
    // page its search ended.
    property var lastOnSearch: null
    function notifySearch(text: string) {
        const onSearch = scaffold.lastOnSearch
        if (onSearch)
            onSearch(text)
        scaffold.search(text)
    }
    function clearSearch() {
        if (searchField.text.length > 0) {
            searchField.text = ""
            notifySearch("")
        } else {
            exitSearch()
        }
    }
    // A page that drops its search state ends a search in progress.
    onSearchStateChanged: {
        if (searchState !== undefined)
            lastOnSearch = searchState.onSearch
        else if (!searchable)
            exitSearch()
    }
    // Leaving the page (another tab of the home shell shown) ends its search after the frame.
    readonly property bool pageActive: scaffold.Scope.pageActive
    onPageActiveChanged: if (!pageActive) leaveSearch.restart()
    Timer {
        id: leaveSearch
        interval: 0
        onTriggered: if (!scaffold.pageActive) scaffold.exitSearch()
    }
    Component.onCompleted: {
        if (searchState !== undefined)
            lastOnSearch = searchState.onSearch
        placeFab()
    }

    readonly property var exitLayer: function() {
        scaffold.exitSearch()
        return true
    }

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        height: 56
        background: Rectangle { color: scaffold.searching ? Theme.surfaceContainerHigh : Theme.surface }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 4
            spacing: 4
            IconButton {
                objectName: "backButton"
                iconName: "arrow_back"
                tip: AppLocalizations.back
                // A page on a stack goes back when something lies under it (the first page of a
                // page layer lies over the sheet or dialog it was opened from); a page outside any
                // stack (a sheet's content) when any route is open.
                visible: scaffold.searching || scaffold.StackView.index > 0
                         || (scaffold.StackView.index === 0 && scaffold.StackView.view !== null
                             && scaffold.StackView.view.objectName === "pageLayerStack")
                         || (scaffold.StackView.index < 0 && Navigator.depth > 0)
                onClicked: Navigator.back()
            }
            Text {
                objectName: "scaffoldTitle"
                Layout.fillWidth: true
                Layout.leftMargin: 12
                visible: !scaffold.searching
                text: scaffold.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.titleLarge
                TapHandler {
                    onLongPressed: scaffold.titlePressAndHold()
                }
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                visible: scaffold.searching
                maximumLength: 256
                placeholderText: AppLocalizations.search
                font: Theme.titleLarge
                color: Theme.onSurface
                background: NoInputBorder {}
                onTextChanged: if (scaffold.searching) { scaffold.query = text; scaffold.notifySearch(text) }
                onAccepted: scaffold.addKeyword(text)
            }
            IconButton {
                objectName: "searchButton"
                iconName: "search"
                tip: AppLocalizations.search
                visible: (scaffold.searchable || scaffold.searchState !== undefined) && !scaffold.searching
                onClicked: scaffold.enterSearch()
            }
            IconButton {
                objectName: "clearButton"
                iconName: "close"
                tip: AppLocalizations.clearSearch
                visible: scaffold.searching
                onClicked: scaffold.clearSearch()
            }
            Repeater {
                model: scaffold.searching ? [] : scaffold.iconActions
                IconButton {
                    required property var modelData
                    iconName: modelData.icon
                    tip: modelData.tooltip
                    onClicked: if (modelData.onPressed) modelData.onPressed()
                }
            }
            Row {
                id: actionRow
                spacing: 4
                visible: !scaffold.searching
            }
        }
        ProgressBar {
            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            visible: scaffold.loading
            indeterminate: true
        }
    }

    UserScrollListener {
        id: scrollListener
        objectName: "scrollListener"
        anchors.fill: parent
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Flow {
                objectName: "keywordChips"
                Layout.fillWidth: true
                Layout.margins: scaffold.keywords.length > 0 ? 16 : 0
                spacing: 8
                visible: scaffold.keywords.length > 0
                Repeater {
                    model: scaffold.keywords
                    KeywordChip {
                        id: keywordChip
                        required property string modelData
                        text: keywordChip.modelData
                        onRemoved: scaffold.removeKeyword(keywordChip.modelData)
                    }
                }
            }
            // The page's focus scope: Tab walks its controls, the arrow keys move to the nearest
            // control in their direction.
            PageFocusScope {
                id: bodyHolder
                objectName: "pageFocusScope"
                Layout.fillWidth: true
                Layout.fillHeight: true
                focus: true
                clip: true
                Scope.bottomInset: scaffold.floatingActionButton ? 72 + scaffold.outerBottomInset : scaffold.outerBottomInset
            }
        }
    }
    Item {
        id: fabSlot
        objectName: "fabSlot"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.rightMargin: 16
        anchors.bottomMargin: 16 + scaffold.outerBottomInset
        width: childrenRect.width
        height: childrenRect.height
        visible: scaffold.floatingActionButton !== null
        Scope.fabExtended: scrollListener.extended
    }
}
