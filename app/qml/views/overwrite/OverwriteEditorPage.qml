import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A list page of an override editor (custom proxy groups, custom rules): fixed-height rows the
// user reorders, an optional multi-selection with Select all and Delete, and Add. The page hands
// reorder, add and delete requests to its owner and changes no list itself. The selection lives
// in the state container under the page's own key, so a new page starts with nothing selected.
//
//   OverwriteEditorPage {
//       title: ...; items: groups; itemExtent: 56; selectable: true; dragWholeRow: true
//       idOf: group => group.id
//       itemDelegate: Component { SomeRow { property var item; property int index
//                                           property bool selecting; property bool selected
//                                           property var toggle ... } }
//       onReorder: (from, to) => ...; onAdd: ...
//       deleteHandler: ids => removeGroups(ids) // true, false, absent, or a promise or task of one
//   }
//
// The row component declares whichever of item, index, selecting, selected, toggle (a function
// that selects or unselects the row), dragging and page (this page, as its owner made it) it
// needs; the page sets those it declares.
// Rows without dragWholeRow carry their own handle: function dragHandleContains(x, y).
AppScaffold {
    id: page
    objectName: "overwriteEditorPage"
    property var items: []
    property Component itemDelegate
    property string emptyText
    // Every row's height: callers compute it from text metrics, so long lists lay out lazily.
    property real itemExtent: 56
    property bool selectable: false
    // A long press anywhere on a row lifts it; otherwise rows carry their own drag handle.
    property bool dragWholeRow: false
    // item → identifier; an absent identifier makes the item its own.
    property var idOf: null
    // Called with the selected identifiers; false keeps the selection.
    property var deleteHandler: null
    readonly property alias selection: selectionState
    readonly property alias list: list

    // `to` is the row's index in the reordered list.
    signal reorder(int from, int to)
    signal add()

    OverwriteEditorSelection {
        id: selectionState
        selectable: page.selectable
    }

    // The identifier of an item, as the text the selection holds.
    function idText(item): string {
        const identify = page.idOf
        const given = identify ? identify(item) : undefined
        const id = given === undefined || given === null ? item : given
        if (typeof id === "string")
            return id
        return typeof id === "object" && id !== null ? JSON.stringify(id) : String(id)
    }
    function positionAt(index: int, count: int): int {
        if (count === 1)
            return Scope.StartAndEnd
        if (index === count - 1)
            return Scope.End
        return index === 0 ? Scope.Start : Scope.Middle
    }
    function toggleSelected(item) {
        if (page.selectable)
            selectionState.toggle(page.idText(item))
    }
    function selectAll() {
        selectionState.selectAll(page.items.map(item => page.idText(item)))
    }
    function deleteSelected() {
        const ids = selectionState.selection
        const finish = result => {
            // The page may be gone by the time an asynchronous handler answers.
            if (result === false || !selectionState)
                return
            selectionState.clear()
        }
        const handler = page.deleteHandler
        const result = handler ? handler(ids) : undefined
        if (result && typeof result.then === "function")
            result.then(finish)
        else
            finish(result)
    }

    actions: [
        CommonMinIconButtonTheme {
            visible: page.selectable && page.deleteHandler !== null && selectionState.selecting
            IconButton {
                objectName: "deleteButton"
                iconName: Theme.iconName(57785)
                tip: AppLocalizations.delete
                ControlStyle.variant: ControlStyle.Tonal
                onClicked: page.deleteSelected()
            }
        },
        Item {
            visible: page.selectable && page.deleteHandler !== null && selectionState.selecting
            implicitWidth: 2
            implicitHeight: 1
        },
        CommonMinFilledButtonTheme {
            Button {
                objectName: selectionState.selecting ? "selectAllButton" : "addButton"
                text: selectionState.selecting ? AppLocalizations.selectAll : AppLocalizations.add
                ControlStyle.variant: selectionState.selecting ? ControlStyle.Filled : ControlStyle.Tonal
                onClicked: selectionState.selecting ? page.selectAll() : page.add()
            }
        },
        Item {
            implicitWidth: 8
            implicitHeight: 1
        }
    ]

    // The list's rows are made by its loaders, which cannot make components bound to this file,
    // so the rows read the page through rowContext and the empty state takes its text by a binding.
    NullStatusSwitcher {
        id: switcher
        anchors.fill: parent
        isEmpty: page.items.length === 0
        empty: Component {
            NullStatus {
                objectName: "emptyState"
                illustration: EmptyIllustration.Data
            }
        }
        Binding {
            target: switcher.emptyItem
            when: switcher.emptyItem !== null
            property: "label"
            value: page.emptyText
        }
        ReorderableList {
            id: list
            objectName: "overwriteEditorList"
            anchors.fill: parent
            topMargin: 12
            bottomMargin: 24
            model: page.items
            rowExtent: page.itemExtent
            rowsTakePresses: true
            longPressDrag: page.dragWholeRow
            handleWidth: 0
            onMoved: (from, to) => page.reorder(from, to)
            ScrollBar.vertical: CommonScrollBar {}
            rowContext: page
            rowDelegate: Component {
                Item {
                    id: row
                    property var modelData
                    property int index
                    property bool dragging
                    // The page.
                    property var rowContext: null
                    readonly property string rowId: row.rowContext ? row.rowContext.idText(row.modelData) : ""
                    readonly property bool selecting: row.rowContext ? row.rowContext.selection.selecting : false
                    readonly property bool selected: row.rowContext !== null && row.rowContext.selectable
                                                     && row.rowContext.selection.selection.indexOf(row.rowId) >= 0
                    // The caller's row, once made.
                    property var inner: null
                    objectName: "overwriteRow_" + row.rowId
                    implicitHeight: row.rowContext ? row.rowContext.itemExtent : 0
                    Scope.itemPosition: row.rowContext ? row.rowContext.positionAt(row.index, row.rowContext.items.length) : Scope.Middle

                    function dragHandleContains(x: real, y: real): bool {
                        const inner = row.inner
                        if (!inner || typeof inner.dragHandleContains !== "function")
                            return false
                        const at = row.mapToItem(inner, x, y)
                        return inner.dragHandleContains(at.x, at.y)
                    }

                    Loader {
                        id: content
                        x: 16
                        width: row.width - 32
                        height: row.height
                        sourceComponent: row.rowContext ? row.rowContext.itemDelegate : null
                        onLoaded: {
                            const inner = content.item
                            row.inner = inner
                            inner.width = Qt.binding(() => content.width)
                            inner.height = Qt.binding(() => content.height)
                            if ("item" in inner)
                                inner.item = Qt.binding(() => row.modelData)
                            if ("index" in inner)
                                inner.index = Qt.binding(() => row.index)
                            if ("selecting" in inner)
                                inner.selecting = Qt.binding(() => row.selecting)
                            if ("selected" in inner)
                                inner.selected = Qt.binding(() => row.selected)
                            if ("dragging" in inner)
                                inner.dragging = Qt.binding(() => row.dragging)
                            if ("page" in inner)
                                inner.page = row.rowContext
                            // A method of the row's own type (a button's toggle()) is not this property.
                            if ("toggle" in inner && typeof inner.toggle !== "function")
                                inner.toggle = () => row.rowContext.toggleSelected(row.modelData)
                        }
                    }
                }
            }
        }
    }
}
