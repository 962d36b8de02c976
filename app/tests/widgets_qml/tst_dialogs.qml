import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Dialogs return their values; a dismissed dialog returns undefined. A dialog stays inside the
// window: a long list scrolls in its body, a long message in its 200 px box.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    TestCase {
        name: "Dialogs"
        when: windowShown

        function resultOf(handle) {
            const box = { done: false, value: "unset" }
            handle.finished.connect(r => { box.done = true; box.value = r })
            return box
        }
        function button(name) {
            const dialog = host.routes[host.routes.length - 1].popup
            return findChild(dialog.footer, name)
        }

        // The barrier the overlay made for the newest modal route.
        function barrier() {
            const items = Overlay.overlay.children
            for (let i = items.length - 1; i >= 0; --i)
                if (items[i].objectName === "barrier")
                    return items[i]
            return null
        }

        // A dialog's barrier is labelled "Dismiss"; where the renderer runs shader effects it asks
        // for the blur while the dialog's filter is on, over the host and whatever the overlay
        // holds below the dialog (here a side sheet). The software renderer (these tests) keeps
        // the scrim alone. Closed, the barrier is gone.
        function test_barrierBlursBehindTheDialog_data() {
            return [{ tag: "filter", filter: true }, { tag: "no filter", filter: false }]
        }
        function test_barrierBlursBehindTheDialog(data) {
            const sheetHandle = Navigator.showSheet(homePage)
            const sheet = host.routes[host.routes.length - 1].popup
            tryCompare(sheet, "opened", true)
            const handle = Navigator.showDialog("message", { title: "T", text: "x", confirmText: "OK", filter: data.filter })
            const dialog = host.routes[host.routes.length - 1].popup
            tryCompare(dialog, "opened", true)
            const b = barrier()
            verify(b)
            compare(b.Accessible.name, "Dismiss")
            compare(b.blurred, false)
            compare(findChild(b, "barrierBlur").active, false)
            verify(findChild(b, "barrierScrim").visible)
            b.shaderEffects = true
            compare(b.blurred, data.filter)
            if (data.filter) {
                const blur = findChild(b, "barrierBlur")
                tryCompare(blur, "status", Loader.Ready)
                const sources = blur.item.sources
                compare(sources[0], host)
                verify(sources.indexOf(sheet.contentItem.parent) > 0, "the sheet lies behind the dialog")
                verify(sources.indexOf(dialog.contentItem.parent) < 0)
            }
            Navigator.back()
            tryVerify(() => handle.done)
            tryVerify(() => barrier() !== b)
            Navigator.back()
            tryVerify(() => sheetHandle.done)
            tryVerify(() => barrier() === null)
        }

        function test_message_data() {
            return [
                { tag: "confirm", button: "confirmButton", value: true },
                { tag: "cancel", button: "cancelButton", value: false },
                { tag: "dismiss", button: "", value: undefined },
            ]
        }
        function test_message(data) {
            const handle = Navigator.showDialog("message", { title: "T", text: "<b>plain</b>", confirmText: "OK", cancelText: "No" })
            const result = resultOf(handle)
            const content = handle.item
            verify(content)
            waitForRendering(content)
            if (data.button.length > 0) {
                const b = button(data.button)
                verify(b)
                mouseClick(b)
            } else {
                keyClick(Qt.Key_Escape)
            }
            tryVerify(() => result.done)
            compare(result.value, data.value)
            compare(Navigator.depth, 0)
        }

        function test_input_data() {
            return [
                { tag: "text", props: { value: "abc" }, typed: "d", value: "abcd" },
                { tag: "digits", props: { digitsOnly: true }, typed: "12x3", value: 123 },
            ]
        }
        function test_input(data) {
            const handle = Navigator.showDialog("input", data.props)
            const result = resultOf(handle)
            const field = findChild(handle.item, "inputField")
            verify(field)
            field.forceActiveFocus()
            field.cursorPosition = field.text.length
            for (const ch of data.typed)
                keyClick(ch)
            keyClick(Qt.Key_Return)
            tryVerify(() => result.done)
            compare(result.value, data.value)
        }

        function test_longContentScrollsInsideTheWindow() {
            root.height = 500
            const rows = []
            for (let i = 0; i < 30; ++i)
                rows.push({ label: "Profile " + i, message: "Updated" })
            const handle = Navigator.showDialog("message", { title: "Updates", rows: rows, confirmText: "OK" })
            const dialog = host.routes[host.routes.length - 1].popup
            waitForRendering(dialog.contentItem)
            verify(dialog.height <= 500 - 40 + 1, dialog.height)
            const body = findChild(dialog, "dialogBody")
            verify(body.contentHeight > body.height)
            const ok = button("confirmButton")
            verify(ok.mapToItem(root, 0, 0).y + ok.height <= 500)
            Navigator.back()
            tryVerify(() => handle.done)

            let text = ""
            for (let i = 0; i < 60; ++i)
                text += "A long line of the message number " + i + ".\n"
            Navigator.showDialog("message", { title: "Tip", text: text })
            const box = findChild(host.routes[host.routes.length - 1].popup, "messageBox")
            compare(box.height, 200)
            verify(box.contentHeight > 200)
            Navigator.back()
            root.height = 700
        }

        function test_emptyInputWaits() {
            const handle = Navigator.showDialog("input", {})
            const result = resultOf(handle)
            findChild(handle.item, "inputField").forceActiveFocus()
            keyClick(Qt.Key_Return)
            verify(!result.done)
            Navigator.back()
            tryVerify(() => result.done)
            compare(result.value, undefined)
        }
    }
}
