import QtQuick
import Ostrel.Widgets

// A row of a group drawn as one card: its outer corners round by its place in the group
// (Scope.itemPosition), rows above the last carry a hairline divider. A dragged copy
// (Scope.dragProxy) is square, has no divider and ignores presses.
CommonCard {
    id: row
    property string title
    property string subtitle
    property Component leading
    property Component trailing
    property Component subtitleComponent
    property Component titleComponent
    // A cut title or subtitle shows its whole text in a tooltip.
    property bool cutTextTooltips: false
    property real contentLeft: 16
    property real contentRight: 16
    property real titleGap: 16
    property real minVerticalPadding: 6
    readonly property int position: Scope.itemPosition
    readonly property bool dragged: Scope.dragProxy
    // The row's layout: owners and derived rows place items into its leading and trailing slots.
    readonly property alias tile: tile
    readonly property bool showsDivider: !isError && !dragged && position !== Scope.End && position !== Scope.StartAndEnd

    type: CommonCard.Filled
    radius: 24
    topRadius: !dragged && (position === Scope.Start || position === Scope.StartAndEnd) ? 24 : 0
    bottomRadius: !dragged && (position === Scope.End || position === Scope.StartAndEnd) ? 24 : 0
    // A dragged copy does not react to presses.
    enabled: !dragged

    ListTile {
        id: tile
        width: parent.width
        title: row.title
        subtitle: row.subtitle
        leading: row.leading
        trailing: row.trailing
        subtitleComponent: row.subtitleComponent
        titleComponent: row.titleComponent
        cutTextTooltips: row.cutTextTooltips
        leftInset: row.contentLeft
        rightInset: row.contentRight
        titleGap: row.titleGap
        minVerticalPadding: row.minVerticalPadding
        minHeight: 54
        titleColor: row.isError ? Theme.error : Theme.onSurface
    }
    Rectangle {
        objectName: "rowDivider"
        visible: row.showsDivider
        x: 14
        y: tile.height - 1
        width: parent.width - 28
        height: 1
        color: Theme.outlineVariant
    }
}
