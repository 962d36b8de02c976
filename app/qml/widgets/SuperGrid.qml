pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The dashboard's edit mode: the packed column grid in which every item wiggles, carries a delete
// badge and can be dragged to a new place. While an item is dragged the others slide to where they
// would stand if it were dropped there; the released item springs into its slot. The owner reads
// the edited list with snapshotChildren(), adds with handleAdd() and hears itemsChanged() after
// every committed drop, delete or add.
Item {
    id: root
    // The items when the grid is created, each a map with `crossAxisCellCount`; copied once.
    property var initialItems: []
    // Builds an item's content; its property `modelItem` receives the item.
    property Component itemDelegate
    property real mainAxisSpacing: 0
    property real crossAxisSpacing: 0
    property int crossAxisCount: 4
    signal itemsChanged()

    readonly property int length: editState.length
    readonly property alias gridState: editState
    function snapshotChildren() { return editState.snapshotChildren() }
    function handleAdd(item) { editState.handleAdd(item) }
    // Calls back with true once the item has landed and its order is committed (at once when
    // nothing lands), with false when the landing was abandoned.
    function landingSettled(callback) { editState.whenLandingSettled(callback) }

    implicitHeight: grid.implicitHeight

    SuperGridState {
        id: editState
        grid: grid
        crossAxisCount: root.crossAxisCount
        mainAxisSpacing: root.mainAxisSpacing
        crossAxisSpacing: root.crossAxisSpacing
        wiggling: Theme.duration(480) > 0
        onItemsCommitted: root.itemsChanged()
    }
    Component.onCompleted: editState.setInitialItems(initialItems)
    Component.onDestruction: editState.dispose()

    // Where the pressed item was grabbed (scene coordinates) and where its copy follows the pointer.
    property point grabOffset: Qt.point(0, 0)
    property point feedbackPosition: Qt.point(0, 0)

    Grid {
        id: grid
        width: root.width
        height: implicitHeight
        crossAxisCount: root.crossAxisCount
        mainAxisSpacing: root.mainAxisSpacing
        crossAxisSpacing: root.crossAxisSpacing
        // No pointer input while an item lands.
        enabled: !editState.landing

        Repeater {
            model: editState.items
            delegate: GridItem {
                id: cell
                required property var modelData
                required property int index
                readonly property bool isActive: editState.activeItem === index
                readonly property bool isFading: editState.fadingItem === index
                objectName: "super_grid_item_" + index
                crossAxisCellCount: modelData.crossAxisCellCount ?? 1
                // Above its neighbours while its badge is pressed or it fades.
                z: isFading ? 1 : 0

                Item {
                    id: body
                    width: cell.width
                    height: content.height
                    // The landing copy flies into this hole.
                    visible: !(editState.landing && cell.isActive)
                    transform: Translate {
                        x: { editState.frame; return editState.translationOf(cell.index).x }
                        y: { editState.frame; return editState.translationOf(cell.index).y }
                    }
                    readonly property bool wiggles: editState.wiggling && !editState.landing && !(editState.dragging && cell.isActive)
                    rotation: wiggles ? 0.01 * Math.sin(2 * Math.PI * editState.shake + 1.7 * cell.index) * 180 / Math.PI : 0
                    opacity: editState.dragging && cell.isActive ? 0.4 : 1 - editState.fade * (cell.isFading ? 1 : 0)
                    scale: cell.isFading ? 1 - 0.6 * editState.fade : 1

                    // The item's content (a repeater of one, so the owner may hand in a component
                    // bound to its own file), as wide as the cell and as high as it needs.
                    Item {
                        id: content
                        width: body.width
                        height: childrenRect.height
                        Repeater {
                            model: 1
                            delegate: root.itemDelegate
                            onItemAdded: (index, made) => {
                                made.width = Qt.binding(() => content.width)
                                made.modelItem = Qt.binding(() => cell.modelData)
                            }
                        }
                    }

                    // Takes every press, so the widget inside does not react in edit mode, and
                    // starts a drag once the pointer moves.
                    MouseArea {
                        objectName: "dragArea"
                        anchors.fill: parent
                        preventStealing: true
                        property bool started: false
                        property point pressScene
                        onPressed: mouse => {
                            started = false
                            pressScene = mapToItem(null, mouse.x, mouse.y)
                        }
                        onPositionChanged: mouse => {
                            const scene = mapToItem(null, mouse.x, mouse.y)
                            if (!started) {
                                if (Math.abs(scene.x - pressScene.x) < Qt.styleHints.startDragDistance
                                        && Math.abs(scene.y - pressScene.y) < Qt.styleHints.startDragDistance)
                                    return
                                started = true
                                const corner = cell.mapToItem(null, 0, 0)
                                root.grabOffset = Qt.point(pressScene.x - corner.x, pressScene.y - corner.y)
                                editState.startDrag(cell.index, pressScene)
                            }
                            const local = root.mapFromItem(null, scene.x - root.grabOffset.x, scene.y - root.grabOffset.y)
                            root.feedbackPosition = Qt.point(local.x, local.y)
                            editState.moveDrag(scene)
                        }
                        onReleased: mouse => {
                            if (!started)
                                return
                            started = false
                            const scene = mapToItem(null, mouse.x, mouse.y)
                            editState.endDrag(Qt.point(scene.x - root.grabOffset.x, scene.y - root.grabOffset.y))
                        }
                        onCanceled: {
                            if (started)
                                editState.endDrag(root.mapToItem(null, root.feedbackPosition.x, root.feedbackPosition.y))
                            started = false
                        }
                    }

                    // The delete badge overhangs the item's top-right corner.
                    Rectangle {
                        id: badge
                        objectName: "deleteBadge"
                        visible: !editState.landing && !(editState.dragging && cell.isActive)
                        opacity: cell.isFading ? 0 : 1
                        x: body.width - width + 8
                        y: -8
                        width: 24
                        height: 24
                        radius: 12
                        color: badgeArea.pressed ? Theme.withOpacity(Theme.primary, 0.88) : Theme.primary
                        Icon {
                            anchors.centerIn: parent
                            name: "close"
                            size: 20
                            color: Theme.onPrimary
                        }
                        MouseArea {
                            id: badgeArea
                            anchors.fill: parent
                            enabled: !cell.isFading
                            hoverEnabled: true
                            onClicked: editState.requestDelete(cell.index)
                        }
                        ToolTip.visible: badgeArea.containsMouse
                        ToolTip.text: editState.removeTip
                    }
                }
            }
        }
    }

    // The lifted copy: under the pointer while dragging, flying into its slot while landing.
    Item {
        id: floating
        objectName: "liftedCopy"
        readonly property bool shown: editState.activeItem >= 0 && (editState.dragging || editState.landing)
        readonly property real lift: editState.landing ? editState.lift : 1
        visible: shown
        x: editState.landing ? editState.landingPosition.x : root.feedbackPosition.x
        y: editState.landing ? editState.landingPosition.y : root.feedbackPosition.y
        width: editState.activeSize.width
        height: editState.activeSize.height
        scale: 1 + 0.03 * lift
        z: 2

        // The elevation shadow, fading with the lift.
        SuperellipseShape {
            x: 0
            y: 4 * floating.lift
            width: parent.width
            height: parent.height
            radius: 16
            color: Theme.withOpacity(Theme.shadow, 0.18 * floating.lift)
        }
        Item {
            id: floatingContent
            width: parent.width
            Repeater {
                model: floating.shown ? 1 : 0
                delegate: root.itemDelegate
                onItemAdded: (index, made) => {
                    made.width = Qt.binding(() => floatingContent.width)
                    made.modelItem = Qt.binding(() => editState.items[editState.activeItem])
                }
            }
        }
    }
}
