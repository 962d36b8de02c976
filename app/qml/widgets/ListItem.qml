pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The one row of settings pages, detail views and dialogs. Its kind chooses what a tap does:
// Plain emits tapped(); Toggle shows a switch and emits switched(value) with the new value, for a
// tap on the switch or anywhere else on the row; Radio shows a radio button checked when value
// equals groupValue and emits tapped(); Open opens page (growing out of the row in the mobile view,
// a page when forceFull, else a side sheet of maxWidth) and emits opened(result); Options opens a
// pick-one dialog and emits picked(result), where result is undefined when the dialog was
// dismissed.
AbstractButton {
    id: listItem
    enum Kind { Plain, Toggle, Radio, Open, Options }
    property int kind: ListItem.Plain
    property string title
    property string subtitle
    property Component leading
    property Component trailing
    property real contentLeft: kind === ListItem.Radio ? 12 : 16
    property real contentRight: kind === ListItem.Toggle ? 8 : 16
    property real titleGap: kind === ListItem.Radio ? 8 : 16
    property real minVerticalPadding: 12
    property real minTileHeight: 56
    // Toggle: the switch state. Radio and Options: this row's or the current value.
    property var value
    // Radio: the group's chosen value.
    property var groupValue
    // Options: the dialog title, the options and their texts.
    property string dialogTitle: title
    property var options: []
    property var textBuilder: v => String(v)
    // Open: the page and its properties, the side sheet's maximum width.
    property Component page
    property var pageProperties: ({})
    property real maxWidth: 360
    property bool blur: true
    property bool forceFull: true

    signal tapped()
    signal switched(bool value)
    signal picked(var result)
    signal opened(var result)

    function activate() {
        switch (listItem.kind) {
        case ListItem.Toggle:
            listItem.switched(!listItem.value)
            break
        case ListItem.Open: {
            // The mobile view grows the page out of the row; wider views open it beside the
            // content, or as a page when forced.
            const handle = Theme.isMobile
                ? Navigator.push(listItem.page, listItem.pageProperties, { container: listItem })
                : Navigator.showExtend(listItem.page, listItem.pageProperties,
                                       { maxWidth: listItem.maxWidth, blur: listItem.blur, forcePage: listItem.forceFull })
            if (handle)
                handle.finished.connect(result => listItem.opened(result))
            break
        }
        case ListItem.Options: {
            const handle = Navigator.showDialog("options", { title: listItem.dialogTitle, options: listItem.options,
                                                                value: listItem.value, textBuilder: listItem.textBuilder })
            if (handle)
                handle.finished.connect(result => listItem.picked(result))
            break
        }
        default:
            listItem.tapped()
        }
    }

    hoverEnabled: true
    implicitWidth: tile.implicitWidth
    implicitHeight: tile.implicitHeight
    onClicked: activate()

    background: Rectangle {
        color: Theme.withOpacity(Theme.onSurface, listItem.down ? 0.1 : listItem.hovered ? 0.08 : 0)
    }
    // qmllint disable deferred-property-id
    contentItem: ListTile {
        id: tile
        title: listItem.title
        subtitle: listItem.subtitle
        leftInset: listItem.contentLeft
        rightInset: listItem.contentRight
        titleGap: listItem.titleGap
        minVerticalPadding: listItem.minVerticalPadding
        minHeight: listItem.minTileHeight
        leading: listItem.leading
        trailing: listItem.trailing
    }

    // The switch of a toggle row and the radio button of a radio row, made only for those kinds.
    Repeater {
        model: listItem.kind === ListItem.Toggle ? 1 : 0
        Switch {
            objectName: "rowSwitch"
            parent: tile.trailingSlot
            checked: listItem.value === true
            // The row's value stays the source: the switch reports, the owner writes.
            onToggled: {
                const next = checked
                checked = Qt.binding(() => listItem.value === true)
                listItem.switched(next)
            }
        }
    }
    Repeater {
        model: listItem.kind === ListItem.Radio ? 1 : 0
        RadioButton {
            objectName: "rowRadio"
            parent: tile.leadingSlot
            focusPolicy: Qt.NoFocus
            padding: 0
            checked: listItem.value === listItem.groupValue
            checkable: false
            onClicked: listItem.tapped()
        }
    }
}
