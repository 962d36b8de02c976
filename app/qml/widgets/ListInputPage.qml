import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// Components below are handed to loaders of other files, so they cannot be bound to this file
// and reach its ids through their creation context.
// qmllint disable unqualified
// Edits a list of texts: entries can be added (at most itemMaxLength characters, no blanks or
// duplicates) and removed; leaving the page hands the list to the leave callback.
AppScaffold {
    id: page
    property var items: []
    property int itemMaxLength: 512
    property var leave: null
    property var edited: items.slice()

    function add(text) {
        const t = text.trim()
        if (t.length === 0 || t.length > page.itemMaxLength || page.edited.indexOf(t) >= 0)
            return false
        page.edited = page.edited.concat([t])
        return true
    }
    function remove(index) {
        const copy = page.edited.slice()
        copy.splice(index, 1)
        page.edited = copy
    }

    Component.onDestruction: if (typeof page.leave === "function") page.leave.call(null, page.edited.slice())

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.margins: 16
            TextField {
                id: field
                objectName: "entryField"
                Layout.fillWidth: true
                maximumLength: page.itemMaxLength
                color: Theme.onSurface
                onAccepted: if (page.add(text)) text = ""
            }
            IconButton {
                iconName: "add"
                onClicked: if (page.add(field.text)) field.text = ""
            }
        }
        ListView {
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            model: page.edited
            delegate: ListItem {
                id: entry
                required property string modelData
                required property int index
                width: ListView.view.width
                title: modelData
                trailing: Component {
                    IconButton {
                        iconName: "delete"
                        onClicked: page.remove(entry.index)
                    }
                }
            }
        }
    }
}
