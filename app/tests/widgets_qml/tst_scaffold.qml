import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Search mode and keyword chips of the page scaffold, back leaving search before the page, and
// search mode ending when the page stops being the one shown.
Item {
    id: root
    width: 500
    height: 700

    Component {
        id: searchPage
        AppScaffold {
            title: "Logs"
            searchable: true
            property var searches: []
            onSearch: text => searches.push(text)
        }
    }
    Component {
        id: recordPage
        AppScaffold {
            title: "Profiles"
            property var queries: []
            property int added: 0
            searchState: ViewRecords.searchState(q => queries.push(q))
            iconActions: [ViewRecords.iconButton("add", () => added++, "Add")]
        }
    }
    Component {
        id: homePage
        Page {}
    }
    Component {
        id: gridPage
        AppScaffold {
            title: "Grid"
            property alias a: a
            property alias b: b
            property alias c: c
            // Two columns: A and B on the first row, C under A.
            Item {
                Button { id: a; text: "A" }
                Button { id: b; x: 120; text: "B" }
                Button { id: c; y: 56; text: "C" }
            }
        }
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }
    // A page of the home shell: active while its tab is shown.
    Item {
        id: tab
        width: 400
        height: 300
        Scope.pageActive: true
        AppScaffold {
            id: tabPage
            anchors.fill: parent
            title: "Tab"
            searchable: true
            property var searches: []
            onSearch: text => searches.push(text)
        }
    }

    TestCase {
        name: "Scaffold"
        when: windowShown

        function test_searchAndKeywords_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }
        function test_searchAndKeywords(data) {
            root.width = data.width
            const handle = Navigator.push(searchPage)
            const page = handle.item
            verify(!page.searching)
            tryCompare(page.StackView, "status", StackView.Active)
            mouseClick(findChild(page, "searchButton"))
            verify(page.searching)
            compare(page.query, "")
            const field = findChild(page, "searchField")
            field.forceActiveFocus()
            keyClick("a")
            keyClick("b")
            compare(page.searches[page.searches.length - 1], "ab")
            keyClick(Qt.Key_Return)
            compare(page.keywords, ["ab"])
            page.addKeyword("ab")
            compare(page.keywords.length, 1)
            page.addKeyword("cd")
            compare(findChild(page, "keywordChips").visible, true)
            page.removeKeyword("ab")
            compare(page.keywords, ["cd"])

            // Clear empties the field first; back leaves search mode, then the page. The bar lays
            // out its buttons at the next polish: until then the clear button sits on the back button.
            const clear = findChild(page, "clearButton")
            verify(waitForItemPolished(clear.parent))
            mouseClick(clear)
            compare(field.text, "")
            verify(page.searching)
            Navigator.back()
            verify(!page.searching)
            compare(page.searches[page.searches.length - 1], "")
            compare(host.currentPage, page)
            Navigator.back()
            tryCompare(handle, "done", true)
        }

        // A page given its search callback and actions as records: the app bar state carries the
        // query while searching, the callback gets every text, and dropping the state ends search.
        function test_searchStateRecord() {
            const handle = Navigator.push(recordPage)
            const page = handle.item
            tryCompare(page.StackView, "status", StackView.Active)
            compare(page.appBarState.actions.length, 1)
            compare(page.appBarState.searchState.query, undefined)
            mouseClick(findChild(page, "searchButton"))
            compare(page.appBarState.searchState.query, "")
            verify(page.appBarState.searchState.searching)
            findChild(page, "searchField").forceActiveFocus()
            keyClick("x")
            compare(page.queries, ["x"])
            compare(page.appBarState.searchState.query, "x")
            page.searchState = undefined
            verify(!page.searching)
            compare(page.queries, ["x", ""])
            compare(page.appBarState.searchState, undefined)
            Navigator.back()
            tryCompare(handle, "done", true)
        }

        // The arrow keys move the focus to the nearest control in their direction on the page.
        function test_arrowKeysMoveBetweenControls() {
            const handle = Navigator.push(gridPage)
            const page = handle.item
            tryCompare(page.StackView, "status", StackView.Active)
            page.a.forceActiveFocus()
            keyClick(Qt.Key_Right)
            verify(page.b.activeFocus)
            keyClick(Qt.Key_Down)
            verify(page.c.activeFocus)
            keyClick(Qt.Key_Up)
            verify(page.a.activeFocus)
            Navigator.back()
            tryCompare(handle, "done", true)
        }

        function test_searchEndsWhenThePageIsLeft() {
            tabPage.enterSearch()
            findChild(tabPage, "searchField").text = "abc"
            verify(tabPage.searching)
            tab.Scope.pageActive = false
            tryVerify(() => !tabPage.searching)
            compare(tabPage.searches[tabPage.searches.length - 1], "")
            tab.Scope.pageActive = true
            verify(!tabPage.searching)
            verify(findChild(tabPage, "scaffoldTitle").visible)
        }
    }
}
