pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One full-screen editor for every text document: a profile, the configuration preview (read
// only) or an override script. The app bar holds the title field, the save button (unless read
// only) and the "more" menu (search, undo, redo, imports); the find panel sits above the text.
Page {
    id: page
    objectName: "editorPage"

    // title (the Page's own): the document's name shown in the title field.
    // The document; undefined while the caller is still producing it (a loading veil covers the editor).
    property var content: undefined
    // Names of the syntaxes to colour: "yaml", "javascript", "json".
    property var languages: []
    property bool supportImport: false
    property bool titleEditable: false
    // function(title, content): saves; without it the page is read-only.
    property var saveHandler: null
    // function(title, content): the leave guard; answers a boolean, or a promise or task of one.
    property var popGuard: null

    // Decided once, when the page starts.
    property bool readOnly: true
    readonly property bool mobile: Theme.isMobile
    readonly property bool canSave: editorDocument.modified || titleField.text !== page.title
    property bool _leaving: false
    property var _shownContent: undefined

    readonly property alias textArea: textArea
    readonly property alias finder: finder
    readonly property alias editorDocument: editorDocument
    readonly property alias contextButtons: contextRepeater

    Component.onCompleted: {
        page.readOnly = !page.saveHandler
        if (page.content !== undefined)
            textArea.text = page.content
        page._shownContent = page.content
    }
    // New input replaces the text as one undoable edit, after the current frame.
    onContentChanged: {
        if (page.content === undefined || page.content === page._shownContent)
            return
        page._shownContent = page.content
        nextFrame.restart()
    }
    Timer {
        id: nextFrame
        interval: 0
        onTriggered: editorDocument.replaceAll(page._shownContent)
    }

    BackDispatcher.canPop: !page.popGuard || page._leaving
    BackDispatcher.onPopVetoed: page.handlePop()

    function save() {
        const handler = page.saveHandler
        if (handler)
            handler(titleField.text, editorDocument.text())
    }

    // Asks the leave guard; leaves only on true and while the page still exists.
    function handlePop() {
        if (!page.popGuard) {
            page.leave()
            return
        }
        const guard = page.popGuard
        const answer = guard(titleField.text, editorDocument.text())
        const settle = ok => { if (ok === true) page.leave() }
        if (answer && typeof answer.then === "function")
            answer.then(settle)
        else
            settle(answer)
    }
    function leave() {
        page._leaving = true
        Navigator.back()
    }

    function openFind() {
        finder.origin = textArea.cursorPosition
        finder.findMode = true
        findPanel.focusInput()
    }

    function importFromUrl() {
        const handle = Navigator.showDialog("input", {
            title: AppLocalizations["import"],
            labelText: AppLocalizations.url,
            value: "",
            maxLength: 2048,
            validate: text => editorDocument.urlError(text, AppLocalizations.value),
        })
        handle.finished.connect(url => {
            if (url === undefined || url === null || url === "")
                return
            editorDocument.importUrl(url).then(error => {
                if (error)
                    DialogService.showSnackBar(error)
            })
        })
    }

    function menuItems() {
        const search = { label: AppLocalizations.search, iconName: "search", onPressed: () => page.openFind() }
        const undo = { label: AppLocalizations.undo, iconName: "undo", onPressed: textArea.canUndo ? () => textArea.undo() : undefined }
        const redo = { label: AppLocalizations.redo, iconName: "redo", onPressed: textArea.canRedo ? () => textArea.redo() : undefined }
        if (!page.supportImport || page.readOnly)
            return [search, undo, redo]
        return [search, undo, redo, { label: AppLocalizations.externalFetch, iconName: "arrow_downward", children: [
            { label: AppLocalizations.importUrl, onPressed: () => page.importFromUrl() },
            { label: AppLocalizations.importFile, onPressed: () => editorDocument.importFile() },
        ] }]
    }

    // The selection menu's entries for the current selection.
    function contextMenuEntries() {
        const hasSelection = textArea.selectionEnd > textArea.selectionStart
        const all = textArea.selectionStart === 0 && textArea.selectionEnd === textArea.length
        return editorDocument.contextMenuEntries(hasSelection, all, page.readOnly)
    }
    function showContextMenu(x, y) {
        contextMenu.close()
        const entries = page.contextMenuEntries()
        if (entries.length === 0)
            return
        contextMenu.entries = entries
        const at = textArea.mapToItem(page, x, y)
        contextMenu.x = Math.max(0, Math.min(at.x, page.width - contextMenu.implicitWidth))
        contextMenu.y = Math.max(0, at.y - contextMenu.implicitHeight - 8)
        contextMenu.open()
    }
    function runContextEntry(entry) {
        contextMenu.close()
        if (entry === "copy")
            textArea.copy()
        else if (entry === "paste")
            textArea.paste()
        else if (entry === "cut")
            textArea.cut()
        else if (entry === "selectAll")
            textArea.selectAll()
    }

    background: Rectangle { color: Theme.surface }

    header: ToolBar {
        height: 56
        background: Rectangle { color: Theme.surface }
        RowLayout {
            anchors.fill: parent
            anchors.leftMargin: 4
            anchors.rightMargin: 8
            spacing: 8
            IconButton {
                iconName: "arrow_back"
                tip: AppLocalizations.back
                onClicked: Navigator.back()
            }
            TextField {
                id: titleField
                objectName: "titleField"
                Layout.fillWidth: true
                text: page.title
                enabled: page.titleEditable
                maximumLength: 20
                placeholderText: AppLocalizations.unnamed
                font: Theme.titleLarge
                color: Theme.onSurface
                background: Item {}
            }
            IconButton {
                objectName: "saveButton"
                visible: !page.readOnly
                iconName: "save"
                tip: AppLocalizations.save
                enabled: page.canSave
                onClicked: page.save()
            }
            PopupBox {
                id: menuBox
                Layout.preferredWidth: 48
                Layout.preferredHeight: 48
                popup: Component {
                    PopupMenu {
                        objectName: "editorMenu"
                        items: page.menuItems()
                    }
                }
                IconButton {
                    objectName: "moreButton"
                    iconName: "more_vert"
                    tip: AppLocalizations.more
                    onClicked: menuBox.open(Qt.point(0, page.mobile ? 0 : 20))
                }
            }
        }
    }

    EditorDocument {
        id: editorDocument
        document: textArea.textDocument
        languages: page.languages
        reference: page.content === undefined ? "" : page.content
    }
    EditorFind {
        id: finder
        document: textArea.textDocument
        // The current match is selected as it changes.
        onResultChanged: if (finder.findMode && finder.current >= 0) textArea.select(finder.matchStart, finder.matchEnd)
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        FindPanel {
            id: findPanel
            Layout.fillWidth: true
            Layout.preferredHeight: implicitHeight
            finder: finder
            mobile: page.mobile
        }
        Item {
            id: body
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            Rectangle {
                anchors.fill: parent
                color: "#FAFAFA"
            }
            EditorGutter {
                id: gutter
                objectName: "gutter"
                width: implicitWidth
                height: parent.height
                document: textArea.textDocument
                contentY: flick.contentY
                topPadding: textArea.topPadding
                font: textArea.font
                cursorPosition: textArea.cursorPosition
                color: "#9D9D9F"
                currentColor: "#383A42"
            }
            Flickable {
                id: flick
                anchors.left: gutter.right
                anchors.right: parent.right
                anchors.top: parent.top
                anchors.bottom: parent.bottom
                contentWidth: Math.max(width, textArea.implicitWidth)
                contentHeight: Math.max(height, textArea.implicitHeight)
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: CommonScrollBar {}
                ScrollBar.horizontal: ScrollBar { policy: ScrollBar.AsNeeded }

                TextArea.flickable: TextArea {
                    id: textArea
                    objectName: "editorText"
                    readOnly: page.readOnly
                    textFormat: TextEdit.PlainText
                    wrapMode: TextEdit.NoWrap
                    selectByMouse: true
                    persistentSelection: true
                    leftPadding: 4
                    rightPadding: 16
                    topPadding: 8
                    bottomPadding: 8
                    color: "#383A42"
                    // The current find match stands out in amber; an ordinary selection is grey.
                    selectionColor: finder.findMode && finder.current >= 0 ? "#FFC94D" : "#E5E5E6"
                    selectedTextColor: "#383A42"
                    font.family: Theme.monoFamily
                    font.pixelSize: Theme.ap(Theme.bodyLarge.pixelSize > 0 ? Theme.bodyLarge.pixelSize : 14)
                    background: Item {}
                    TapHandler {
                        acceptedButtons: Qt.RightButton
                        onTapped: (point) => page.showContextMenu(point.position.x, point.position.y)
                    }
                    Keys.onPressed: (event) => {
                        if (event.matches(StandardKey.Find)) {
                            page.openFind()
                            event.accepted = true
                        } else if (event.matches(StandardKey.Save) && !page.readOnly && page.canSave) {
                            page.save()
                            event.accepted = true
                        }
                    }
                }
            }

            // The loading veil while the caller is still producing the text; it fades out.
            FadeBox {
                id: veilBox
                anchors.fill: parent
                sourceComponent: page.content === undefined ? loadingVeil : null
            }
            Component {
                id: loadingVeil
                Rectangle {
                    objectName: "loadingVeil"
                    width: veilBox.width
                    height: veilBox.height
                    color: Theme.surface
                    CommonCircleLoading {
                        anchors.centerIn: parent
                        width: 200
                        height: 200
                    }
                }
            }
        }
    }

    // The selection menu: the selection toolbar's text buttons in one row.
    // qmllint disable deferred-property-id
    Popup {
        id: contextMenu
        objectName: "contextMenu"
        property var entries: []
        padding: 4
        background: Rectangle {
            radius: 8
            color: Theme.surfaceContainer
            border.color: Theme.outlineVariant
        }
        contentItem: Row {
            spacing: 0
            Repeater {
                id: contextRepeater
                model: contextMenu.entries
                Button {
                    required property string modelData
                    objectName: "contextEntry_" + modelData
                    flat: true
                    text: AppLocalizations[modelData]
                    onClicked: page.runContextEntry(modelData)
                }
            }
        }
    }
}
