import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// The list input page as its row opens it: adding several values at once with the dialog's
// checks, selecting with back clearing the selection first, reset after a question, and the
// working list as the page's result. The input dialog's reset button and the dialog's width in a
// narrow window.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    Component {
        id: inputPage
        ListInputPage {
            title: "Domains"
        }
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    TestCase {
        name: "ListInput"
        when: windowShown

        function init() {
            root.width = 1000
            while (Navigator.depth > 0)
                Navigator.pop()
        }
        function resultOf(handle) {
            const box = { done: false, value: "unset" }
            handle.finished.connect(r => { box.done = true; box.value = r })
            return box
        }
        function topDialog() {
            return host.routes[host.routes.length - 1].popup
        }
        function typeInto(field, text) {
            field.forceActiveFocus()
            field.text = text
        }

        function test_addSelectDeleteAndLeave() {
            const handle = Navigator.push(inputPage, { items: ["a"] })
            const page = handle.item
            const result = resultOf(handle)
            waitForRendering(page)
            mouseClick(findChild(page, "addButton"))
            let dialog = topDialog()
            const field = findChild(dialog.contentItem, "addField")
            // An existing value keeps the dialog open with its message.
            typeInto(field, "b，a")
            mouseClick(findChild(dialog.footer, "confirmButton"))
            compare(findChild(dialog.contentItem, "addSupportingText").text, "Value already exists")
            verify(topDialog() === dialog)
            typeInto(field, "b，c, ,b")
            mouseClick(findChild(dialog.footer, "confirmButton"))
            tryCompare(page.listState, "items", ["a", "b", "c"])

            // Select one row: back clears the selection and stays.
            page.listState.toggle("b")
            verify(findChild(page, "deleteButton").visible)
            verify(Navigator.back())
            compare(page.listState.selecting, false)
            compare(result.done, false)

            page.listState.toggle("c")
            const del = findChild(page, "deleteButton")
            waitForRendering(del)
            mouseClick(del)
            compare(page.listState.items, ["a", "b"])

            // Back closes the page with the working list.
            verify(Navigator.back())
            tryVerify(() => result.done)
            compare(result.value, ["a", "b"])
        }

        function test_resetAsksFirst() {
            const handle = Navigator.push(inputPage, { items: ["x"] })
            const page = handle.item
            page.listState.add("y")
            const reset = findChild(page, "resetButton")
            verify(reset.visible)
            waitForRendering(reset)
            mouseClick(reset)
            mouseClick(findChild(topDialog().footer, "confirmButton"))
            tryCompare(page.listState, "items", ["x"])
            verify(!findChild(page, "resetButton").visible)
        }

        function test_emptyListShowsTheEmptyState() {
            const page = Navigator.push(inputPage, { items: [] }).item
            verify(findChild(page, "emptyState").visible)
            verify(!findChild(page, "entries").visible)
        }

        // While the text equals the reset value the first button cancels; otherwise it resets.
        function test_inputDialogResetButton() {
            const handle = Navigator.showDialog("input", { value: "10", resetValue: "10", labelText: "Interval" })
            const result = resultOf(handle)
            const dialog = topDialog()
            compare(findChild(dialog.footer, "cancelButton").text, "Cancel")
            const field = findChild(dialog.contentItem, "inputField")
            typeInto(field, "20")
            const reset = findChild(dialog.footer, "resetButton")
            compare(reset.text, "Reset")
            mouseClick(reset)
            tryVerify(() => result.done)
            compare(result.value, "10")
        }

        function test_dialogWidthFollowsTheWindow() {
            const window = root.Window.window
            const width = window.width
            window.width = 320
            tryCompare(window.contentItem, "width", 320)
            Navigator.showDialog("input", {})
            compare(topDialog().width, 280)
            Navigator.back()
            window.width = width
            tryCompare(window.contentItem, "width", width)
            Navigator.showDialog("input", {})
            compare(topDialog().contentItem.width, 300)
            Navigator.back()
        }
    }
}
