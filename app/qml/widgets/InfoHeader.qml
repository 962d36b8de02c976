import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The title row of a card: an optional icon, the label (cut with a tooltip) and the actions at
// the right.
Item {
    id: header
    property string label
    property string iconName: ""
    property alias actions: actionRow.data
    readonly property bool hasActions: actionRow.children.length > 0
    property real basePadding: Theme.mAp(16)
    property real bottomPaddingOverride: -1
    readonly property real verticalPadding: hasActions ? basePadding - Theme.mAp(8) : basePadding

    implicitWidth: row.implicitWidth + 2 * basePadding
    implicitHeight: row.implicitHeight + verticalPadding + (bottomPaddingOverride >= 0 ? bottomPaddingOverride : verticalPadding)

    FontMetrics {
        id: titleMetrics
        font: Theme.titleSmall
    }
    RowLayout {
        id: row
        x: header.basePadding
        y: header.verticalPadding
        width: header.width - 2 * header.basePadding
        spacing: 8
        Icon {
            visible: header.iconName.length > 0
            name: header.iconName
            size: 20
            color: Theme.onSurfaceVariant
        }
        TooltipText {
            Layout.fillWidth: true
            text: header.label
            font: Theme.titleSmall
            color: Theme.onSurfaceVariant
        }
        Row {
            id: actionRow
            visible: header.hasActions
            Layout.preferredHeight: header.hasActions ? titleMetrics.height + Theme.ap(16) : 0
            layoutDirection: Qt.LeftToRight
        }
    }
}
