import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import WidgetsTest

// A loading indicator behind an open dialog stands still (nothing is drawn for a view that does
// not change) and goes on when the dialog closes; one inside the dialog keeps turning.
Item {
    id: root
    width: 800
    height: 600

    Component {
        id: homePage
        Page {
            CommonCircleLoading { objectName: "behind" }
        }
    }
    Component {
        id: dialogContent
        RouteDialog {
            CommonCircleLoading { objectName: "inside" }
        }
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    TestCase {
        name: "LoadingBehindDialog"
        when: windowShown

        function frames(indicator, ms) {
            let count = 0
            const counter = () => ++count
            indicator.frameChanged.connect(counter)
            for (let t = 0; t < ms; t += 16)
                TestClock.advance(16)
            indicator.frameChanged.disconnect(counter)
            return count
        }
        function indicatorIn(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }

        function test_standsStillBehindADialog() {
            const behind = indicatorIn(host, "behind")
            verify(frames(behind, 320) > 0)
            const handle = Navigator.showDialog(dialogContent, {})
            verify(handle.item)
            const inside = indicatorIn(handle.item, "inside")
            compare(frames(behind, 320), 0)
            verify(frames(inside, 320) > 0)
            Navigator.close(handle)
            tryCompare(Navigator, "depth", 0)
            verify(frames(behind, 320) > 0)
        }
    }
}
