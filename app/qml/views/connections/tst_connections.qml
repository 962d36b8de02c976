import QtQuick
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ListPagesTest

// The connections page polls the core and closes connections; the request history follows the
// kept requests, pauses and resumes, and filters by chain chips.
Item {
    id: root
    width: 1000
    height: 700

    Component { id: connectionsPage; ConnectionsView { anchors.fill: parent } }
    Component { id: requestsPage; RequestsView { anchors.fill: parent } }
    Component { id: homePage; Item {} }
    // Where the details open.
    NavigatorHost {
        anchors.fill: parent
        initialPage: homePage
    }

    TestCase {
        name: "Connections"
        when: windowShown

        function cleanup() {
            Feed.clear()
            root.width = 1000
            while (Navigator.depth > 0)
                Navigator.pop()
        }

        function ids(page) {
            return page.controller.items.map(i => i.key)
        }

        function test_pollsSortsAndCloses() {
            Feed.setConnections([{ id: "small", host: "a.test", chains: ["DIRECT"], traffic: 10 },
                                 { id: "large", host: "b.test", chains: ["Pick", "Up"], traffic: 5000 }])
            const page = createTemporaryObject(connectionsPage, root)
            tryCompare(page.controller, "count", 2)
            compare(ids(page), ["large", "small"])
            // Rows are made once the list has laid out, which may be a frame after the count.
            tryVerify(() => findChild(page, "connection_large"))
            const row = findChild(page, "connection_large")
            compare(findChild(row, "trackerTitle").text, "tcp://b.test/127.0.0.1:443")
            verify(findChild(row, "chain_Pick"))

            // A chain chip becomes a keyword of the page.
            mouseClick(findChild(row, "chain_Pick"))
            compare(page.keywords, ["Pick"])
            compare(ids(page), ["large"])
            page.removeKeyword("Pick")

            // The next poll a second later sees what the core has now.
            Feed.setConnections([{ id: "small", host: "a.test", chains: ["DIRECT"], traffic: 10 }])
            Feed.advance(1000)
            tryCompare(page.controller, "count", 1)
            // Rows that left settle on the next turn of the event loop; click once they have.
            wait(0)

            const close = findChild(findChild(page, "connection_small"), "closeConnection")
            mouseClick(close)
            tryCompare(page.controller, "count", 0)
            compare(Feed.closed(), ["small"])
            verify(findChild(page, "emptySlot").visible)
        }

        function shownDividers(item) {
            let found = item.objectName === "connectionDivider" && item.visible ? [item] : []
            for (let i = 0; i < item.children.length; ++i)
                found = found.concat(shownDividers(item.children[i]))
            return found
        }

        // A hairline below every row but the last, also after rows leave.
        function test_dividersBetweenRows() {
            Feed.setConnections([{ id: "a", host: "a.test", chains: [], traffic: 300 },
                                 { id: "b", host: "b.test", chains: [], traffic: 200 },
                                 { id: "c", host: "c.test", chains: [], traffic: 100 }])
            const page = createTemporaryObject(connectionsPage, root)
            tryCompare(page.controller, "count", 3)
            const list = findChild(page, "connectionList")
            tryVerify(() => shownDividers(list).length === 2)
            const content = list.contentItem
            const last = findChild(page, "connection_c")
            const lastTop = last.mapToItem(content, 0, 0).y
            for (const divider of shownDividers(list)) {
                const y = divider.mapToItem(content, 0, 0).y
                verify(y > 0 && y < lastTop, "divider at " + y)
                compare(divider.height, 1)
                compare(divider.width, list.width)
            }
            // The last row leaves: the row above it is now the last and loses its divider.
            Feed.setConnections([{ id: "a", host: "a.test", chains: [], traffic: 300 },
                                 { id: "b", host: "b.test", chains: [], traffic: 200 }])
            Feed.advance(1000)
            tryCompare(list, "count", 2)
            tryVerify(() => shownDividers(list).length === 1)
        }

        function test_closeAllWithoutConfirmation() {
            Feed.setConnections([{ id: "one", host: "a.test", chains: [], traffic: 1 },
                                 { id: "two", host: "b.test", chains: [], traffic: 2 }])
            const page = createTemporaryObject(connectionsPage, root)
            tryCompare(page.controller, "count", 2)
            page.iconActions[0].onPressed()
            tryCompare(page.controller, "count", 0)
            compare(Feed.closed(), ["*"])
        }
    }

    TestCase {
        name: "Requests"
        when: windowShown

        function cleanup() { Feed.clear() }

        function test_emptyThenFollowing() {
            const page = createTemporaryObject(requestsPage, root)
            verify(findChild(page, "emptySlot").visible)
            Feed.addRequest("r1", "one.test", ["DIRECT"])
            Feed.addRequest("r2", "two.test", ["Pick"])
            Feed.advance(300)
            tryCompare(page.controller, "count", 2)
            const list = findChild(page, "followedList")
            // The newest row sits at the top.
            tryVerify(() => findChild(page, "request_r1") !== null && findChild(page, "request_r2") !== null)
            const newest = findChild(page, "request_r2")
            const oldest = findChild(page, "request_r1")
            verify(newest.mapToItem(list, 0, 0).y < oldest.mapToItem(list, 0, 0).y)

            // A chain chip filters by the chain.
            mouseClick(findChild(oldest, "chain_DIRECT"))
            compare(page.controller.keywords, ["DIRECT"])
            tryCompare(page.controller, "count", 1)
        }

        function test_pausedRowsStayInPlace() {
            for (let i = 0; i < 30; ++i)
                Feed.addRequest("p" + i, "host" + i + ".test", ["DIRECT"])
            const page = createTemporaryObject(requestsPage, root)
            tryCompare(page.controller, "count", 30)
            const list = findChild(page, "followedList")
            mouseClick(findChild(page, "pauseButton"))
            verify(!page.controller.autoScrollToEnd)
            const shown = list.itemAt(10, list.contentY + 10)
            verify(shown)
            const before = shown.mapToItem(list, 0, 0).y
            Feed.addRequest("late", "late.test", ["DIRECT"])
            Feed.advance(300)
            tryCompare(page.controller, "count", 31)
            wait(20)
            compare(shown.mapToItem(list, 0, 0).y, before)

            // Resuming jumps to the newest request.
            tryVerify(() => findChild(page, "resumeButton") !== null)
            mouseClick(findChild(page, "resumeButton"))
            verify(page.controller.autoScrollToEnd)
            tryVerify(() => {
                const late = findChild(page, "request_late")
                return late !== null && late.mapToItem(list, 0, 0).y >= -1 && late.mapToItem(list, 0, 0).y < list.height
            })
        }

        // The details of a connection and of a request fill what they open in: a side sheet on
        // the desktop, a page in the mobile view, never an empty frame with a back arrow.
        function test_detailsFillTheirSheet_data() {
            return [
                { tag: "connection, desktop", width: 1000, requests: false },
                { tag: "connection, mobile", width: 500, requests: false },
                { tag: "request, desktop", width: 1000, requests: true },
                { tag: "request, mobile", width: 500, requests: true },
            ]
        }
        function test_detailsFillTheirSheet(data) {
            root.width = data.width
            let row
            if (data.requests) {
                Feed.addRequest("d1", "detail.test", ["DIRECT"])
                Feed.advance(300)
                const page = createTemporaryObject(requestsPage, root)
                tryVerify(() => (row = findChild(page, "request_d1")) !== null)
            } else {
                Feed.setConnections([{ id: "d1", host: "detail.test", chains: ["DIRECT"], traffic: 1 }])
                const page = createTemporaryObject(connectionsPage, root)
                tryVerify(() => (row = findChild(page, "connection_d1")) !== null)
            }
            const handle = row.openDetails()
            compare(handle.kind, data.width > 600 ? "extend" : "page")
            const content = handle.item
            tryVerify(() => content.width > 0 && content.height > 0)
            if (data.width > 600) {
                tryCompare(content, "width", handle.root.width)
                compare(content.height, handle.root.height)
            }
            const body = findChild(content, "sheetBody")
            verify(body.height > 200, "body " + body.height)
            const details = body.children[0]
            compare(details.width, body.width)
            compare(details.height, body.height)
            tryVerify(() => details.count > 0 && details.contentHeight > 0)
            Navigator.back()
            tryVerify(() => handle.done)
        }
    }
}
