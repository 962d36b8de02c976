pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The "Edit" sheet of one profile: its name, and for a subscription its address, automatic update
// and interval, and its configuration file, edited in the editor page or replaced by an uploaded
// file. A new configuration waits in memory until Save, which has the core check it first; leaving
// with one asks whether to save it. The editor opens inside the sheet, over the form.
Item {
    id: view
    objectName: "editProfileView"
    // The profile's id as decimal text.
    property string profileId
    property string title: AppLocalizations.edit
    // The sheet's route, when the opener hands it; else the newest route is closed.
    property var routeHandle: null

    readonly property alias formState: formState
    // The editor page while the file is edited.
    property EditorPage editor: null
    // The form's messages show from the first Save on.
    property bool showErrors: false
    property bool autoUpdateOn: false
    // Outside presses and drags leave the sheet through the pop guard while a file waits.
    readonly property bool dismissGuarded: formState.pending

    width: parent ? parent.width : implicitWidth
    height: parent ? parent.height : implicitHeight
    implicitWidth: 360
    implicitHeight: 560

    ProfileFormState {
        id: formState
        profileId: view.profileId
        onProfileChanged: view.autoUpdateOn = formState.autoUpdate
    }
    Component.onCompleted: view.autoUpdateOn = formState.autoUpdate

    BackDispatcher.canPop: !formState.pending
    BackDispatcher.onPopVetoed: view.back()
    // While the editor is open, back steps go to it first.
    readonly property var editorLayer: () => {
        if (!view.editor)
            return false
        if (!Navigator.backHandledBy(view.editor))
            view.closeEditor(undefined)
        return true
    }

    readonly property string nameError: formState.nameError(view.nameField.text)
    readonly property string urlError: formState.hasUrl ? formState.urlError(view.urlField.text) : ""
    readonly property string intervalError: formState.hasUrl && view.autoUpdateOn ? formState.intervalError(view.intervalField.text) : ""
    readonly property bool valid: view.nameError === "" && view.urlError === "" && view.intervalError === ""

    // A message dialog as a promise of true (confirmed) or false.
    function ask(text: string, title: string): var {
        return new Promise(resolve => {
            const props = { title: title, text: text, confirmText: AppLocalizations.confirm,
                            cancelText: AppLocalizations.cancel }
            Navigator.showDialog("message", props).finished.connect(answer => resolve(answer === true))
        })
    }

    function close() {
        if (view.routeHandle)
            Navigator.close(view.routeHandle)
        else
            Navigator.pop()
    }

    // Save: checks the form, asks whether a modified subscription should stop updating itself,
    // stores, and closes when stored. Resolves to whether it closed.
    function confirm(): var {
        view.showErrors = true
        if (!view.valid)
            return Promise.resolve(false)
        const store = turnOff => new Promise(resolve => {
            formState.confirm(view.nameField.text, formState.hasUrl ? view.urlField.text : formState.url, view.autoUpdateOn,
                              view.intervalField.text, turnOff).then(ok => {
                if (ok === true)
                    view.close()
                resolve(ok === true)
            })
        })
        if (formState.asksAutoUpdateOff(formState.hasUrl ? view.urlField.text : formState.url, view.autoUpdateOn))
            return view.ask(AppLocalizations.profileHasUpdate, AppLocalizations.tip).then(store)
        return store(false)
    }

    // Leaving with a configuration that waits: save it (the whole Save) or drop it.
    function back(): var {
        return view.ask(AppLocalizations.fileIsUpdate, AppLocalizations.tip).then(yes => {
            if (yes)
                return view.confirm()
            view.close()
            return true
        })
    }

    function editFile() {
        const text = formState.loadFileText()
        if (text === undefined || view.editor)
            return
        view.editor = editorComponent.createObject(editorHolder, {
            title: formState.editorTitle,
            content: text,
            languages: ["yaml"],
            titleEditable: false,
            supportImport: false,
            saveHandler: (title, content) => view.saveEditor(content),
            popGuard: (title, content) => view.guardEditor(content),
        })
        view.BackDispatcher.push(view.editorLayer)
    }

    // Closes the editor; a text becomes the configuration that waits for Save.
    function closeEditor(result: var) {
        if (!view.editor)
            return
        view.BackDispatcher.remove(view.editorLayer)
        view.editor.visible = false
        view.editor.destroy()
        view.editor = null
        if (typeof result === "string")
            formState.acceptEditedText(result)
    }

    // The editor's save: the core checks the text; a refusal is shown and the editor stays.
    function saveEditor(content: string): var {
        return formState.validateText(content).then(message => {
            if (typeof message === "string" && message.length > 0) {
                Navigator.showDialog("message", { title: AppLocalizations.tip, text: message,
                                                  confirmText: AppLocalizations.confirm })
                return false
            }
            view.closeEditor(content)
            return true
        })
    }

    // Leaving the editor with changes asks whether to keep them (they are checked first).
    function guardEditor(content: string): var {
        if (content === formState.fileText)
            return true
        return view.ask(AppLocalizations.hasCacheChange, formState.editorTitle).then(yes => {
            if (!yes)
                return true
            if (view.editor)
                view.saveEditor(content)
            return false
        })
    }

    function upload(): var {
        return formState.upload()
    }

    RegularExpressionValidator {
        id: digits
        regularExpression: /[0-9]{0,10}/
    }
    Component {
        id: editorComponent
        EditorPage { anchors.fill: parent }
    }

    // A text field of the form with its message below.
    component FieldRow: Item {
        id: fieldRow
        readonly property alias field: field
        property string fieldName
        property string label
        property string initialText
        property int maximumLength: 64
        property int inputMethodHints: Qt.ImhNone
        property var validator: null
        property string error
        property bool showError: false
        signal accepted()
        width: parent ? parent.width : 0
        implicitHeight: field.implicitHeight + (errorLine.visible ? errorLine.implicitHeight + 4 : 0)
        TextField {
            id: field
            objectName: fieldRow.fieldName
            x: 16
            width: fieldRow.width - 32
            ControlStyle.label: fieldRow.label
            text: fieldRow.initialText
            maximumLength: fieldRow.maximumLength
            inputMethodHints: fieldRow.inputMethodHints
            validator: fieldRow.validator
            ControlStyle.error: fieldRow.showError && fieldRow.error.length > 0
            onAccepted: fieldRow.accepted()
        }
        Text {
            id: errorLine
            objectName: fieldRow.fieldName + "Error"
            x: 32
            y: field.height + 4
            width: fieldRow.width - 64
            visible: field.ControlStyle.error
            text: fieldRow.error
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font: Theme.bodySmall
        }
    }

    Item {
        id: form
        anchors.fill: parent
        visible: !view.editor
        Text {
            id: header
            x: 16
            y: Scope.sheetType === Scope.BottomSheet ? 0 : 16
            width: form.width - 32
            height: 48
            verticalAlignment: Text.AlignVCenter
            text: view.title
            textFormat: Text.PlainText
            elide: Text.ElideRight
            font: Theme.titleLarge
            color: Theme.onSurface
        }
        // The form with the Save button floating over its lower right corner; the form keeps the
        // room under the button free at its end.
        FloatLayout {
            id: floatLayout
            anchors.fill: parent
            anchors.topMargin: header.y + header.height
            floatingWidget: FloatWrapper {
                CommonFloatingActionButton {
                    objectName: "saveButton"
                    iconName: Theme.iconName(58704)
                    label: AppLocalizations.save
                    extended: true
                    onClicked: view.confirm()
                }
            }
            Flickable {
                id: flick
                objectName: "profileForm"
                anchors.fill: parent
                contentHeight: column.y + column.implicitHeight + flick.Scope.bottomInset + 16
                clip: true
                ScrollBar.vertical: CommonScrollBar {}
                Column {
                    id: column
                    y: 16 + 8
                    width: flick.width
                    spacing: 24

                    FieldRow {
                        id: nameRow
                        error: view.nameError
                        showError: view.showErrors
                        fieldName: "nameField"
                        label: AppLocalizations.name
                        initialText: formState.label
                        maximumLength: 64
                        onAccepted: (formState.hasUrl ? view.urlField : view.nameField).forceActiveFocus()
                    }
                    FieldRow {
                        id: urlRow
                        visible: formState.hasUrl
                        error: view.urlError
                        showError: view.showErrors
                        fieldName: "urlField"
                        label: AppLocalizations.url
                        initialText: formState.url
                        maximumLength: 2048
                        inputMethodHints: Qt.ImhUrlCharactersOnly
                        onAccepted: (view.autoUpdateOn ? view.intervalField : view.urlField).forceActiveFocus()
                    }
                    ListItem {
                        objectName: "autoUpdateSwitch"
                        visible: formState.hasUrl
                        width: column.width
                        kind: ListItem.Toggle
                        title: AppLocalizations.autoUpdate
                        value: view.autoUpdateOn
                        onSwitched: value => { if (view.autoUpdateOn !== value) view.autoUpdateOn = value }
                    }
                    FieldRow {
                        id: intervalRow
                        visible: formState.hasUrl && view.autoUpdateOn
                        error: view.intervalError
                        showError: view.showErrors
                        fieldName: "intervalField"
                        label: AppLocalizations.autoUpdateInterval
                        initialText: formState.intervalText
                        maximumLength: 10
                        inputMethodHints: Qt.ImhDigitsOnly
                        validator: digits
                    }
                    FadeThroughBox {
                        id: fileBox
                        width: column.width
                        sourceComponent: formState.hasFileInfo ? fileRow : null
                    }
                }
            }
        }
    }

    // The editor covers the form inside the sheet.
    Item {
        id: editorHolder
        anchors.fill: parent
    }

    readonly property TextField nameField: nameRow.field
    readonly property TextField urlField: urlRow.field
    readonly property TextField intervalField: intervalRow.field

    Component {
        id: fileRow
        Item {
            implicitHeight: fileItem.implicitHeight
            implicitWidth: column.width
            DecorationListItem {
                id: fileItem
                objectName: "fileItem"
                x: 16
                width: parent.width - 32
                Scope.itemPosition: Scope.StartAndEnd
                contentLeft: 16
                contentRight: 8
                titleGap: 8
                title: AppLocalizations.profile
                Row {
                    parent: fileItem.tile.subtitleSlot
                    topPadding: 4
                    bottomPadding: 2
                    spacing: 4
                    MetaChip { objectName: "fileSize"; label: formState.fileSize }
                    MetaChip { objectName: "fileTime"; label: formState.fileTime }
                }
                PopupBox {
                    id: fileMenu
                    parent: fileItem.tile.trailingSlot
                    width: 48
                    height: 48
                    popup: Component {
                        PopupMenu {
                            objectName: "fileMenu"
                            items: [
                                { label: AppLocalizations.edit, iconName: Theme.iconName(61453), onPressed: () => view.editFile() },
                                { label: AppLocalizations.upload, iconName: Theme.iconName(62585), onPressed: () => view.upload() },
                            ]
                        }
                    }
                    IconButton {
                        objectName: "fileMenuButton"
                        anchors.centerIn: parent
                        iconName: Theme.iconName(58372)
                        tip: AppLocalizations.more
                        onClicked: fileMenu.open(Qt.point(0, Theme.isMobile ? 0 : 20))
                    }
                }
            }
        }
    }
}
