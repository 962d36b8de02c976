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
    // Search mode: the query is a text (also empty) while searching, undefined otherwise.
    property var query: undefined
    readonly property bool searching: query !== undefined
    property var keywords: []
    property bool loading: false
    property alias actions: actionRow.data
    default property alias body: bodyHolder.data

    signal search(string text)
    signal keywordsUpdated(var keywords)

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
        searchField.text = ""
        search("")
        query = undefined
    }
    function clearSearch() {
        if (searchField.text.length > 0) {
            searchField.text = ""
            search("")
        } else {
            exitSearch()
        }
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
                iconName: "arrow_back"
                tip: qsTr("Back")
                visible: scaffold.searching || Navigator.depth > 0
                onClicked: Navigator.back()
            }
            Text {
                Layout.fillWidth: true
                Layout.leftMargin: 12
                visible: !scaffold.searching
                text: scaffold.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font: Theme.titleLarge
            }
            TextField {
                id: searchField
                objectName: "searchField"
                Layout.fillWidth: true
                visible: scaffold.searching
                maximumLength: 256
                placeholderText: qsTr("Search")
                font: Theme.titleLarge
                color: Theme.onSurface
                background: Item {}
                onTextChanged: if (scaffold.searching) { scaffold.query = text; scaffold.search(text) }
                onAccepted: scaffold.addKeyword(text)
            }
            IconButton {
                objectName: "searchButton"
                iconName: "search"
                tip: qsTr("Search")
                visible: scaffold.searchable && !scaffold.searching
                onClicked: scaffold.enterSearch()
            }
            IconButton {
                objectName: "clearButton"
                iconName: "close"
                tip: qsTr("Clear search")
                visible: scaffold.searching
                onClicked: scaffold.clearSearch()
            }
            Row {
                id: actionRow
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
                    required property string modelData
                    text: modelData
                    onRemoved: scaffold.removeKeyword(modelData)
                }
            }
        }
        Item {
            id: bodyHolder
            Layout.fillWidth: true
            Layout.fillHeight: true
        }
    }
}
