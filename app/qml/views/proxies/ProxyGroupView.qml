pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The grid of one group's proxy cards (tab layout). Its scroll position is kept per profile and
// group for the whole session.
GridView {
    id: grid
    required property string groupName
    property int columns: 2
    property string cardType: "expand"
    // The profile part of the stored scroll position's key.
    property string profileKey: "null"
    property ProxiesPageState pageState
    readonly property real itemHeight: ProxiesMetrics.itemHeight(cardType)
    readonly property real cardWidth: Math.max(0, (width - 32 - 8 * (columns - 1)) / columns)
    readonly property string storageKey: profileKey + "_proxiesTabList_" + groupName
    readonly property alias groupModel: groupModel

    // Brings the row of the group's selected proxy into view (nothing when the grid does not scroll).
    function scrollToSelected() {
        const maxY = Math.max(0, contentHeight + topMargin + bottomMargin - height) - topMargin
        if (contentHeight + topMargin + bottomMargin <= height || !pageState)
            return
        const target = Math.min(pageState.selectedOffset(columns, groupName) + 16 - topMargin, maxY)
        scrollAnimation.to = target
        scrollAnimation.restart()
    }

    clip: true
    reuseItems: true
    leftMargin: 16
    rightMargin: 8
    topMargin: 16
    bottomMargin: 16 + Scope.bottomInset
    cellWidth: cardWidth + 8
    cellHeight: itemHeight + 8
    boundsBehavior: Flickable.StopAtBounds
    model: ProxyGroupModel {
        id: groupModel
        groupName: grid.groupName
    }
    // The view makes a new delegate for every cell scrolled into view (it keeps none aside while
    // scrolling), so a cell is a bare item holding the model's roles and the cards are lent to the
    // cells: the card of a cell that left the view goes to the next cell instead of a new card
    // being built. A card stays inside the cell it was lent to, so it is hidden with that cell.
    component Cell: Item {
        required property string name
        required property string type
        required property bool selected
        required property bool pinned
        required property bool hasDelay
        required property int delay
        required property bool pending
        required property string desc
        // The card shown in this cell.
        property ProxyCard card: null
    }
    delegate: Cell {
        id: cell
        width: grid.cardWidth
        height: grid.itemHeight
        Component.onCompleted: card = grid.lendCard(cell)
        Component.onDestruction: grid.freeCard(card)
        // A cell the view keeps aside for reuse frees its card until it is used again.
        GridView.onPooled: {
            grid.freeCard(card)
            card = null
        }
        GridView.onReused: card = grid.lendCard(cell)
    }
    // Cards whose cell has left the view, ready to be lent again.
    property var freeCards: []
    function lendCard(cell: Cell): ProxyCard {
        // The grid owns the cards: a cell's end does not take its card with it.
        const card = freeCards.pop() ?? cardComponent.createObject(grid, { cell: cell }) as ProxyCard
        card.cell = cell
        card.parent = cell
        return card
    }
    function freeCard(card: ProxyCard) {
        if (card)
            freeCards.push(card)
    }
    Component {
        id: cardComponent
        ProxyCard {
            id: card
            property Cell cell: null
            width: grid.cardWidth
            height: grid.itemHeight
            cardType: grid.cardType
            name: cell?.name ?? ""
            type: cell?.type ?? ""
            selected: cell?.selected ?? false
            pinned: cell?.pinned ?? false
            hasDelay: cell?.hasDelay ?? false
            delay: cell?.delay ?? 0
            pending: cell?.pending ?? false
            desc: cell?.desc ?? ""
            onTapped: groupModel.select(card.name)
            onDelayTapped: groupModel.testDelay(card.name)
        }
    }
    ScrollBar.vertical: CommonScrollBar {}

    NumberAnimation {
        id: scrollAnimation
        target: grid
        property: "contentY"
        duration: Theme.duration(300)
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.42, 0, 1, 1, 1, 1]
    }

    // Each group keeps its own scroll position across tab switches.
    onGroupNameChanged: restoreTimer.restart()
    Timer {
        id: restoreTimer
        interval: 0
        onTriggered: grid.restoreScroll()
    }
    function restoreScroll() {
        if (pageState)
            contentY = pageState.storedScroll(storageKey) - topMargin
    }
    onContentYChanged: if (pageState && !flicking && moving) pageState.storeScroll(storageKey, contentY + topMargin)
    onMovementEnded: if (pageState) pageState.storeScroll(storageKey, contentY + topMargin)
}
