pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A sectioned single-choice list in a sheet:
//
//   OverwriteSelectionSheet {
//       title: AppLocalizations.proxyGroup
//       sections: [proxiesSection]    // OverwriteSelectionSection { id: proxiesSection; title: ...;
//                                     //   items: names; subtitleOf: name => ... }
//       labelOf: name => name
//       selectedValue: watcher.selectedName
//       onSelected: item => ...
//   }
//
// Rows are made lazily and have fixed heights, so a list of thousands of entries opens at its
// selected entry at once: once per sheet the selected row is brought into view (centred unless it
// is already fully visible); a selected first entry, or a value not in the list, scrolls nothing.
// Every item equal to the selected value shows as selected. The empty state shows only when
// there are no items at all and emptyText is given.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "overwriteSelectionSheet"
    // OverwriteSelectionSection objects, in order.
    property var sections: []
    // item => its label (plain text).
    property var labelOf: item => String(item)
    property alias selectedValue: selection.selectedValue
    property real heightFactor: 0.7
    property string emptyText: ""
    // The selected row has been brought into view (or needed not be).
    property bool revealDone: false
    readonly property alias list: list
    readonly property alias model: selection
    // The fixed heights of the rows: a section's title, an item with and without a subtitle.
    readonly property real headerHeight: headerProbe.implicitHeight + 4
    readonly property real rowHeight: plainProbe.implicitHeight
    readonly property real subtitledRowHeight: subtitledProbe.implicitHeight

    signal selected(var item)

    transparentToolBar: false

    function labelText(item: var): string {
        const f = sheet.labelOf
        return String(f(item))
    }
    function subtitleText(section: int, item: var): string {
        const f = selection.subtitleFunction(section)
        return typeof f === "function" ? String(f(item)) : ""
    }
    function scheduleReveal() {
        if (sheet.revealDone || selection.selectedIndex <= 0)
            return
        sheet.revealDone = true
        revealTimer.start()
    }
    // Fully visible: stays; otherwise centred, within the list's bounds.
    function revealSelected() {
        const row = selection.selectedRow
        if (row < 0)
            return
        if (list.height <= 0) {
            revealTimer.waitingForSize = true
            return
        }
        list.forceLayout()
        const shown = list.itemAtIndex(row)
        if (shown && shown.y >= list.contentY && shown.y + shown.height <= list.contentY + list.height)
            return
        list.positionViewAtIndex(row, ListView.Center)
    }

    OverwriteSelectionModel {
        id: selection
        onSelectedIndexChanged: sheet.scheduleReveal()
    }
    onSectionsChanged: selection.setSections(sheet.sections)
    Component.onCompleted: {
        selection.setSections(sheet.sections)
        sheet.scheduleReveal()
    }
    Timer {
        id: revealTimer
        property bool waitingForSize: false
        interval: 0
        onTriggered: sheet.revealSelected()
    }

    Item {
        // A part of the window in a bottom sheet; elsewhere the sheet's height decides.
        implicitHeight: sheet.Scope.sheetHeight < 1e300 ? sheet.Scope.sheetHeight * sheet.heightFactor : 0

        // Measure the fixed row heights once.
        InfoHeader {
            id: headerProbe
            visible: false
            label: "A"
        }
        DecorationListItem {
            id: plainProbe
            visible: false
            title: "A"
        }
        DecorationListItem {
            id: subtitledProbe
            visible: false
            title: "A"
            subtitle: "A"
            tile.subtitleLines: 1
        }

        NullStatusSwitcher {
            objectName: "selectionSwitcher"
            anchors.fill: parent
            isEmpty: selection.itemCount === 0 && sheet.emptyText.length > 0
            empty: Component {
                NullStatus {
                    label: sheet.emptyText
                }
            }
            ListView {
                id: list
                objectName: "selectionList"
                anchors.fill: parent
                model: selection
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                onHeightChanged: if (revealTimer.waitingForSize && height > 0) {
                    revealTimer.waitingForSize = false
                    revealTimer.start()
                }
                // Room above the first row under the sheet's bar and below the last one (margins, not
                // header and footer items: the list cannot make components bound to this file).
                topMargin: sheet.bodyTopPadding
                bottomMargin: 20
                ScrollBar.vertical: CommonScrollBar {}
                delegate: Item {
                    id: cell
                    required property int index
                    required property int kind
                    required property string title
                    required property var item
                    required property int section
                    required property int position
                    required property bool selected
                    required property bool subtitled
                    readonly property bool isHeader: cell.kind === OverwriteSelectionModel.Header
                    width: list.width
                    height: cell.isHeader ? sheet.headerHeight : cell.subtitled ? sheet.subtitledRowHeight : sheet.rowHeight

                    InfoHeader {
                        visible: cell.isHeader
                        x: 16
                        width: parent.width - 32
                        label: cell.isHeader ? cell.title : ""
                    }
                    DecorationListItem {
                        id: rowItem
                        objectName: "selectionRow"
                        visible: !cell.isHeader
                        x: 16
                        width: parent.width - 32
                        height: parent.height
                        Scope.itemPosition: cell.position
                        title: cell.isHeader ? "" : sheet.labelText(cell.item)
                        subtitle: cell.subtitled && !cell.isHeader ? sheet.subtitleText(cell.section, cell.item) : ""
                        tile.subtitleLines: 1
                        cutTextTooltips: true
                        selected: cell.selected
                        onClicked: sheet.selected(cell.item)
                        // Takes no room in the row unless the row is selected. Its width follows the
                        // glyph's size, not the text's measure, which changes as the icon shows and hides.
                        Icon {
                            id: check
                            objectName: cell.selected ? "selectedCheck" : ""
                            parent: rowItem.tile.trailingSlot
                            visible: cell.selected
                            width: cell.selected ? check.size : 0
                            name: Theme.iconName(57686)
                            color: Theme.primary
                        }
                    }
                }
            }
        }
    }
}
