import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Components below are handed to loaders of other files, so they cannot be bound to this file
// and reach its ids through their creation context.
// qmllint disable unqualified
// The one row of settings pages, detail views and dialogs. Its kind chooses what a tap does:
// Plain emits tapped(); Toggle shows a switch and emits switched(value) with the new value, for a
// tap on the switch or anywhere else on the row; Radio shows a radio button checked when value
// equals groupValue and emits tapped(); Open opens page (pushed in the mobile view or when
// forceFull, else beside the content) and emits opened(result); Options opens a pick-one dialog
// and emits picked(result), where result is undefined when the dialog was dismissed.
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
            const handle = Theme.isMobile || listItem.forceFull ? Navigator.push(listItem.page, listItem.pageProperties)
                                                            : Navigator.showExtend(listItem.page, listItem.pageProperties)
            if (handle)
                handle.finished.connect(result => listItem.opened(result))
            break
        }
        case ListItem.Options: {
            const handle = Navigator.showDialog(optionsDialog, {})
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
        leading: listItem.kind === ListItem.Radio ? radioComponent : listItem.leading
        trailing: listItem.kind === ListItem.Toggle ? switchComponent : listItem.trailing
    }

    Component {
        id: switchComponent
        CommonSwitch {
            objectName: "rowSwitch"
            checked: listItem.value === true
            // The row's value stays the source: the switch reports, the owner writes.
            onToggled: {
                const next = checked
                checked = Qt.binding(() => listItem.value === true)
                listItem.switched(next)
            }
        }
    }
    Component {
        id: radioComponent
        RadioButton {
            objectName: "rowRadio"
            focusPolicy: Qt.NoFocus
            padding: 0
            checked: listItem.value === listItem.groupValue
            checkable: false
            onClicked: listItem.tapped()
        }
    }
    Component {
        id: optionsDialog
        OptionsDialog {
            title: listItem.dialogTitle
            options: listItem.options
            value: listItem.value
            textBuilder: listItem.textBuilder
        }
    }
}
