import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// Routes with results, adaptive sheets and the order of back steps, at both widths.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: sheetContent
        Item {
            property int form: Scope.sheetType
            property real topPadding: Scope.sheetTopPadding
            implicitHeight: 200
        }
    }
    Component {
        id: plainPage
        Page {
            property bool veto: false
            BackDispatcher.canPop: !veto
        }
    }
    Component {
        id: homePage
        Page {}
    }

    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }
    Item {
        id: anchor
        x: 100
        y: 100
        width: 40
        height: 40
    }

    TestCase {
        name: "Navigation"
        when: windowShown

        function init() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }

        function resultOf(handle) {
            const box = { done: false, value: "unset" }
            handle.finished.connect(r => { box.done = true; box.value = r })
            return box
        }

        function test_sheetForm_data() {
            return [
                { tag: "mobile", width: 500, form: Scope.BottomSheet, padding: 68 },
                { tag: "desktop", width: 1000, form: Scope.SideSheet, padding: 10 },
            ]
        }
        function test_sheetForm(data) {
            root.width = data.width
            compare(Theme.isMobile, data.width <= 600)
            compare(host.pageTransitionMs, data.width <= 600 ? 300 : 200)
            const handle = Navigator.showSheet(sheetContent)
            compare(handle.item.form, data.form)
            compare(handle.item.topPadding, data.padding)
            const result = resultOf(handle)
            // Dismissing (back) finishes with undefined, exactly once.
            verify(Navigator.back())
            tryVerify(() => result.done)
            compare(result.value, undefined)
            compare(Navigator.depth, 0)
            root.width = 1000
        }

        function test_pushAndPopWithResult() {
            const handle = Navigator.push(plainPage)
            const result = resultOf(handle)
            compare(host.currentPage, handle.item)
            Navigator.pop("chosen")
            compare(result.value, "chosen")
            compare(Navigator.depth, 0)
        }

        function test_backOrder() {
            const handle = Navigator.push(plainPage)
            const page = handle.item
            const result = resultOf(handle)
            let layerCalls = 0
            const layer = function() { layerCalls++; return true }
            page.BackDispatcher.push(layer)
            // The back layer first,
            verify(Navigator.back())
            compare(layerCalls, 1)
            compare(result.done, false)
            // then the pop veto,
            page.BackDispatcher.remove(layer)
            page.veto = true
            verify(Navigator.back())
            compare(result.done, false)
            compare(host.currentPage, page)
            // then the stack.
            page.veto = false
            verify(Navigator.back())
            compare(result.done, true)
            compare(result.value, undefined)
            verify(!Navigator.back())
        }

        // Every kind of route finishes once: with the value it is closed with, or undefined when
        // dismissed by back.
        function test_everyRouteFinishes_data() {
            const open = {
                page: () => Navigator.push(plainPage),
                sheet: () => Navigator.showSheet(sheetContent),
                extendAsPage: () => Navigator.showExtend(sheetContent, {}, { forcePage: true }),
                extend: () => Navigator.showExtend(sheetContent),
                dialog: () => Navigator.showDialog("message", { text: "m" }),
                popup: () => Navigator.showPopup(sheetContent, anchor),
            }
            const rows = []
            for (const width of [500, 1000])
                for (const kind in open) {
                    rows.push({ tag: kind + " dismissed " + width, width: width, open: open[kind], value: undefined })
                    rows.push({ tag: kind + " closed " + width, width: width, open: open[kind], value: 7 })
                }
            return rows
        }
        function test_everyRouteFinishes(data) {
            root.width = data.width
            const handle = data.open()
            verify(handle.item)
            const result = resultOf(handle)
            if (data.value === undefined)
                verify(Navigator.back())
            else
                Navigator.close(handle, data.value)
            compare(result.done, true)
            compare(result.value, data.value)
            compare(Navigator.depth, 0)
            root.width = 1000
        }

        // A sheet's own back layers (a nested page inside it) take the back step before the sheet.
        function test_sheetBackLayers() {
            const handle = Navigator.showSheet(sheetContent)
            let nested = true
            handle.item.BackDispatcher.push(function() {
                if (!nested)
                    return false
                nested = false
                return true
            })
            verify(Navigator.back())
            compare(handle.done, false)
            verify(Navigator.back())
            compare(handle.done, true)
        }

        function test_overlayBeforePage() {
            const pageHandle = Navigator.push(plainPage)
            const sheet = resultOf(Navigator.showSheet(sheetContent))
            Navigator.back()
            compare(sheet.done, true)
            compare(pageHandle.done, false)
            Navigator.back()
            compare(pageHandle.done, true)
        }
    }
}
