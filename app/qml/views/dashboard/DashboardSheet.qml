import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The body of a dashboard sheet: its title and a scrolling column of content.
Item {
    id: sheet
    property string title
    default property alias content: column.data
    readonly property int form: Scope.sheetType
    width: parent ? parent.width : implicitWidth
    height: parent ? parent.height : implicitHeight
    implicitHeight: header.height + column.implicitHeight + 32

    Text {
        id: header
        x: 16
        y: Scope.sheetType === Scope.BottomSheet ? 0 : 16
        width: sheet.width - 32
        height: 48
        verticalAlignment: Text.AlignVCenter
        text: sheet.title
        textFormat: Text.PlainText
        elide: Text.ElideRight
        font: Theme.titleLarge
        color: Theme.onSurface
    }
    Flickable {
        anchors.fill: parent
        anchors.topMargin: header.y + header.height
        contentHeight: column.implicitHeight + 16
        clip: true
        Column {
            id: column
            width: parent.width
        }
    }
}
