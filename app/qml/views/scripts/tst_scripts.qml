import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ViewsTest

// The scripts page over the real database: adding through the editor (with the name prompt),
// unique names, the leave guard, selection and deletion, and script files that cannot be written,
// read or removed.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: scriptsComponent
        ScriptsPage {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: scriptsComponent
    }

    TestCase {
        name: "ScriptsPage"
        when: windowShown

        function page() { return host.routes.length > 0 && host.routes[0].item ? host.routes[0].item : host.currentPage }
        function scripts() { return host.currentPage.state }
        function topDialog() { return host.routes[host.routes.length - 1].popup }

        function openNew() {
            mouseClick(findChild(host.currentPage, "addOrSelectAllButton"))
            tryCompare(Navigator, "depth", 1)
            const editor = host.currentPage
            compare(editor.objectName, "editorPage")
            waitForRendering(editor)
            return editor
        }
        // Rows appear once the list has laid out the latest change; wait for the one asked for.
        function row(list, index) {
            tryVerify(() => list.itemAtIndex(index) !== null)
            return list.itemAtIndex(index)
        }
        function typeInto(editor, text) {
            editor.textArea.forceActiveFocus()
            editor.textArea.cursorPosition = editor.textArea.length
            for (const ch of text)
                keyClick(ch === "\n" ? Qt.Key_Return : ch)
        }

        function test_1_newScriptAsksForANameAndCancelStoresNothing() {
            const state = scripts()
            compare(state.count, 0)
            const editor = openNew()
            compare(editor.textArea.text, "const main = (config) => {\n  return config;\n}")
            compare(findChild(editor, "titleField").text, "")
            typeInto(editor, "\n")
            mouseClick(findChild(editor, "saveButton"))
            tryCompare(Navigator, "depth", 2)
            const dialog = topDialog()
            // An empty name is refused where it is typed: the prompt stays with its message.
            mouseClick(findChild(dialog.footer, "confirmButton"))
            verify(findChild(dialog, "errorText").visible)
            compare(Navigator.depth, 2)
            mouseClick(findChild(dialog.footer, "cancelButton"))
            tryCompare(Navigator, "depth", 1)
            compare(state.count, 0)
            // Named in the prompt: stored, and the editor closes.
            mouseClick(findChild(editor, "saveButton"))
            tryCompare(Navigator, "depth", 2)
            const prompt = topDialog()
            findChild(prompt, "inputField").text = "first"
            mouseClick(findChild(prompt.footer, "confirmButton"))
            tryCompare(Navigator, "depth", 0)
            tryCompare(state, "count", 1)
        }

        function test_2_takenNameIsRefused() {
            const state = scripts()
            const editor = openNew()
            findChild(editor, "titleField").text = "first"
            mouseClick(findChild(editor, "saveButton"))
            // The refusal message; nothing stored and the editor stays.
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "Name already exists")
            Navigator.pop()
            tryCompare(Navigator, "depth", 1)
            compare(state.count, 1)
            compare(state.nameError("first", ""), "Name already exists")
            findChild(editor, "titleField").text = "second"
            mouseClick(findChild(editor, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            tryCompare(state, "count", 2)
        }

        function test_3_leavingAfterATitleChangeOnlyClosesWithoutAsking() {
            const state = scripts()
            const list = findChild(host.currentPage, "scriptsList")
            row(list, 0).rowPressed()
            tryCompare(Navigator, "depth", 1)
            const editor = host.currentPage
            compare(findChild(editor, "titleField").text, "first")
            // Saving under its own label is allowed.
            compare(state.nameError("first", list.itemAtIndex(0).id), "")
            findChild(editor, "titleField").text = "renamed"
            Navigator.back()
            tryCompare(Navigator, "depth", 0)
            compare(list.itemAtIndex(0).label, "first")
        }

        function test_4_changedTextAsksBeforeLeaving() {
            const list = findChild(host.currentPage, "scriptsList")
            row(list, 1).rowPressed()
            tryCompare(Navigator, "depth", 1)
            const editor = host.currentPage
            typeInto(editor, "// x")
            Navigator.back()
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "Save the changes?")
            // Declined: the editor closes and the change is dropped.
            mouseClick(findChild(topDialog().footer, "cancelButton"))
            tryCompare(Navigator, "depth", 0)
        }

        function test_5_selectionAndDelete() {
            const state = scripts()
            const list = findChild(host.currentPage, "scriptsList")
            const first = row(list, 0)
            const second = row(list, 1)
            compare(first.position, 1)  // Start
            compare(second.position, 3) // End
            const paths = [TestProbe.scriptPath(first.id), TestProbe.scriptPath(second.id)]
            verify(TestProbe.exists(paths[0]))
            state.toggleSelected(first.id)
            verify(state.selecting)
            // A tap on a row now toggles it instead of opening the editor.
            second.clicked()
            compare(state.selectedIds.length, 2)
            compare(Navigator.depth, 0)
            state.selectAll()
            compare(state.selectedIds.length, 0)
            state.toggleSelected(first.id)
            state.selectAll()
            compare(state.selectedIds.length, 2)
            // Back clears the selection and keeps the page.
            Navigator.back()
            verify(!state.selecting)
            state.selectAll()
            const del = findChild(host.currentPage, "deleteButton")
            verify(del.visible)
            del.clicked()
            tryCompare(Navigator, "depth", 1)
            mouseClick(findChild(topDialog().footer, "confirmButton"))
            tryCompare(state, "count", 0)
            verify(!state.selecting)
            tryVerify(() => !TestProbe.exists(paths[0]) && !TestProbe.exists(paths[1]))
        }

        // Every file error is told and changes nothing; the page and the text stay usable.
        function test_6_fileErrorsAreToldAndLoseNothing() {
            const state = scripts()
            compare(state.count, 0)
            const folder = TestProbe.folderOf(TestProbe.scriptPath("1"))
            verify(TestProbe.replaceWithFile(folder))
            const editor = openNew()
            findChild(editor, "titleField").text = "kept"
            typeInto(editor, "// mine")
            mouseClick(findChild(editor, "saveButton"))
            // Not written: nothing stored, the editor stays open with the text.
            wait(50)
            compare(state.count, 0)
            compare(Navigator.depth, 1)
            compare(host.currentPage, editor)
            verify(editor.textArea.text.endsWith("// mine"))
            // Writable again: the same save goes through.
            TestProbe.remove(folder)
            mouseClick(findChild(editor, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            tryCompare(state, "count", 1)

            const list = findChild(host.currentPage, "scriptsList")
            const stored = row(list, 0)
            const path = TestProbe.scriptPath(stored.id)
            // Unreadable: the editor does not open over it.
            verify(TestProbe.replaceWithFolder(path))
            stored.rowPressed()
            wait(50)
            compare(Navigator.depth, 0)
            // Not removable: the record goes, the page goes on, the file stays.
            state.toggleSelected(stored.id)
            state.deleteSelected()
            tryCompare(state, "count", 0)
            wait(50)
            verify(TestProbe.exists(path))
            TestProbe.remove(path)
        }
    }
}
