import QtQuick
import QtTest
import Ostrel.Widgets

// Following the end of a growing list, and the one-shot dismissal.
Item {
    id: root
    width: 400
    height: 400

    Component {
        id: followed
        Item {
            width: 200
            height: 200
            property alias list: list
            property alias box: box
            property var items: []
            property int cancels: 0
            ListView {
                id: list
                anchors.fill: parent
                model: parent.items
                delegate: Rectangle { width: 200; height: 40; color: "grey" }
            }
            ScrollToEndBox {
                id: box
                target: list
                items: parent.items
                onCancelled: parent.cancels += 1
            }
        }
    }
    function range(n) {
        const a = []
        for (let i = 0; i < n; ++i)
            a.push("row " + i)
        return a
    }

    TestCase {
        name: "ScrollToEnd"
        when: windowShown

        function atEnd(view) {
            return Math.abs(view.contentY - (view.originY + view.contentHeight - view.height)) < 1
        }

        function test_followsOnlyChangesAtTheEnd() {
            const f = createTemporaryObject(followed, root, { items: root.range(20) })
            // Off: nothing moves.
            f.items = root.range(21)
            wait(20)
            compare(f.list.contentY, 0)
            // Switched on: to the end once.
            f.box.following = true
            tryVerify(() => atEnd(f.list))
            // A change in the middle only (same length, same last item) does not scroll.
            f.list.contentY = 0
            const middle = f.items.slice()
            middle[3] = "changed"
            f.items = middle
            wait(20)
            compare(f.list.contentY, 0)
            // A new last item does.
            f.items = f.items.concat(["row new"])
            tryVerify(() => atEnd(f.list))
            // Replaced last item with the same length also counts.
            f.list.contentY = 0
            const last = f.items.slice()
            last[last.length - 1] = "row other"
            f.items = last
            tryVerify(() => atEnd(f.list))
        }

        function test_userScrollTowardsTheStartCancels() {
            const f = createTemporaryObject(followed, root, { items: root.range(30) })
            f.box.following = true
            tryVerify(() => atEnd(f.list))
            mouseDrag(f.list, 100, 50, 0, 120)
            verify(f.cancels >= 1)
        }
    }

    Component {
        id: dismissible
        ExternalDismissible {
            width: 100
            property int calls: 0
            onDismissed: calls += 1
            Rectangle { width: 100; height: 30 }
        }
    }
    TestCase {
        name: "Dismissible"
        when: windowShown

        function test_dismissTwiceCallsOnce() {
            const d = createTemporaryObject(dismissible, root)
            d.dismiss = true
            d.dismiss = false
            d.dismiss = true
            tryCompare(d, "calls", 1)
            wait(50)
            compare(d.calls, 1)
        }
    }
}
