import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import OverwriteSheetsTest

// The nested editing sheet's leave rules over a real state scope and the application's dialogs,
// and the selection sheet's list, at the mobile (bottom sheet) and desktop (side sheet) widths.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: blankPage
        Item {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: blankPage
    }

    // The sheet's first page: a removal stage of the group's members and a way to an inner page.
    Component {
        id: firstPage
        AdaptiveSheetScaffold {
            id: page
            objectName: "firstPage"
            title: "Group"
            readonly property OverwriteStage stage: OverwriteStage {
                scope: page.Scope.stateScope
                kind: OverwriteStage.Removal
                field: OverwriteStage.Proxies
            }
            Item {
                implicitWidth: 360
                implicitHeight: 200
                Button {
                    objectName: "openInner"
                    text: "Next"
                    onClicked: page.StackView.view.push(innerPage)
                }
            }
        }
    }
    Component {
        id: innerPage
        AdaptiveSheetScaffold {
            objectName: "innerPage"
            title: "Members"
            Item {
                implicitWidth: 360
                implicitHeight: 300
            }
        }
    }
    Component {
        id: selectionSheet
        OverwriteSelectionSheet {
            title: "Proxy"
        }
    }
    Component {
        id: sectionComponent
        OverwriteSelectionSection {}
    }

    TestCase {
        name: "OverwriteSheets"
        when: windowShown

        property var sheet: null

        function topRoute() { return host.routes[host.routes.length - 1] }
        function init() { SheetProbe.reset() }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
            sheet = null
            resize(1000)
        }
        function resize(width) {
            root.width = width
        }
        function open(width, name) {
            resize(width)
            sheet = SheetProbe.openGroup(host, firstPage, name || "Auto").item
            verify(sheet)
            tryVerify(() => findChild(sheet, "firstPage") !== null)
            compare(Navigator.depth, 1)
            return sheet
        }
        function scope() { return sheet.state.stateScope }
        function dialog() {
            const route = topRoute()
            return route && route.popup && route.popup.text !== undefined ? route.popup : null
        }
        function answer(button) {
            mouseClick(findChild(dialog().footer, button))
        }
        function pushInner() {
            mouseClick(findChild(sheet, "openInner"))
            tryCompare(sheet.pagedSheet, "depth", 2)
        }
        function tapOutside() {
            // The free space above the surface in a bottom sheet, the left edge of a side sheet's
            // surface otherwise; the tap area lies under both.
            const area = findChild(sheet, "nestedSheetOutside")
            if (sheet.inSideSheet)
                area.clicked(null)
            else
                mouseClick(area, area.width / 2, 10)
        }

        function widths() { return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }] }

        function test_sheetFormAndScope_data() { return widths() }
        function test_sheetFormAndScope(data) {
            open(data.width)
            compare(sheet.inSideSheet, data.width > 600)
            if (data.width > 600)
                compare(sheet.width, 400)
            const page = findChild(sheet, "firstPage")
            compare(page.Scope.profileId, "7")
            compare(SheetProbe.groupName(page.Scope.stateScope), "Auto")
            // The bottom sheet's surface is as high as its page; the rest is the close area.
            const surface = findChild(sheet, "nestedSheetSurface")
            if (data.width > 600)
                compare(surface.height, sheet.height)
            else
                verify(surface.height < sheet.height)
        }

        function test_unchangedValueClosesWithoutAsking_data() {
            return [
                { tag: "back, mobile", width: 500, leave: "back", edit: [] },
                { tag: "tap, desktop", width: 1000, leave: "tap", edit: [] },
                { tag: "undone edit, back, mobile", width: 500, leave: "back", edit: ["Other", "Auto"] },
                { tag: "undone edit, tap, desktop", width: 1000, leave: "tap", edit: ["Other", "Auto"] },
            ]
        }
        function test_unchangedValueClosesWithoutAsking(data) {
            open(data.width)
            for (const name of data.edit)
                SheetProbe.setGroupName(scope(), name)
            if (data.leave === "back")
                Navigator.back()
            else
                tapOutside()
            tryCompare(Navigator, "depth", 0)
            compare(SheetProbe.saves, 0)
        }

        function test_cancelOrDismissClosesWithoutSaving_data() {
            return [
                { tag: "cancel, mobile", width: 500, dismiss: false },
                { tag: "cancel, desktop", width: 1000, dismiss: false },
                { tag: "dismissed, desktop", width: 1000, dismiss: true },
            ]
        }
        function test_cancelOrDismissClosesWithoutSaving(data) {
            open(data.width)
            SheetProbe.setGroupName(scope(), "Edited")
            Navigator.back()
            tryVerify(() => dialog() !== null)
            compare(dialog().text, "Data changes detected. Save them?")
            if (data.dismiss)
                Navigator.back()
            else
                answer("cancelButton")
            tryCompare(Navigator, "depth", 0)
            compare(SheetProbe.saves, 0)
        }

        function test_refusedSaveKeepsTheSheetWithItsEdits_data() { return widths() }
        function test_refusedSaveKeepsTheSheetWithItsEdits(data) {
            open(data.width)
            SheetProbe.setGroupName(scope(), "Edited")
            SheetProbe.saveAnswer = false
            Navigator.back()
            tryVerify(() => dialog() !== null)
            answer("confirmButton")
            tryCompare(SheetProbe, "saves", 1)
            compare(SheetProbe.savedName, "Edited")
            tryCompare(Navigator, "depth", 1)
            compare(SheetProbe.groupName(scope()), "Edited")
            // Saved the second time: the sheet closes.
            SheetProbe.saveAnswer = true
            tapOutside()
            tryVerify(() => dialog() !== null)
            answer("confirmButton")
            tryCompare(Navigator, "depth", 0)
            compare(SheetProbe.saves, 2)
        }

        function test_twoQuickTapsAskOnce_data() { return widths() }
        function test_twoQuickTapsAskOnce(data) {
            open(data.width)
            pushInner()
            tapOutside()
            sheet.state.handleClose()
            tryVerify(() => dialog() !== null)
            compare(Navigator.depth, 2)
            compare(dialog().text, "Are you sure you want to exit the current window?")
            // Declined: the sheet keeps its pages.
            answer("cancelButton")
            tryCompare(sheet.state, "closing", false)
            compare(Navigator.depth, 1)
            compare(sheet.pagedSheet.depth, 2)
            // Agreed, with nothing changed: closes without a second question.
            tapOutside()
            tryVerify(() => dialog() !== null)
            answer("confirmButton")
            tryCompare(Navigator, "depth", 0)
        }

        function test_backOnInnerPageReturnsToThePreviousPage_data() { return widths() }
        function test_backOnInnerPageReturnsToThePreviousPage(data) {
            open(data.width)
            SheetProbe.setGroupName(scope(), "Edited")
            pushInner()
            Navigator.back()
            tryCompare(sheet.pagedSheet, "depth", 1)
            compare(Navigator.depth, 1)
            // On the first page the back step is the leave logic.
            Navigator.back()
            tryVerify(() => dialog() !== null)
            compare(dialog().text, "Data changes detected. Save them?")
        }

        // A removal staged just before leaving is part of the value that is compared and saved.
        function test_leavingRunsPendingStagedEdits() {
            resize(1000)
            sheet = SheetProbe.openGroup(host, firstPage, "Auto", ["a", "b"]).item
            tryVerify(() => findChild(sheet, "firstPage") !== null)
            const stage = findChild(sheet, "firstPage").stage
            stage.stage("a")
            stage.schedule("proxies")
            verify(OverwriteStages.isPending("proxies"))
            Navigator.back()
            tryVerify(() => dialog() !== null)
            compare(dialog().text, "Data changes detected. Save them?")
            answer("confirmButton")
            tryCompare(Navigator, "depth", 0)
            compare(SheetProbe.savedProxies, ["b"])
        }

        // A save pressed on an inner page stores the value after Back took that page away, so it
        // cannot close the sheet through it: Back and Close still close the sheet, without asking
        // and without saving again.
        function test_storedSaveLeftOpenStillCloses_data() {
            return [
                { tag: "back, mobile", width: 500, close: false },
                { tag: "close, mobile", width: 500, close: true },
                { tag: "back, desktop", width: 1000, close: false },
                { tag: "close, desktop", width: 1000, close: true },
            ]
        }
        function test_storedSaveLeftOpenStillCloses(data) {
            open(data.width)
            SheetProbe.setGroupName(scope(), "Edited")
            pushInner()
            SheetProbe.saveOnPage(findChild(sheet, "innerPage"))
            Navigator.back()
            tryCompare(sheet.pagedSheet, "depth", 1)
            tryVerify(() => findChild(sheet, "innerPage") === null)
            wait(20)
            SheetProbe.releaseSave()
            tryCompare(SheetProbe, "saves", 1)
            compare(Navigator.depth, 1)
            if (data.close)
                tapOutside()
            else
                Navigator.back()
            tryCompare(Navigator, "depth", 0)
            compare(dialog(), null)
            compare(SheetProbe.saves, 1)
        }

        function test_innerCloseClosesTheWholeSheetWithoutAsking() {
            open(500)
            SheetProbe.setGroupName(scope(), "Edited")
            pushInner()
            Navigator.safeNestedPop(findChild(sheet, "innerPage"), "saved")
            tryCompare(Navigator, "depth", 0)
            compare(SheetProbe.saves, 0)
        }

        // ---- selection sheet ----

        function section(title, items, subtitleOf) {
            const props = { title: title, items: items }
            if (subtitleOf)
                props.subtitleOf = subtitleOf
            return sectionComponent.createObject(root, props)
        }
        function openSelection(width, props) {
            resize(width)
            const s = Navigator.showSheet(selectionSheet, props).item
            verify(s)
            return s
        }
        function rowVisible(list, row) {
            const item = list.itemAtIndex(row)
            return item !== null && item.y >= list.contentY - 0.5 && item.y + item.height <= list.contentY + list.height + 0.5
        }
        function names(count) {
            const result = []
            for (let i = 0; i < count; ++i)
                result.push("proxy-" + i)
            return result
        }

        function test_longListOpensAtItsSelectedEntry_data() {
            return [
                { tag: "mobile, far down", width: 500, selected: "proxy-1500", scrolls: true },
                { tag: "desktop, far down", width: 1000, selected: "proxy-1999", scrolls: true },
                { tag: "mobile, first", width: 500, selected: "proxy-0", scrolls: false },
                { tag: "desktop, absent", width: 1000, selected: "nothing", scrolls: false },
            ]
        }
        function test_longListOpensAtItsSelectedEntry(data) {
            const s = openSelection(data.width, { sections: [section("Proxies", names(2000))], selectedValue: data.selected })
            const list = s.list
            verify(list.height > 0)
            if (data.scrolls) {
                tryVerify(() => rowVisible(list, s.model.selectedRow))
                verify(!list.atYBeginning)
                verify(list.itemAtIndex(s.model.selectedRow).children[1].selected)
                // Lazy: only the rows around the view exist.
                verify(list.contentItem.children.length < 100, "rows made: " + list.contentItem.children.length)
            } else {
                wait(20)
                verify(list.atYBeginning)
            }
            compare(s.revealDone, data.scrolls)
        }

        function test_rowsOfSections() {
            const chosen = []
            const s = openSelection(500, {
                sections: [section("One", ["a"]), section("", ["b", "a", "c"], item => "about " + item)],
                selectedValue: "a",
            })
            s.selected.connect(item => chosen.push(item))
            const list = s.list
            tryCompare(list, "count", 5)
            tryVerify(() => list.itemAtIndex(4) !== null)
            const positions = []
            const selected = []
            for (let row = 0; row < 5; ++row) {
                const cell = list.itemAtIndex(row)
                if (cell.isHeader)
                    continue
                const r = cell.children[1]
                positions.push(r.Scope.itemPosition)
                selected.push(r.selected)
                compare(findChild(r, "selectedCheck") !== null, r.selected, "row " + row)
            }
            compare(positions, [Scope.StartAndEnd, Scope.Start, Scope.Middle, Scope.End])
            // The value occurs twice: both rows are marked, the first one is the selected index.
            compare(selected, [true, false, true, false])
            compare(s.model.selectedIndex, 0)
            // The titled section has a header; the other shows subtitles, one line each, and all
            // rows of a kind are equally high.
            verify(list.itemAtIndex(0).isHeader)
            compare(list.itemAtIndex(2).children[1].subtitle, "about b")
            compare(list.itemAtIndex(2).height, list.itemAtIndex(4).height)
            mouseClick(list.itemAtIndex(4).children[1])
            compare(chosen, ["c"])
        }

        function test_emptyStateOnlyWithItsText_data() {
            return [
                { tag: "no text", emptyText: "", empty: false },
                { tag: "text", emptyText: "Nothing here", empty: true },
            ]
        }
        function test_emptyStateOnlyWithItsText(data) {
            const s = openSelection(1000, { sections: [section("Proxies", [])], emptyText: data.emptyText })
            const switcher = findChild(s, "selectionSwitcher")
            compare(switcher.isEmpty, data.empty)
            compare(findChild(s, "selectionList").visible, !data.empty)
        }
    }
}
