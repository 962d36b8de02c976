import QtQuick
import QtTest
import Ostrel.Widgets
import WidgetsTest

// The status overlay shows, queues and expires messages on the fake clock.
Item {
    id: root
    width: 1000
    height: 700

    StatusOverlay {
        id: overlay
        anchors.fill: parent
    }

    TestCase {
        name: "StatusOverlay"
        when: windowShown

        function shownCount() {
            return overlay.manager.entries.filter(e => e.visible).length
        }

        function test_limits_data() {
            return [{ tag: "mobile", width: 500, limit: 2 }, { tag: "desktop", width: 1000, limit: 4 }]
        }
        function test_limits(data) {
            Theme.windowWidth = data.width
            for (let i = 0; i < 5; ++i)
                overlay.manager.message("message " + i + " " + data.tag, 0)
            compare(shownCount(), data.limit)
            const column = findChild(overlay, "statusColumn")
            waitForRendering(column)
            verify(column.height > 0)
            // The first cards run out after 3 s; the waiting ones come in.
            TestClock.advance(3000)
            compare(shownCount(), Math.min(data.limit, 5 - data.limit))
            TestClock.advance(3000)
            TestClock.advance(3000)
            compare(shownCount(), 0)
            tryCompare(overlay.manager.entries, "length", 0)
            Theme.windowWidth = 1000
        }

        function test_errorStaysLonger() {
            overlay.manager.message("warn", 2)
            overlay.manager.message("bad", 3)
            TestClock.advance(5000)
            compare(overlay.manager.entries.filter(e => e.visible).map(e => e.text), ["bad"])
            TestClock.advance(1000)
            compare(shownCount(), 0)
        }
    }
}
