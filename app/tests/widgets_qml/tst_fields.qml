import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// The outlined field opens the gap of its border for the floating label only while the label
// floats (focus or text), and never without a label.
Item {
    width: 500
    height: 300

    TextField {
        id: labelled
        y: 20
        width: 300
        ControlStyle.label: "Profile name"
    }
    TextField {
        id: plain
        y: 120
        width: 300
    }

    TestCase {
        name: "OutlinedTextField"
        when: windowShown

        function test_labelGap() {
            const border = labelled.background as InputBorder
            compare(border.gapPercentage, 0)
            labelled.forceActiveFocus()
            compare(border.gapPercentage, 1)
            verify(border.gapExtent > 0)
            compare(border.borderWidth, 2)
            labelled.text = "Office"
            labelled.focus = false
            compare(border.gapPercentage, 1)
            labelled.text = ""
            compare(border.gapPercentage, 0)

            plain.forceActiveFocus()
            compare((plain.background as InputBorder).gapStart, -1)
        }
    }
}
