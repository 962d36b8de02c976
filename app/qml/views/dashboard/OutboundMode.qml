pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The outbound mode as a list of radio rows (rule, direct); no row is on while the mode is global.
CommonCard {
    id: card
    objectName: "outboundMode"
    implicitHeight: Theme.widgetHeight(2)
    radius: 20
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    infoLabel: AppLocalizations.outboundMode
    infoIcon: Theme.iconName(0xE82A)
    OutboundModeState { id: outbound }
    FontMetrics { id: bodyMetrics; font: Theme.bodyMedium }

    readonly property real k: 1 + (Theme.textScale - 1) / 2

    Column {
        id: rows
        anchors.fill: parent
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        Repeater {
            model: [{ mode: "rule", label: AppLocalizations.rule }, { mode: "direct", label: AppLocalizations.direct }]
            ListItem {
                id: row
                required property var modelData
                objectName: "mode_" + modelData.mode
                width: rows.width
                height: Math.min(rows.height / 2, bodyMetrics.height + 16)
                minTileHeight: 0
                minVerticalPadding: 0
                kind: ListItem.Radio
                title: modelData.label
                value: modelData.mode
                groupValue: outbound.mode
                contentLeft: 12 * card.k
                contentRight: 16 * card.k
                onTapped: outbound.changeMode(row.modelData.mode)
            }
        }
    }
}
