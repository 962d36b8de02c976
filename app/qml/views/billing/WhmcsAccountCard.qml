import QtQuick
import Ostrel.Widgets

// The plain card around the billing blocks; with an info it carries the "Account" header. It
// takes no press of its own.
CommonCard {
    id: card
    property bool info: false
    // The content, padded like the card headers.
    default property alias body: holder.data

    type: CommonCard.Plain
    radius: 20
    down: false
    hoverEnabled: false
    focusPolicy: Qt.NoFocus
    activeFocusOnTab: false
    infoLabel: info ? AppLocalizations.account : ""
    infoIcon: info ? Theme.iconName(0xE043) : ""

    Item {
        id: padded
        width: parent ? parent.width : 0
        height: parent ? parent.height : 0
        readonly property real sideSpace: Theme.mAp(16)
        implicitWidth: (holder.children.length > 0 ? holder.children[0].implicitWidth : 0) + 2 * sideSpace
        implicitHeight: (holder.children.length > 0 ? holder.children[0].implicitHeight : 0) + topSpace + sideSpace
        readonly property real topSpace: card.info ? 4 + 12 : sideSpace
        Item {
            id: holder
            x: padded.sideSpace
            y: padded.topSpace
            width: padded.width - 2 * padded.sideSpace
            height: padded.height - padded.topSpace - padded.sideSpace
        }
    }
}
