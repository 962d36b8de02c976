import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Search mode and keyword chips of the page scaffold, and back leaving search before the page.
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
        id: homePage
        Page {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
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

            // Clear empties the field first; back leaves search mode, then the page.
            mouseClick(findChild(page, "clearButton"))
            compare(field.text, "")
            verify(page.searching)
            Navigator.back()
            verify(!page.searching)
            compare(page.searches[page.searches.length - 1], "")
            compare(host.currentPage, page)
            Navigator.back()
            tryCompare(handle, "done", true)
        }
    }
}
