import QtQuick
import QtTest
import Ostrel.Widgets
import WidgetsTest

// The status overlay shows, queues and expires messages on the fake clock; a card's exit plays out
// before the card leaves the list; a swipe beyond the threshold flies the card out, a short one
// springs back.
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
            tryCompare(overlay.manager.entries, "length", 0)
        }

        // With motion on, an expired card is still drawn while it leaves (400 ms), and leaves the
        // list only after its exit has played.
        function test_exitPlaysBeforeRemoval() {
            Theme.motionScale = 1
            overlay.manager.message("leaving", 0)
            const id = overlay.manager.entries[0].id
            const card = findChild(overlay, "statusCard_" + id)
            tryCompare(card, "progress", 1)
            TestClock.advance(3000)
            const expired = Date.now()
            compare(overlay.manager.entries[0].visible, false)
            wait(50)
            verify(findChild(overlay, "statusCard_" + id) !== null)
            verify(card.height > 0)
            verify(card.progress > 0)
            tryVerify(() => overlay.manager.entries.length === 0, 3000)
            // The exit ran its course: the card went no sooner than its 400 ms (give a margin).
            verify(Date.now() - expired >= 300)
            Theme.motionScale = 0
        }

        function test_swipe_data() {
            return [{ tag: "short: springs back", dx: 60, gone: false }, { tag: "far: flies out", dx: 400, gone: true }]
        }
        function test_swipe(data) {
            overlay.manager.message("swipe me " + data.tag, 0)
            const id = overlay.manager.entries[0].id
            const card = findChild(overlay, "statusCard_" + id)
            waitForRendering(card)
            mouseDrag(card, card.width / 2, card.height / 2, data.dx, 0)
            if (data.gone) {
                tryVerify(() => overlay.manager.entries.length === 0)
            } else {
                tryCompare(card, "dragX", 0)
                compare(overlay.manager.entries[0].visible, true)
                // The drag paused the timers; released, the card runs out its full time again.
                TestClock.advance(3000)
                tryVerify(() => overlay.manager.entries.length === 0)
            }
        }
    }
}
