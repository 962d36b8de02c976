import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Compact button themes, and the page's floating action button folding its label while the user
// scrolls the page down.
Item {
    id: root
    width: 500
    height: 700

    Component {
        id: buttons
        Column {
            property alias filled: filled
            property alias icon: icon
            property alias compactFilled: compactFilled
            property alias compactIcon: compactIcon
            Button { id: filled; text: "Save"; highlighted: true }
            IconButton { id: icon; iconName: "add" }
            CommonMinFilledButtonTheme {
                Button { id: compactFilled; text: "Save"; highlighted: true }
            }
            CommonMinIconButtonTheme {
                IconButton { id: compactIcon; iconName: "add" }
            }
        }
    }

    Component {
        id: page
        AppScaffold {
            width: 500
            height: 700
            title: "Profiles"
            property alias list: list
            property alias inset: inset
            floatingActionButton: CommonFloatingActionButton { iconName: "add"; label: "Add profile" }
            ListView {
                id: list
                anchors.fill: parent
                model: 100
                delegate: Text { required property int index; height: 40; text: "row " + index }
                // What the body's lists keep free at their end.
                Item { id: inset; readonly property real value: inset.Scope.bottomInset }
            }
        }
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function test_compactThemesShrinkTheButtonsBelow() {
            const b = createTemporaryObject(buttons, root)
            // A compact filled button's tap target is its visible shape.
            compare(b.compactFilled.topInset, 0)
            compare(b.compactFilled.bottomInset, 0)
            compare(b.compactFilled.height, 32)
            compare(b.compactFilled.leftPadding, 8)
            verify(b.filled.height > b.compactFilled.height)
            verify(b.filled.topInset > 0)
            // A compact icon button: a 20 px icon in a 32 x 32 target.
            compare(b.compactIcon.contentItem.size, 20)
            compare(b.compactIcon.width, 32)
            compare(b.compactIcon.height, 32)
            compare(b.icon.contentItem.size, 24)
            verify(b.icon.height > 32)
        }

        function test_labelFoldsWhileScrollingDown() {
            const p = createTemporaryObject(page, root)
            const fab = p.floatingActionButton
            const label = findChild(fab, "fabLabel")
            verify(fab.extended)
            verify(label.width > 0)
            compare(p.inset.value, 72)
            // A position the list takes by itself does not fold the button.
            p.list.contentY = 200
            verify(fab.extended)

            mouseWheel(p.list, 100, 300, 0, -240)
            tryVerify(() => !fab.extended)
            tryCompare(label, "width", 0)
            mouseWheel(p.list, 100, 300, 0, 120)
            tryVerify(() => fab.extended)
            tryVerify(() => label.width > 0)

            mouseDrag(p.list, 100, 500, 0, -200)
            tryVerify(() => !fab.extended)
        }

        function test_buttonOutsideAScaffoldStaysExtended() {
            const fab = createTemporaryObject(fabComponent, root)
            verify(fab.extended)
        }
    }

    Component {
        id: fabComponent
        CommonFloatingActionButton { iconName: "add"; label: "Add" }
    }
}
