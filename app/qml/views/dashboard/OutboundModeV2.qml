import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The outbound mode as a segmented control over a strip in the mode's colour.
CommonCard {
    id: card
    objectName: "outboundModeV2"
    implicitHeight: Theme.widgetHeight(1)
    radius: 20
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    OutboundModeState { id: outbound }

    readonly property color modeColor: outbound.mode === "global" ? Theme.darken3PrimaryContainer()
                                     : outbound.mode === "direct" ? Theme.tertiaryContainer : Theme.secondaryContainer

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        CommonTabBar {
            objectName: "modeTabs"
            Layout.fillWidth: true
            Layout.fillHeight: true
            Layout.preferredHeight: 0
            Layout.margins: 12
            segments: [{ value: "rule", text: AppLocalizations.rule }, { value: "direct", text: AppLocalizations.direct }]
            value: outbound.mode
            thumbColor: card.modeColor
            onChosen: v => { if (v !== undefined) outbound.changeMode(v) }
        }
        // The strip follows the card's rounded bottom corners.
        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.ap(8)
            clip: true
            Rectangle {
                objectName: "modeStrip"
                anchors.bottom: parent.bottom
                width: parent.width
                height: 40
                radius: 20
                color: Theme.withOpacity(card.modeColor, 0.5)
            }
        }
    }
}
