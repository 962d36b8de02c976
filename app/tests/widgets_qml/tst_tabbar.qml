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

    // Three segments under right-to-left mirroring: the first one stands on the right.
    CommonTabBar {
        id: mirroredBar
        y: 60
        width: 302
        LayoutMirroring.enabled: true
        segments: [{ value: "a", text: "A" }, { value: "b", text: "B" }, { value: "c", text: "C" }]
        value: "a"
        onChosen: v => spy.values.push(v)
    }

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
            compare(thumb.thumbX, -1)
            mouseClick(bar, 20, 10)
            compare(spy.values, [])          // the selected segment reports nothing
            mouseClick(bar, 150, 10)
            compare(spy.values, ["direct"])
            compare(thumb.thumbX, -1)             // a tap alone does not move the thumb
            bar.value = "direct"
            TestClock.advance(48)
            verify(thumb.thumbX > -1 && thumb.thumbX < 100)  // sliding
            TestClock.advance(2000)
            compare(thumb.thumbX, 100)
            compare(thumb.thumbWidth, 102)
        }

        function test_thumbDrag() {
            const thumb = findChild(bar, "thumb")
            mousePress(bar, 30, 10)
            TestClock.advance(2000)
            fuzzyCompare(bar.thumbScale, 0.95, 1e-6)
            verify(thumb.thumbX === -1)           // the first thumb shrinks towards its left edge
            mouseMove(bar, 60, 10)
            mouseMove(bar, 160, 10)
            compare(bar.highlighted, "direct")
            mouseRelease(bar, 160, 10)
            compare(spy.values, ["direct"])
            TestClock.advance(2000)
            fuzzyCompare(bar.thumbScale, 1.0, 1e-6)
            compare(thumb.thumbX, 100)
            // A drag that comes back to where it started reports nothing.
            bar.value = "direct"
            spy.values = []
            mousePress(bar, 150, 10)
            mouseMove(bar, 40, 10)
            mouseMove(bar, 150, 10)
            mouseRelease(bar, 150, 10)
            compare(spy.values, [])
        }

        function test_mirrored() {
            mirroredBar.value = "a"
            TestClock.advance(2000)
            compare(mirroredBar.segmentWidth, 100)
            compare(findChild(mirroredBar, "segment0").x, 202)
            compare(findChild(mirroredBar, "segment2").x, 0)
            // Past either end maps to the mirrored end value.
            compare(mirroredBar.segmentForX(-30), "c")
            compare(mirroredBar.segmentForX(400), "a")
            const thumb = findChild(mirroredBar, "thumb")
            compare(thumb.thumbX, 201)
            // The thumb of the rightmost segment shrinks towards its right edge.
            mousePress(mirroredBar, 280, 10)
            TestClock.advance(2000)
            fuzzyCompare(thumb.thumbX + thumb.thumbWidth, 303, 1e-6)
            mouseMove(mirroredBar, 250, 10)
            mouseMove(mirroredBar, 50, 10)
            mouseRelease(mirroredBar, 50, 10)
            compare(spy.values, ["c"])
            mirroredBar.value = "c"
            TestClock.advance(2000)
            compare(thumb.thumbX, -1)
        }

        // Separators draw a line except beside the thumb, where they fade out.
        function test_separatorsFadeBesideThumb() {
            mirroredBar.value = "a"
            // Separator 0 lies between "a" and "b", separator 1 between "b" and "c".
            tryCompare(findChild(mirroredBar, "separator0"), "opacity", 0)
            tryCompare(findChild(mirroredBar, "separator1"), "opacity", 1)
            compare(findChild(mirroredBar, "separator0").x, 201)
            mirroredBar.value = "c"
            tryCompare(findChild(mirroredBar, "separator0"), "opacity", 1)
            tryCompare(findChild(mirroredBar, "separator1"), "opacity", 0)
            mirroredBar.value = "none"
            tryCompare(findChild(mirroredBar, "separator1"), "opacity", 1)
        }

        // A long press is taken as a drag: its release selects the pressed segment at once.
        function test_longPressSelectsLikeADrag() {
            mousePress(bar, 150, 10)
            TestClock.advance(Qt.styleHints.mousePressAndHoldInterval + 1)
            mouseRelease(bar, 150, 10)
            compare(spy.values, ["direct"])
            compare(bar.highlighted, "direct")
            // Released before the long press: a tap, which leaves the thumb to the owner.
            bar.value = "direct"
            spy.values = []
            mousePress(bar, 20, 10)
            TestClock.advance(50)
            mouseRelease(bar, 20, 10)
            compare(spy.values, ["rule"])
            compare(bar.highlighted, "direct")
        }

        function test_unknownValueHasNoThumb() {
            bar.value = "global"
            compare(findChild(bar, "thumb").visible, false)
            compare(findChild(bar, "segment0").isHighlighted, false)
        }
    }
}
