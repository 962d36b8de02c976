import QtQuick
import Ostrel.Widgets

// The trailing part of a chooser row of the rule sheet: optionally a tip button explaining why the
// value is invalid, then the value (or a prompt) in one line with its whole text as tooltip when
// cut, a 4 px gap and the forward arrow, all in one colour.
Item {
    id: value
    property string text
    property color color: Theme.outline
    // Shown by the tip button; no button when empty.
    property string tipMessage: ""

    implicitWidth: (tip.visible ? tip.implicitWidth : 0) + label.implicitWidth + 4 + arrow.width
    implicitHeight: Math.max(label.implicitHeight, arrow.height, tip.visible ? tip.implicitHeight : 0)

    CommonMinIconButtonTheme {
        id: tip
        anchors.left: parent.left
        anchors.verticalCenter: parent.verticalCenter
        visible: value.tipMessage.length > 0
        IconButton {
            objectName: "invalidTargetTip"
            iconName: Theme.iconName(58172)
            iconSize: Theme.ap(16)
            iconColor: value.color
            tip: AppLocalizations.tip
            onClicked: DialogService.showMessageText(value.tipMessage)
        }
    }
    TooltipText {
        id: label
        objectName: "rowValue"
        anchors.right: arrow.left
        anchors.rightMargin: 4
        anchors.verticalCenter: parent.verticalCenter
        width: Math.min(implicitWidth, value.width - arrow.width - 4 - (tip.visible ? tip.width : 0))
        text: value.text
        font: Theme.bodyLarge
        color: value.color
    }
    Icon {
        id: arrow
        anchors.right: parent.right
        anchors.verticalCenter: parent.verticalCenter
        name: Theme.iconName(57500)
        size: Theme.ap(16)
        color: value.color
    }
}
