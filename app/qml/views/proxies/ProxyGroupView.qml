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
    // The card is the delegate: its values are the model's roles.
    delegate: ProxyCard {
        id: card
        width: grid.cardWidth
        height: grid.itemHeight
        cardType: grid.cardType
        onTapped: groupModel.select(card.name)
        onDelayTapped: groupModel.testDelay(card.name)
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
