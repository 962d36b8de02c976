pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The override scripts: add one, open one in the editor, select several and delete them. Back
// clears a selection before it leaves the page.
AppScaffold {
    id: page
    objectName: "scriptsPage"
    title: AppLocalizations.script

    readonly property alias state: scriptsState

    ScriptsPageState { id: scriptsState }

    BackDispatcher.canPop: !scriptsState.selecting
    BackDispatcher.onPopVetoed: scriptsState.clearSelection()

    // A message dialog as a promise of true (confirmed) or false.
    function ask(text, title) {
        return new Promise(resolve => {
            const props = { text: text, confirmText: AppLocalizations.confirm, cancelText: AppLocalizations.cancel,
                            title: title === undefined ? AppLocalizations.tip : title }
            Navigator.showDialog("message", props).finished.connect(answer => resolve(answer === true))
        })
    }

    function openEditor(id) {
        const initial = scriptsState.editorContent(id)
        if (initial === undefined)
            return // the file could not be read; the notice says why
        Navigator.push(editorComponent, {
            title: scriptsState.editorTitle(id),
            content: initial,
            languages: ["javascript"],
            titleEditable: true,
            supportImport: true,
            saveHandler: (title, content) => page.save(title, content, id),
            popGuard: (title, content) => page.guard(title, content, initial, id),
        })
    }

    // Stores the script (asking for a name when it has none) and closes the editor.
    function save(title, content, id) {
        const store = label => {
            const stored = scriptsState.store(id, label, content)
            if (stored === ScriptsPageState.NameTaken)
                page.ask(AppLocalizations.existsTip(AppLocalizations.name))
            else if (stored === ScriptsPageState.Stored)
                Navigator.pop()
            // Failed: the notice says why; the editor stays open with the text.
        }
        if (title.length > 0) {
            store(title)
            return
        }
        Navigator.showDialog("input", {
            title: AppLocalizations.save,
            value: "",
            hint: AppLocalizations.pleaseEnterScriptName,
            maxLength: 64,
            validate: text => scriptsState.nameError(text, id),
        }).finished.connect(name => {
            if (name !== undefined && name !== null && name.length > 0)
                store(name)
        })
    }

    // Leaving the editor: unchanged text closes it; otherwise ask whether to save.
    function guard(title, content, initial, id) {
        if (content === initial)
            return true
        return page.ask(AppLocalizations.saveChanges).then(confirmed => {
            if (!confirmed)
                return true
            page.save(title, content, id)
            return false
        })
    }

    function deleteSelected() {
        page.ask(AppLocalizations.deleteMultipTip(AppLocalizations.script)).then(confirmed => {
            if (confirmed)
                scriptsState.deleteSelected()
        })
    }

    Component {
        id: editorComponent
        EditorPage {}
    }

    actions: [
        Row {
            spacing: 2
            IconButton {
                objectName: "deleteButton"
                visible: scriptsState.selecting
                iconName: "delete"
                tip: AppLocalizations["delete"]
                onClicked: page.deleteSelected()
            }
            Button {
                objectName: "addOrSelectAllButton"
                flat: !scriptsState.selecting
                highlighted: scriptsState.selecting
                text: scriptsState.selecting ? AppLocalizations.selectAll : AppLocalizations.add
                onClicked: scriptsState.selecting ? scriptsState.selectAll() : page.openEditor("")
            }
            Item { width: 8; height: 1 }
        }
    ]

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: scriptsState.count === 0
        empty: Component {
            NullStatus {
                label: AppLocalizations.nullTip(AppLocalizations.script)
                illustration: EmptyIllustration.Scripts
            }
        }
        ListView {
            id: list
            objectName: "scriptsList"
            anchors.fill: parent
            anchors.margins: 16
            model: scriptsState.scripts
            clip: true
            ScrollBar.vertical: CommonScrollBar {}
            delegate: SelectedDecorationListItem {
                id: row
                required property int index
                required property string id
                required property string label
                width: ListView.view.width
                Scope.itemPosition: scriptsState.count === 1 ? Scope.StartAndEnd
                                  : row.index === 0 ? Scope.Start
                                  : row.index === scriptsState.count - 1 ? Scope.End : Scope.Middle
                title: row.label
                selected: (scriptsState.selectedIds, scriptsState.isSelected(row.id))
                isSelecting: scriptsState.selecting
                onToggleSelected: scriptsState.toggleSelected(row.id)
                onRowPressed: page.openEditor(row.id)
            }
        }
    }
}
