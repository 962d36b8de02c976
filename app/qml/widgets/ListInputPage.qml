import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Edits a list of texts (ListInputState holds the rules): Add takes several values at once,
// separated by commas; a tap on a row edits it; its check box (or a tap while something is
// selected) selects it; the selected rows can be deleted; a long press lifts a row to reorder it;
// Reset (shown once the list differs from the one the page opened with) asks and starts over.
// Back first clears a selection; otherwise the page closes with the working list as its result
// (also from a sheet's barrier). The page stores nothing itself.
//
//   Navigator.showExtend(listInputPage, { title: ..., items: [...] }).finished.connect(list => ...)
AppScaffold {
    id: page
    objectName: "listInputPage"
    property var items: []
    // How an entry is shown: a function from the entry to its text (the entry itself by default).
    property var titleBuilder: null
    // A sheet holding the page asks the page before it closes.
    readonly property bool dismissGuarded: true
    readonly property alias listState: inputState

    function leave() {
        if (inputState.selecting) {
            inputState.clearSelection()
            return true
        }
        Navigator.closeRouteOf(page, inputState.items.slice())
        return true
    }
    readonly property var leaveLayer: function() { return page.leave() }
    Component.onCompleted: BackDispatcher.push(page.leaveLayer)

    function openAdd() {
        const handle = Navigator.showDialog(addDialog, {
            title: AppLocalizations.add,
            value: "",
            helperText: AppLocalizations.multipleValuesTip,
            validator: text => inputState.addError(text)
        })
        handle.finished.connect(result => {
            if (typeof result === "string")
                inputState.add(result)
        })
    }
    function openEdit(index: int) {
        const entry = inputState.items[index]
        const handle = Navigator.showDialog(addDialog, {
            title: AppLocalizations.edit,
            value: entry,
            maxLength: 512,
            validator: text => inputState.editError(text, entry)
        })
        handle.finished.connect(result => {
            if (typeof result === "string" && inputState.items[index] === entry)
                inputState.edit(index, result)
        })
    }
    function askReset() {
        const handle = Navigator.showDialog("message", { title: AppLocalizations.tip, text: AppLocalizations.resetPageChangesTip,
                                                        cancelText: AppLocalizations.cancel })
        handle.finished.connect(answer => {
            if (answer === true)
                inputState.reset()
        })
    }
    function textOf(entry: string): string {
        const build = page.titleBuilder
        return build ? build(entry) : entry
    }

    ListInputState {
        id: inputState
        origin: page.items
    }
    Component {
        id: addDialog
        AddDialog {}
    }

    actions: [
        IconButton {
            objectName: "deleteButton"
            visible: inputState.selecting
            iconName: "delete"
            tip: AppLocalizations.delete
            ControlStyle.variant: ControlStyle.Tonal
            Scope.compactIconButtons: true
            onClicked: inputState.deleteSelected()
        },
        IconButton {
            objectName: "resetButton"
            visible: !inputState.selecting && inputState.changed
            iconName: "replay"
            tip: AppLocalizations.reset
            Scope.compactIconButtons: true
            onClicked: page.askReset()
        },
        Item {
            implicitWidth: 2
            implicitHeight: 1
        },
        Button {
            objectName: inputState.selecting ? "selectAllButton" : "addButton"
            text: inputState.selecting ? AppLocalizations.selectAll : AppLocalizations.add
            ControlStyle.variant: inputState.selecting ? ControlStyle.Filled : ControlStyle.Tonal
            Scope.compactFilledButtons: true
            onClicked: inputState.selecting ? inputState.selectAll() : page.openAdd()
        }
    ]

    NullStatus {
        objectName: "emptyState"
        anchors.fill: parent
        visible: inputState.items.length === 0
        label: AppLocalizations.noData
        illustration: EmptyIllustration.Data
    }
    ReorderableList {
        id: list
        objectName: "entries"
        anchors.fill: parent
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        visible: inputState.items.length > 0
        topMargin: 16
        bottomMargin: 80
        handleWidth: 0
        model: inputState.items
        onMoved: (from, to) => inputState.reorder(from, to)
        onRowClicked: (index, x) => {
            const entry = inputState.items[index]
            // The check box at the row's end toggles; elsewhere a tap edits, or toggles while selecting.
            if (inputState.selecting || x >= list.width - 56)
                inputState.toggle(entry)
            else
                page.openEdit(index)
        }
        rowContext: page
        rowDelegate: Component {
            SelectedDecorationListItem {
                id: row
                property var modelData
                property int index
                property bool dragging
                // The page (ListInputPage), given by the list.
                property var rowContext
                readonly property var entries: row.rowContext ? row.rowContext.listState.items : []
                objectName: "entry_" + row.modelData
                Scope.itemPosition: row.entries.length === 1 ? Scope.StartAndEnd
                                  : row.index === 0 ? Scope.Start
                                  : row.index === row.entries.length - 1 ? Scope.End : Scope.Middle
                title: row.modelData === undefined || !row.rowContext ? "" : row.rowContext.textOf(row.modelData)
                selected: row.rowContext !== null && row.rowContext.listState.selection.indexOf(row.modelData) >= 0
                isSelecting: row.rowContext !== null && row.rowContext.listState.selecting
            }
        }
    }
}
