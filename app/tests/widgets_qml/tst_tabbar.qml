import QtQuick
import QtTest
import Ostrel.Widgets
import WidgetsTest

// The segmented tab bar: taps report, the owner's value moves the thumb with the spring, a thumb
// drag follows the pointer and reports where it ends.
Item {
    id: root
    width: 400
    height: 200

    CommonTabBar {
        id: bar
        width: 201
        segments: [{ value: "rule", text: "Rule" }, { value: "direct", text: "Direct" }]
        value: "rule"
        onChosen: v => spy.values.push(v)
    }
    QtObject { id: spy; property var values: [] }

    TestCase {
        name: "CommonTabBar"
        when: windowShown

        function init() {
            bar.value = "rule"
            TestClock.advance(2000)
            spy.values = []
        }

        function test_geometry() {
            compare(bar.segmentWidth, 100)
            // Outside the row maps to the nearest end segment.
            compare(bar.segmentForX(-30), "rule")
            compare(bar.segmentForX(500), "direct")
            compare(bar.segmentForX(100.5), "direct")
            // Both segments as wide as the wider label (in the heavier weight) + 20.
            verify(bar.naturalSegmentWidth > 20)
            compare(bar.implicitWidth, bar.naturalSegmentWidth * 2 + 1)
        }

        function test_tapReportsAndOwnerMovesThumb() {
            const thumb = findChild(bar, "thumb")
            compare(thumb.x, -1)
            mouseClick(bar, 20, 10)
            compare(spy.values, [])          // the selected segment reports nothing
            mouseClick(bar, 150, 10)
            compare(spy.values, ["direct"])
            compare(thumb.x, -1)             // a tap alone does not move the thumb
            bar.value = "direct"
            TestClock.advance(48)
            verify(thumb.x > -1 && thumb.x < 100)  // sliding
            TestClock.advance(2000)
            compare(thumb.x, 100)
            compare(thumb.width, 102)
        }

        function test_thumbDrag() {
            const thumb = findChild(bar, "thumb")
            mousePress(bar, 30, 10)
            TestClock.advance(2000)
            fuzzyCompare(bar.thumbScale, 0.95, 1e-6)
            verify(thumb.x === -1)           // the first thumb shrinks towards its left edge
            mouseMove(bar, 60, 10)
            mouseMove(bar, 160, 10)
            compare(bar.highlighted, "direct")
            mouseRelease(bar, 160, 10)
            compare(spy.values, ["direct"])
            TestClock.advance(2000)
            fuzzyCompare(bar.thumbScale, 1.0, 1e-6)
            compare(thumb.x, 100)
            // A drag that comes back to where it started reports nothing.
            bar.value = "direct"
            spy.values = []
            mousePress(bar, 150, 10)
            mouseMove(bar, 40, 10)
            mouseMove(bar, 150, 10)
            mouseRelease(bar, 150, 10)
            compare(spy.values, [])
        }

        function test_unknownValueHasNoThumb() {
            bar.value = "global"
            compare(findChild(bar, "thumb").visible, false)
            compare(findChild(bar, "segment0").isHighlighted, false)
        }
    }
}
