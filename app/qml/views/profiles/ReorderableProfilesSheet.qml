import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The sort sheet: the profiles in a reorderable list (drag a row by its handle or after a long
// press, or Ctrl+Up/Down on the focused row). It works on its own copy, made when it opens;
// Save closes it and stores the order, any other way out drops it.
Item {
    id: sheet
    objectName: "profilesSortSheet"
    required property ProfilesPageState pageState
    // Save: the ids in their new order; the owner closes the sheet and stores them.
    signal saved(var ids)
    // The private copy: [{id, label}].
    property var rows: []
    Component.onCompleted: rows = pageState.sortRows()

    implicitWidth: 360
    width: parent ? parent.width : implicitWidth
    implicitHeight: header.height + Math.min(list.contentHeight + list.topMargin, 560) + 32

    function move(from, to) {
        const next = sheet.rows.slice()
        const moved = next.splice(from, 1)[0]
        next.splice(to, 0, moved)
        sheet.rows = next
    }
    function save() {
        sheet.saved(sheet.rows.map(row => row.id))
    }

    RowLayout {
        id: header
        width: parent.width
        height: 56
        Text {
            Layout.leftMargin: 16
            Layout.fillWidth: true
            text: AppLocalizations.profilesSort
            textFormat: Text.PlainText
            font: Theme.titleLarge
            color: Theme.onSurface
            elide: Text.ElideRight
        }
        IconButton {
            objectName: "sortSaveButton"
            Layout.rightMargin: 8
            iconName: Theme.iconName(57686)
            tip: AppLocalizations.save
            onClicked: sheet.save()
        }
    }

    ReorderableList {
        id: list
        objectName: "profilesSortList"
        anchors.top: header.bottom
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: 16
        anchors.rightMargin: 16
        anchors.bottomMargin: 32
        model: sheet.rows
        onMoved: (from, to) => sheet.move(from, to)
        rowContext: sheet
        rowDelegate: Component {
            DecorationListItem {
                id: row
                property var modelData
                property int index
                property bool dragging
                // The sheet, given by the list.
                property var rowContext
                readonly property int count: row.rowContext ? row.rowContext.rows.length : 0
                Scope.itemPosition: row.count === 1 ? Scope.StartAndEnd
                                  : row.index === 0 ? Scope.Start
                                  : row.index === row.count - 1 ? Scope.End : Scope.Middle
                title: row.modelData ? row.modelData.label : ""
                trailing: Component {
                    Icon {
                        name: Theme.iconName(57862)
                        color: Theme.onSurfaceVariant
                    }
                }
            }
        }
    }
}
