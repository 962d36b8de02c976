import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import OverwriteListTest

// The override list page: its Add / Select all / Delete actions, row positions and identifiers,
// lifting rows; the staged removals of name rows reaching the edited group once, and at once when
// the editor goes.
Item {
    id: root
    width: 500
    height: 700

    // Dialogs open over the host; the pages under test lie above it.
    Component {
        id: homePage
        Page {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    property var deleteAnswer: true
    property var deletedIds: []
    property var moves: []

    Component {
        id: pageComponent
        OverwriteEditorPage {
            anchors.fill: parent
            title: "Groups"
            emptyText: "Nothing here"
            itemExtent: 56
            deleteHandler: ids => {
                root.deletedIds = ids
                return root.deleteAnswer
            }
            onReorder: (from, to) => root.moves.push([from, to])
            itemDelegate: Component {
                DecorationListItem {
                    property var item
                    property bool selecting
                    property var toggle
                    title: String(item)
                    onClicked: toggle()
                }
            }
        }
    }

    // Name rows of a member list: Remove stages the name, the end of the row's dismissal (and
    // each change of the staged set) schedules the commit.
    Component {
        id: namesComponent
        Item {
            id: names
            anchors.fill: parent
            property alias stage: stage
            property alias page: page
            OverwriteStage {
                id: stage
                scope: Fixture.openGroup(["a", "b", "c", "d"])
                kind: OverwriteStage.Removal
                field: OverwriteStage.Proxies
                Component.onCompleted: listen("proxies")
            }
            OverwriteEditorPage {
                id: page
                anchors.fill: parent
                title: "Members"
                items: ["a", "b", "c", "d"]
                itemExtent: 56
                onReorder: (from, to) => root.moves.push([from, to])
                itemDelegate: Component {
                    OverwriteDismissItem {
                        property var item
                        name: item === undefined ? "" : item
                        isDismissed: stage.revision >= 0 && stage.isStaged(name)
                        isValid: (profileId, name) => name !== "c"
                        invalidMessage: name => "unknown " + name
                        onRemove: stage.stage(name)
                        onDismissed: stage.schedule("proxies")
                    }
                }
            }
        }
    }

    Component {
        id: formRowComponent
        OverwriteFormRow {
            width: 400
            title: "A title long enough to need more than half of the row when it may"
        }
    }
    Component {
        id: valueComponent
        Text { text: "Auto select" }
    }

    TestCase {
        name: "OverwriteList"
        when: windowShown

        property var page: null

        function init() {
            root.deleteAnswer = true
            root.deletedIds = []
            root.moves = []
        }
        function cleanup() {
            if (page)
                page.destroy()
            page = null
            OverwriteStages.flushPending()
            wait(0)
        }
        function open(width, props) {
            root.width = width
            page = createTemporaryObject(pageComponent, root, props)
            verify(page)
            waitForRendering(page)
            return page
        }
        function button(name) {
            const found = findChild(page, name)
            return found && found.visible && found.parent.visible ? found : null
        }
        function row(id) { return findChild(page, "overwriteRow_" + id) }
        function clickRow(id) {
            const r = row(id)
            mouseClick(r, 40, r.height / 2)
        }
        function sceneX(item) { return item.mapToItem(root, 0, 0).x }

        function widths_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }

        function test_notSelectableShowsOnlyAdd_data() { return widths_data() }
        function test_notSelectableShowsOnlyAdd(data) {
            open(data.width, { items: ["a", "b"], selectable: false })
            // Whatever the cell holds, a page without selection offers Add only.
            Fixture.setSelection(page.selection.key, ["a"])
            verify(button("addButton"))
            verify(!button("selectAllButton"))
            verify(!button("deleteButton"))
            clickRow("a")
            verify(button("addButton"))
            compare(page.selection.selection, [])
        }

        function test_selectingSwitchesActions_data() { return widths_data() }
        function test_selectingSwitchesActions(data) {
            open(data.width, { items: ["a", "b", "c"], selectable: true })
            let added = 0
            page.add.connect(() => ++added)
            mouseClick(button("addButton"))
            compare(added, 1)
            verify(!button("deleteButton"))

            clickRow("b")
            compare(page.selection.selection, ["b"])
            const selectAll = button("selectAllButton")
            const del = button("deleteButton")
            verify(selectAll && del)
            verify(!button("addButton"))
            // Delete sits before Select all, both at the bar's end.
            tryVerify(() => sceneX(del) + del.width <= sceneX(selectAll))
            verify(sceneX(selectAll) + selectAll.width <= root.width)
            verify(sceneX(selectAll) + selectAll.width > root.width - 24)

            mouseClick(selectAll)
            compare(page.selection.selection, ["a", "b", "c"])

            // A handler answering false keeps the selection.
            root.deleteAnswer = false
            mouseClick(button("deleteButton"))
            compare(root.deletedIds, ["a", "b", "c"])
            compare(page.selection.selection, ["a", "b", "c"])

            // True (here later, through a promise) empties it and the page offers Add again.
            root.deleteAnswer = Promise.resolve(true)
            mouseClick(button("deleteButton"))
            tryCompare(page.selection, "selecting", false)
            verify(button("addButton"))
            verify(!button("deleteButton"))
            compare(added, 1)
        }

        function test_newPageStartsUnselected() {
            open(500, { items: ["a"], selectable: true })
            clickRow("a")
            compare(page.selection.selection, ["a"])
            const first = page.selection.key
            page.destroy()
            open(500, { items: ["a"], selectable: true })
            verify(page.selection.key !== first)
            compare(page.selection.selection, [])
        }

        function test_rowPositions_data() {
            return [
                { tag: "one item", items: ["a"], positions: [Scope.StartAndEnd] },
                { tag: "two items", items: ["a", "b"], positions: [Scope.Start, Scope.End] },
                { tag: "three items", items: ["a", "b", "c"], positions: [Scope.Start, Scope.Middle, Scope.End] },
            ]
        }
        function test_rowPositions(data) {
            open(1000, { items: data.items })
            compare(data.items.map(id => row(id).Scope.itemPosition), data.positions)
            compare(row(data.items[0]).height, 56)
        }

        function test_identifiers() {
            // idOf giving nothing makes the item its own identifier; objects go by their id.
            open(500, { items: ["x", "y"], selectable: true, idOf: item => undefined })
            verify(row("x") && row("y"))
            clickRow("y")
            compare(page.selection.selection, ["y"])
            page.destroy()
            open(500, { items: [{ id: "7", name: "A" }, { id: "8", name: "B" }], selectable: true, idOf: item => item.id })
            verify(row("7"))
            clickRow("8")
            compare(page.selection.selection, ["8"])
        }

        function test_emptyListShowsItsText() {
            open(500, { items: [] })
            const empty = findChild(page, "emptyState")
            verify(empty)
            compare(empty.label, "Nothing here")
        }

        function test_longPressLiftsWholeRow() {
            open(500, { items: ["a", "b", "c"], dragWholeRow: true })
            const list = page.list
            const r = row("a")
            mousePress(r, 60, 20)
            tryVerify(() => list.dragging, 2000)
            for (let i = 1; i <= 6; ++i)
                mouseMove(r, 60, 20 + 20 * i)
            mouseRelease(r, 60, 140)
            verify(!list.dragging)
            compare(JSON.stringify(root.moves), JSON.stringify([[0, 2]]))
        }

        function test_stagedRemovalsCommitOnce() {
            const names = createTemporaryObject(namesComponent, root)
            waitForRendering(names)
            const removeOf = name => findChild(findChild(names, "dismissItem_" + name), "removeButton")
            for (const name of ["a", "b", "c"]) {
                mouseClick(removeOf(name))
                // The row leaves at once; its dismissal ends before time moves on.
                tryVerify(() => names.stage.isStaged(name))
                const dismissed = findChild(names, "dismissRow_" + name)
                tryVerify(() => dismissed._done)
                Fixture.advance(100)
            }
            compare(Fixture.proxies(), ["a", "b", "c", "d"])
            compare(Fixture.pendingTags(), ["proxies"])
            Fixture.advance(349) // 449 ms after the third removal
            compare(Fixture.proxies(), ["a", "b", "c", "d"])
            Fixture.advance(1)
            compare(Fixture.proxies(), ["d"])
            compare(names.stage.staged, [])
            compare(Fixture.pendingTags(), [])
        }

        function test_leavingCommitsAtOnce_data() {
            return [
                { tag: "the editor goes", leave: names => names.destroy() },
                { tag: "the sheet flushes", leave: names => OverwriteStages.flushPending() },
            ]
        }
        function test_leavingCommitsAtOnce(data) {
            const names = createTemporaryObject(namesComponent, root)
            waitForRendering(names)
            for (const name of ["a", "b"]) {
                mouseClick(findChild(findChild(names, "dismissItem_" + name), "removeButton"))
                tryVerify(() => names.stage.isStaged(name))
                Fixture.advance(100)
            }
            Fixture.advance(100) // 200 ms after the last removal
            data.leave(names)
            tryVerify(() => Fixture.proxies().join(",") === "c,d")
            compare(Fixture.pendingTags(), [])
            Fixture.advance(1000)
            compare(Fixture.proxies(), ["c", "d"])
        }

        function test_invalidNameShowsItsTip() {
            const names = createTemporaryObject(namesComponent, root)
            waitForRendering(names)
            const card = name => findChild(names, "dismissItem_" + name)
            verify(card("c").isError)
            verify(!card("a").isError)
            const tip = findChild(card("c"), "infoMessageButton")
            verify(tip && tip.visible)
            verify(!findChild(card("a"), "infoMessageButton").visible)
            // The tip shows the message, as plain text, under the default title.
            mouseClick(tip)
            tryVerify(() => host.routes.length > 0)
            const dialog = host.routes[host.routes.length - 1].popup
            const text = findChild(dialog, "messageText")
            verify(text)
            compare(text.text, "unknown c")
            compare(text.textFormat, TextEdit.PlainText)
            verify(findChild(dialog.footer, "confirmButton"))
            Navigator.pop()
            tryVerify(() => host.routes.length === 0)
        }

        function test_formRowTitleYieldsHalfToTrailing() {
            const plain = createTemporaryObject(formRowComponent, root)
            const withValue = createTemporaryObject(formRowComponent, root, { trailing: valueComponent, y: 100 })
            waitForRendering(withValue)
            const titleOf = row => findChild(row, "formRowTitle")
            const half = (titleOf(withValue).parent.width - 16) * 0.5
            verify(titleOf(withValue).width <= half)
            verify(titleOf(plain).width > half)
            const value = findChild(withValue, "formRowTrailing")
            verify(value.visible && value.width > 0)
            verify(!findChild(plain, "formRowTrailing").visible)
        }

        function test_handleLiftsItsRow() {
            const names = createTemporaryObject(namesComponent, root)
            waitForRendering(names)
            const list = names.page.list
            const handle = findChild(findChild(names, "dismissItem_b"), "dragHandle")
            // Without whole-row dragging a long press on the name does nothing ...
            const card = findChild(names, "dismissItem_b")
            mousePress(card, card.width / 2, card.height / 2)
            wait(700)
            verify(!list.dragging)
            mouseRelease(card, card.width / 2, card.height / 2)
            // ... a long press on the handle lifts the row.
            mousePress(handle, handle.width / 2, handle.height / 2)
            tryVerify(() => list.dragging, 2000)
            compare(list.dragFrom, 1)
            mouseRelease(handle, handle.width / 2, handle.height / 2)
            verify(!list.dragging)
        }
    }
}
