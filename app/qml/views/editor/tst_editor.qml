import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ViewsTest

// The editor page as its callers push it: save enabling, read-only mode, the selection menu,
// the leave guard, the loading veil, find and the file import.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    Component {
        id: editorComponent
        EditorPage {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    TestCase {
        name: "EditorPage"
        when: windowShown

        function init() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }

        function open(props) {
            const handle = Navigator.push(editorComponent, props)
            const page = handle.item
            verify(page)
            waitForRendering(page)
            return page
        }
        function saveButton(page) { return findChild(page, "saveButton") }

        function test_saveEnablesOnChangeAndDisablesWhenUndoneBack() {
            const saved = []
            const page = open({ title: "Work", content: "port: 7890\n", languages: ["yaml"],
                                saveHandler: (title, content) => saved.push([title, content]) })
            const save = saveButton(page)
            verify(save.visible)
            verify(!save.enabled)
            page.textArea.forceActiveFocus()
            page.textArea.cursorPosition = 4
            keyClick(Qt.Key_X)
            compare(page.textArea.text, "portx: 7890\n")
            verify(save.enabled)
            mouseClick(save)
            compare(saved, [["Work", "portx: 7890\n"]])
            // Saving does not move the reference: the text still differs from the input.
            verify(save.enabled)
            page.textArea.undo()
            compare(page.textArea.text, "port: 7890\n")
            verify(!save.enabled)
            // The title alone also counts.
            const title = findChild(page, "titleField")
            title.text = "Home"
            verify(save.enabled)
            title.text = "Work"
            verify(!save.enabled)
        }

        function test_titleIsLimitedAndEditableOnlyWhenAsked() {
            const page = open({ title: "t", content: "", saveHandler: () => {}, titleEditable: false })
            const title = findChild(page, "titleField")
            verify(!title.enabled)
            compare(title.maximumLength, 20)
        }

        function test_readOnlyShowsNoSaveNoImportAndClosesWithoutAsking() {
            const page = open({ title: "Preview", content: "a: 1\n", languages: ["yaml"], supportImport: true })
            verify(page.readOnly)
            verify(!saveButton(page).visible)
            verify(page.textArea.readOnly)
            const labels = page.menuItems().map(item => item.label)
            compare(labels, ["Search", "Undo", "Redo"])
            compare(page.contextMenuEntries(), [])
            page.showContextMenu(10, 10)
            verify(!findChild(page, "contextMenu").visible)
            Navigator.back()
            tryCompare(Navigator, "depth", 0)
        }

        function test_menuOffersImportsWhenEditable() {
            const page = open({ title: "s", content: "", supportImport: true, saveHandler: () => {} })
            const items = page.menuItems()
            compare(items.map(item => item.label), ["Search", "Undo", "Redo", "External fetch"])
            compare(items[3].children.map(item => item.label), ["Import from URL", "Import from file"])
            // Nothing to undo or redo: both rows are disabled (no action).
            verify(items[1].onPressed === undefined)
            verify(items[2].onPressed === undefined)
        }

        function test_contextMenu_data() {
            return [
                { tag: "no selection", readOnly: false, from: 2, to: 2, entries: ["paste"] },
                { tag: "part selected", readOnly: false, from: 0, to: 3, entries: ["copy", "paste", "cut", "selectAll"] },
                { tag: "all selected", readOnly: false, from: 0, to: 8, entries: ["copy", "paste", "cut"] },
                { tag: "read-only part", readOnly: true, from: 1, to: 3, entries: ["copy", "selectAll"] },
                { tag: "read-only none", readOnly: true, from: 1, to: 1, entries: [] },
            ]
        }
        function test_contextMenu(data) {
            const props = { title: "c", content: "abc: def" }
            if (!data.readOnly)
                props.saveHandler = () => {}
            const page = open(props)
            page.textArea.select(data.from, data.to)
            compare(page.contextMenuEntries(), data.entries)
            page.showContextMenu(20, 20)
            const menu = findChild(page, "contextMenu")
            compare(menu.visible, data.entries.length > 0)
            if (data.entries.length > 0) {
                compare(page.contextButtons.count, data.entries.length)
                const button = page.contextButtons.itemAt(data.entries.length - 1)
                compare(button.text, { copy: "Copy", paste: "Paste", cut: "Cut", selectAll: "Select all" }[data.entries[data.entries.length - 1]])
                mouseClick(button)
                tryCompare(menu, "visible", false)
            }
        }

        function test_leaveGuard_data() {
            return [
                { tag: "refused", answer: false, closes: false },
                { tag: "allowed", answer: true, closes: true },
                { tag: "promise allowed", answer: Promise.resolve(true), closes: true },
                { tag: "promise refused", answer: Promise.resolve(false), closes: false },
            ]
        }
        function test_leaveGuard(data) {
            const asked = []
            const page = open({ title: "g", content: "x", saveHandler: () => {},
                                popGuard: (title, content) => { asked.push([title, content]); return data.answer } })
            page.textArea.forceActiveFocus()
            page.textArea.cursorPosition = 1
            keyClick(Qt.Key_Y)
            Navigator.back()
            compare(asked, [["g", "xy"]])
            if (data.closes) {
                tryCompare(Navigator, "depth", 0)
            } else {
                wait(20)
                compare(Navigator.depth, 1)
            }
        }

        function test_loadingVeilUntilContentArrives() {
            const page = open({ title: "p", languages: ["yaml"], saveHandler: () => {} })
            verify(findChild(page, "loadingVeil").visible)
            compare(page.textArea.text, "")
            page.content = "mixed-port: 7890\n"
            tryVerify(() => findChild(page, "loadingVeil") === null)
            tryCompare(page.textArea, "text", "mixed-port: 7890\n")
            verify(!saveButton(page).enabled)
        }

        function test_findCountsAndMovesThroughMatches() {
            const page = open({ title: "f", content: "a: 1\nb: 1\nc: 1\n", saveHandler: () => {} })
            page.openFind()
            const result = findChild(page, "resultText")
            compare(result.text, "None")
            const field = findChild(page, "findField")
            field.text = ": 1"
            compare(result.text, "1/3")
            compare(page.textArea.selectedText, ": 1")
            compare(page.textArea.selectionStart, 1)
            // The current match stands out from the editor's light background.
            verify(Theme.colorDistance(page.textArea.selectionColor, "#FAFAFA") > 20)
            const next = findChild(page, "nextButton")
            verify(next.enabled)
            next.clicked()
            compare(result.text, "2/3")
            compare(page.textArea.selectionStart, 6)
            findChild(page, "previousButton").clicked()
            findChild(page, "previousButton").clicked()
            compare(result.text, "3/3")
            findChild(page, "closeFindButton").clicked()
            verify(!page.finder.findMode)
            verify(Theme.colorDistance(page.textArea.selectionColor, "#FAFAFA") < 20)
            compare(findChild(page, "findField").enabled, false)
            compare(page.finder.count, 0)
        }

        function test_importFile_data() {
            return [
                { tag: "utf-8", hex: "6b3a20c3a90a", text: "k: \u00e9\n" },
                { tag: "not utf-8", hex: "6b3a20ff0a", text: "old" },
            ]
        }
        function test_importFile(data) {
            const page = open({ title: "i", content: "old", supportImport: true, saveHandler: () => {} })
            TestProbe.pickNext(TestProbe.writeFile("import.txt", data.hex))
            let done = false
            page.editorDocument.importFile().then(() => { done = true })
            tryVerify(() => done)
            compare(page.textArea.text, data.text)
            if (data.text !== "old") {
                // One undoable edit.
                page.textArea.undo()
                compare(page.textArea.text, "old")
            }
        }
    }
}
