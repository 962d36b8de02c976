import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// The blur behind a dialog as the OpenGL renderer draws it, read from the window's pixels: the
// sharp edge between a black and a white half of the page below becomes a ramp under the barrier,
// and stays a step with the dialog's filter off (the scrim alone).
Item {
    id: root
    width: 600
    height: 400

    Component {
        id: edgePage
        Item {
            Rectangle {
                width: 300
                height: parent.height
                color: "black"
            }
            Rectangle {
                x: 300
                width: parent.width - 300
                height: parent.height
                color: "white"
            }
        }
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: edgePage
    }

    TestCase {
        name: "BackdropBlurOnOpenGL"
        when: windowShown

        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }

        // The red channel along the row y, from x0 to x1 (included).
        function row(image, y, x0, x1) {
            const values = []
            for (let x = x0; x <= x1; ++x)
                values.push(Math.round(Qt.color(image.pixel(x, y)).r * 255))
            return values
        }

        function test_edgeBehindADialog_data() {
            return [{ tag: "filter", filter: true }, { tag: "no filter", filter: false }]
        }
        function test_edgeBehindADialog(data) {
            compare(root.GraphicsInfo.api, GraphicsInfo.OpenGL)
            const handle = Navigator.showDialog("message", { title: "T", text: "x", confirmText: "OK", filter: data.filter })
            const dialog = host.routes[host.routes.length - 1].popup
            tryCompare(dialog, "opened", true)
            // Above the dialog, across the edge at x = 300.
            const y = 12
            verify(dialog.y > y + 20)
            let values = []
            tryVerify(() => {
                values = row(grabImage(root), y, 280, 319)
                // Both ends dimmed by the scrim: black stays black, white turns grey.
                return values[0] < 8 && values[39] > 100 && values[39] < 230
            }, 5000, "the ends of the row " + values)
            const dark = values[0], light = values[39]
            let between = 0
            for (let i = 1; i < values.length; ++i) {
                verify(values[i] >= values[i - 1] - 1, "the row rises from dark to light: " + values)
                if (values[i] > dark + 8 && values[i] < light - 8)
                    ++between
            }
            if (data.filter) {
                // A ramp: many shades between the ends, and already off the ends 6 px from the edge.
                verify(between >= 8, "a ramp across the edge: " + values)
                verify(values[20 - 6] > dark + 8, "left of the edge: " + values)
                verify(values[20 + 5] < light - 8, "right of the edge: " + values)
            } else {
                // A step: the ends meet at the edge.
                verify(between <= 1, "a step at the edge: " + values)
                compare(values[20 - 2], dark)
                compare(values[20 + 1], light)
            }
            Navigator.back()
            tryVerify(() => handle.done)
        }
    }
}
