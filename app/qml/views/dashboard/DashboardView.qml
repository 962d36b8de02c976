pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The dashboard: the chosen widgets in a packed grid whose column count follows the width. Edit
// mode lets the user move, remove and add widgets; every committed change is stored, and back
// leaves edit mode (storing the current order) before it leaves the page.
AppScaffold {
    id: page
    objectName: "dashboardView"
    title: AppLocalizations.dashboard

    property bool editing: false
    // The editable grid while editing, else null.
    property var editGrid: null
    readonly property alias layout: layoutState

    DashboardLayout { id: layoutState }

    function enterEdit() {
        if (editing)
            return
        editing = true
        BackDispatcher.push(exitLayer)
    }
    // Waits for a landing drop, then stores the grid's items when the same grid is still shown.
    // done(stored) is called when the step ends.
    function handleSave(done) {
        const grid = page.editGrid
        if (!grid || grid.snapshotChildren().length === 0) {
            if (done)
                done(false)
            return
        }
        grid.landingSettled(settled => {
            const stored = settled && page.editGrid === grid && layoutState.store(grid.snapshotChildren())
            if (done)
                done(stored)
        })
    }
    function saveAndExit() {
        if (!editing)
            return
        handleSave(() => page.leaveEdit())
    }
    function exitEdit() {
        if (!editing)
            return
        if (editGrid && editGrid.snapshotChildren().length > 0)
            layoutState.store(editGrid.snapshotChildren())
        leaveEdit()
    }
    function leaveEdit() {
        BackDispatcher.remove(exitLayer)
        editing = false
    }
    readonly property var exitLayer: function() {
        page.exitEdit()
        return true
    }
    // The open add sheet's route, for its owner and tests.
    property var addSheetHandle: null
    function openAddSheet() {
        addSheetHandle = Navigator.showSheet(addSheet, {})
        addSheetHandle.finished.connect(() => page.addSheetHandle = null)
    }

    actions: [
        CoreStatusButton {
            visible: !page.editing
            anchors.verticalCenter: parent ? parent.verticalCenter : undefined
        },
        IconButton {
            objectName: "addWidgetButton"
            visible: page.editing && layoutState.addable.length > 0
            iconName: Theme.iconName(0xE04F)
            tip: AppLocalizations.addWidget
            onClicked: page.openAddSheet()
        },
        FadeRotationScaleBox {
            width: 48
            height: 48
            key: page.editing
            sourceComponent: page.editing ? saveButton : editButton
        }
    ]

    Component {
        id: editButton
        IconButton {
            objectName: "editButton"
            iconName: Theme.iconName(0xE21A)
            tip: AppLocalizations.edit
            onClicked: page.enterEdit()
        }
    }
    Component {
        id: saveButton
        IconButton {
            objectName: "saveButton"
            iconName: Theme.iconName(0xE550)
            tip: AppLocalizations.save
            onClicked: page.saveAndExit()
        }
    }

    Flickable {
        id: scroller
        objectName: "dashboardScroller"
        anchors.fill: parent
        contentWidth: width
        contentHeight: content.height + 32 + Scope.bottomInset
        clip: true
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: ScrollBar {}

        Item {
            id: content
            objectName: "dashboardContent"
            y: 16
            width: Math.min(1120, scroller.width - 32)
            x: (scroller.width - width) / 2
            height: childrenRect.height
            readonly property int columns: DashboardGrid.columnCount(width)
            readonly property real spacing: { Theme.textScale; return DashboardGrid.spacing() }

            // The grid of the mode shown, made when the mode is entered.
            Repeater {
                model: page.editing ? 0 : 1
                delegate: viewGridComponent
            }
            Repeater {
                model: page.editing ? 1 : 0
                delegate: editGridComponent
            }
        }
    }

    Component {
        id: viewGridComponent
        Grid {
            objectName: "dashboardGrid"
            width: content.width
            crossAxisCount: content.columns
            mainAxisSpacing: content.spacing
            crossAxisSpacing: content.spacing
            Repeater {
                model: layoutState.items
                delegate: GridItem {
                    id: cell
                    required property var modelData
                    objectName: "cell_" + modelData.widget
                    crossAxisCellCount: modelData.crossAxisCellCount
                    DashboardWidgetSlot {
                        width: cell.width
                        widget: cell.modelData.widget
                    }
                }
            }
        }
    }

    Component {
        id: editGridComponent
        SuperGrid {
            id: superGrid
            objectName: "dashboardEditGrid"
            width: content.width
            crossAxisCount: content.columns
            mainAxisSpacing: content.spacing
            crossAxisSpacing: content.spacing
            initialItems: layoutState.items
            itemDelegate: Component {
                Item {
                    id: editCell
                    property var modelItem
                    implicitHeight: editSlot.height
                    DashboardWidgetSlot {
                        id: editSlot
                        width: editCell.width
                        widget: editCell.modelItem ? editCell.modelItem.widget : ""
                    }
                }
            }
            onItemsChanged: page.handleSave(null)
            Component.onCompleted: page.editGrid = superGrid
            Component.onDestruction: if (page.editGrid === superGrid) page.editGrid = null
        }
    }

    Component {
        id: addSheet
        DashboardSheet {
            objectName: "addSheet"
            title: AppLocalizations.add
            Item {
                width: parent ? parent.width : 0
                height: addGrid.implicitHeight + 32
                Grid {
                    id: addGrid
                    objectName: "addGrid"
                    x: 16
                    y: 16
                    width: parent.width - 32
                    height: implicitHeight
                    crossAxisCount: 8
                    mainAxisSpacing: 16
                    crossAxisSpacing: 16
                    Repeater {
                        model: layoutState.addable
                        delegate: GridItem {
                            id: addCell
                            required property var modelData
                            crossAxisCellCount: modelData.crossAxisCellCount
                            AddedItem {
                                width: addCell.width
                                modelItem: addCell.modelData
                                onAdd: item => { if (page.editGrid) page.editGrid.handleAdd(item) }
                            }
                        }
                    }
                }
            }
        }
    }
}
