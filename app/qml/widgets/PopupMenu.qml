pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// The menu card of a popup route. items: [{label, iconName, onPressed, danger, children}]; a row
// without onPressed and without children is disabled. Picking a row closes the route, then runs
// its onPressed. A row with children opens a nested level that grows out of the row while the
// levels behind it recede; the level's header (the row again) or back closes it.
Item {
    id: menu
    property var items: []
    // Set by the host when the menu is a route's content.
    property var routeHandle
    // One step per open nested level: {index, top, width}.
    property var steps: []
    property real progress: 1
    property bool popping: false

    readonly property var easeInOutCubic: [0.645, 0.045, 0.355, 1]
    readonly property var easeOutCubic: [0.215, 0.61, 0.355, 1]
    readonly property real expand: PopupLayout.eased(popping ? easeOutCubic : easeInOutCubic, progress)
    readonly property real containerProgress: PopupLayout.eased(popping ? easeOutCubic : easeInOutCubic, progress, 0, 0.4)
    readonly property real contentProgress: popping ? PopupLayout.eased([0, 0, 0.58, 1], progress, 0.4, 1)
                                                    : PopupLayout.eased([0.42, 0, 0.58, 1], progress, 0.4, 1)
    readonly property real recedeScrim: popping ? PopupLayout.eased([0, 0, 0.58, 1], progress, 0.25, 1)
                                                : PopupLayout.eased([0.42, 0, 1, 1], progress, 0, 0.75)
    readonly property real recedeScale: popping ? PopupLayout.eased(easeOutCubic, progress, 0, 0.45)
                                                : PopupLayout.eased([0.55, 0.055, 0.675, 0.19], progress, 0.55, 1)

    // Root first: {items, opener, top, startWidth, minWidth, maxWidth}.
    readonly property var levels: {
        const root = PopupLayout.rootLevel()
        root.items = menu.items
        root.opener = null
        const result = [root]
        for (const step of menu.steps) {
            const previous = result[result.length - 1]
            const opener = previous.items[step.index]
            if (!opener || !opener.children || opener.children.length === 0)
                continue
            const level = PopupLayout.nextLevel(previous, step.top, step.width)
            level.items = opener.children
            level.opener = opener
            result.push(level)
        }
        return result
    }

    // The widest card, and the lowest natural card bottom (the route limits the height).
    function relayout() {
        let w = 0
        let h = 0
        for (let i = 0; i < levelRepeater.count; ++i) {
            const card = levelRepeater.itemAt(i)
            if (!card)
                continue
            w = Math.max(w, card.width)
            h = Math.max(h, card.y + card["naturalHeight"])
        }
        menu.implicitWidth = w
        menu.implicitHeight = h
    }

    function pick(item: var) {
        if (!item.onPressed)
            return
        if (menu.routeHandle)
            Navigator.close(menu.routeHandle)
        item.onPressed()
    }
    function openLevel(index: int, row: Item) {
        const top = row ? row.mapToItem(menu, 0, 0).y : 0
        const width = row && row.width > 0 ? row.width + 16 : 160
        menu.popping = false
        menu.steps = menu.steps.concat([{ index: index, top: row ? top : 0, width: width }])
        menu.run(0, 1)
    }
    function closeLevel() {
        if (menu.steps.length === 0 || menu.popping)
            return
        menu.popping = true
        menu.run(menu.progress, 0)
    }
    function levelClosed() {
        menu.steps = menu.steps.slice(0, -1)
        menu.progress = 1
        menu.popping = false
    }
    function run(from: real, to: real) {
        animation.stop()
        const duration = Theme.duration(260)
        if (duration <= 0) {
            menu.progress = to
            if (to === 0)
                menu.levelClosed()
            return
        }
        animation.from = from
        animation.to = to
        animation.duration = duration
        animation.start()
    }
    NumberAnimation {
        id: animation
        target: menu
        property: "progress"
        onFinished: if (menu.progress === 0) menu.levelClosed()
    }

    // Back closes the open level first; at the root it closes the menu.
    readonly property var backLayer: function() {
        if (menu.steps.length === 0)
            return false
        menu.closeLevel()
        return true
    }
    Component.onCompleted: menu.BackDispatcher.push(menu.backLayer)

    Item {
        id: cards
        anchors.right: parent.right
        width: menu.width
        Repeater {
            id: levelRepeater
            model: menu.levels.length
            onItemAdded: menu.relayout()
            onItemRemoved: menu.relayout()
            delegate: Item {
                id: levelItem
                required property int index
                // Kept while the level stays open: a new level only adds a card.
                readonly property var level: menu.levels[index] || ({ items: [], opener: null, top: 0, startWidth: 160, minWidth: 160, maxWidth: 280 })
                readonly property int depth: menu.levels.length - 1 - index
                readonly property bool active: depth === 0
                readonly property var next: active ? null : menu.levels[index + 1]
                readonly property real t: index === 0 ? 1 : menu.containerProgress
                readonly property real minBound: active ? level.startWidth + (level.minWidth - level.startWidth) * t
                                                        : level.minWidth
                readonly property real maxBound: active ? level.startWidth + (level.maxWidth - level.startWidth) * t
                                                        : level.maxWidth
                readonly property real scaleDepth: depth - (1 - menu.recedeScale)
                readonly property real scrimDepth: depth - (1 - menu.recedeScrim)
                // The widest row's natural width, reported by the rows.
                property real natural: 0
                function report(w: real) { if (w > levelItem.natural) levelItem.natural = w }

                x: cards.width - width
                y: level.top + (next ? (next.top + 8 - level.top) * Math.min(1, Math.max(0, scaleDepth)) : 0)
                width: Math.max(minBound, Math.min(maxBound, natural + 16))
                readonly property real naturalHeight: column.implicitHeight + 16
                height: Math.min(naturalHeight, Math.max(0, menu.height - level.top))
                onWidthChanged: menu.relayout()
                onYChanged: menu.relayout()
                onNaturalHeightChanged: menu.relayout()
                z: index
                enabled: active
                Accessible.ignored: !active
                scale: active ? 1 : 1 - 0.05 * scaleDepth
                transformOrigin: Item.TopRight

                // The elevated card: 12 × the container progress while active, less for each
                // level in front of it.
                RoundedShape {
                    readonly property real lift: levelItem.active ? 12 * levelItem.t : Math.max(2, 12 - 4 * levelItem.depth)
                    anchors.fill: parent
                    anchors.margins: -lift
                    elevation: lift
                    radius: 24
                    color: Theme.surfaceContainer
                }
                Flickable {
                    anchors.fill: parent
                    anchors.margins: 8
                    clip: true
                    contentHeight: column.implicitHeight
                    boundsBehavior: Flickable.StopAtBounds
                    Column {
                        id: column
                        width: parent.width
                        MenuRow {
                            width: column.width
                            visible: levelItem.level.opener !== null
                            onNaturalWidthChanged: levelItem.report(naturalWidth)
                            Component.onCompleted: levelItem.report(naturalWidth)
                            item: levelItem.level.opener || ({})
                            chevronTurn: menu.expand * 0.25
                            onTapped: menu.closeLevel()
                        }
                        Rectangle {
                            visible: levelItem.level.opener !== null
                            width: parent.width
                            height: 1
                            color: Theme.outlineVariant
                        }
                        Item {
                            // Rows of a new level are revealed top-down and fade in.
                            width: parent.width
                            implicitHeight: rows.implicitHeight * (levelItem.index === 0 || !levelItem.active ? 1 : menu.expand)
                            height: implicitHeight
                            clip: true
                            opacity: levelItem.index === 0 || !levelItem.active ? 1 : menu.contentProgress
                            Column {
                                id: rows
                                width: parent.width
                                Repeater {
                                    model: levelItem.level.items
                                    delegate: MenuRow {
                                        id: row
                                        required property var modelData
                                        required property int index
                                        item: modelData
                                        width: rows.width
                                        onNaturalWidthChanged: levelItem.report(naturalWidth)
                                        Component.onCompleted: levelItem.report(naturalWidth)
                                        onTapped: {
                                            if (row.hasChildren)
                                                menu.openLevel(row.index, row)
                                            else
                                                menu.pick(row.modelData)
                                        }
                                    }
                                }
                            }
                        }
                    }
                }
                // The scrim of a receding level.
                RoundedShape {
                    anchors.fill: parent
                    visible: !levelItem.active
                    radius: 24
                    color: Qt.rgba(0, 0, 0, 0.06 * Math.max(0, levelItem.scrimDepth))
                }
            }
        }
    }

    component MenuRow: Item {
        id: menuRow
        property var item
        property real chevronTurn: 0
        readonly property bool hasChildren: !!(item.children && item.children.length > 0)
        readonly property bool actionable: hasChildren || !!item.onPressed
        readonly property color foreground: {
            const c = item.danger ? Theme.error : Theme.onSurface
            return actionable ? c : Theme.withOpacity(c, 0.3)
        }
        signal tapped()

        implicitWidth: naturalWidth
        implicitHeight: Math.max(20, label.implicitHeight) + 24
        Accessible.role: Accessible.Button
        Accessible.name: item.label || ""
        enabled: actionable

        Rectangle {
            anchors.fill: parent
            radius: 16
            color: area.pressed ? (menuRow.item.danger ? Theme.withOpacity(Theme.error, 0.1) : Theme.withOpacity(Theme.onSurface, 0.1))
                                : area.containsMouse ? Theme.withOpacity(Theme.onSurface, 0.08) : "transparent"
        }
        Row {
            id: content
            x: 12
            anchors.verticalCenter: parent.verticalCenter
            width: parent.width - 12 - (menuRow.hasChildren ? 8 : 12)
            spacing: 0
            Icon {
                visible: (menuRow.item.iconName || "").length > 0
                name: menuRow.item.iconName || ""
                size: 20
                color: menuRow.foreground
                width: visible ? 32 : 0
                horizontalAlignment: Text.AlignLeft
            }
            Text {
                id: label
                width: content.width - (menuRow.item.iconName ? 32 : 0) - (menuRow.hasChildren ? 28 : 0)
                text: menuRow.item.label || ""
                textFormat: Text.PlainText
                elide: Text.ElideRight
                maximumLineCount: 1
                color: menuRow.foreground
                font: Theme.bodyMedium
                anchors.verticalCenter: parent.verticalCenter
            }
            Icon {
                visible: menuRow.hasChildren
                name: "chevron_right"
                size: 20
                width: visible ? 28 : 0
                horizontalAlignment: Text.AlignRight
                color: menuRow.foreground
                rotation: menuRow.chevronTurn * 360
            }
        }
        // The intrinsic width: icon, label and arrow side by side.
        readonly property real naturalWidth: 12 + (item.iconName ? 32 : 0) + label.implicitWidth + (hasChildren ? 28 + 8 : 12)
        MouseArea {
            id: area
            anchors.fill: parent
            hoverEnabled: true
            onClicked: menuRow.tapped()
        }
    }
}
