import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The body of a dashboard sheet: the sheet scaffold with its title, and a scrolling column of the
// content (its children), as high as the content in a bottom sheet.
AdaptiveSheetScaffold {
    id: sheet
    default property alias content: column.data

    body: Flickable {
        id: flick
        implicitHeight: column.implicitHeight + 16
        contentHeight: column.implicitHeight + 16
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: CommonScrollBar {}
        Column {
            id: column
            width: flick.width
        }
    }
}
