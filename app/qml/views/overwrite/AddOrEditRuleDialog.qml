pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// Adds or edits one of a profile's added rules: its type (every type a user may add), its payload,
// a target among DIRECT, REJECT and the special "MATCH" (shown as "MATCH-TARGET"), and the two
// flags of the types that take them (hidden flags are kept). Confirm (or Enter in the payload)
// checks that payload and target are given and closes with the rule; a dismissal closes with
// nothing. It stores nothing itself.
//
//   Component { id: ruleDialog; AddOrEditRuleDialog {} }
//   Navigator.showDialog(ruleDialog, { rule: rule }).finished.connect(rule => { if (rule) ... })
RouteDialog {
    id: dialog
    objectName: "ruleDialog"
    // The rule to edit; null adds a new one.
    property var rule: null
    readonly property RuleDialogState dialogState: RuleDialogState {
        rule: dialog.rule
    }

    title: dialogState.editing ? AppLocalizations.editRule : AppLocalizations.addRule
    leftPadding: 24
    rightPadding: 24
    topPadding: 16

    function submit() {
        const result = dialog.dialogState.submit()
        if (result)
            dialog.finish(result)
    }
    // The type choice; a dismissed choice keeps the current type.
    function chooseType() {
        const state = dialog.dialogState
        Navigator.showDialog("options", {
            title: AppLocalizations.ruleName,
            options: state.ruleActions,
            value: state.ruleAction,
            textBuilder: name => state.actionValue(name)
        }).finished.connect(name => {
            if (typeof name === "string")
                state.ruleAction = name
        })
    }

    ColumnLayout {
        spacing: 0
        Button {
            objectName: "ruleTypeButton"
            Layout.alignment: Qt.AlignLeft
            ControlStyle.variant: ControlStyle.Tonal
            text: dialog.dialogState.ruleActionValue
            onClicked: dialog.chooseType()
        }
        Item { implicitHeight: 24 }
        TextField {
            id: contentField
            objectName: "contentField"
            Layout.fillWidth: true
            text: dialog.dialogState.content
            // The state keeps at most its limit of characters; the binding puts a longer input back to it.
            onTextEdited: dialog.dialogState.content = text
            ControlStyle.label: AppLocalizations.content
            ControlStyle.error: dialog.dialogState.contentError.length > 0
            inputMethodHints: Qt.ImhNoPredictiveText
            onAccepted: dialog.submit()
            Component.onCompleted: forceActiveFocus()
        }
        FieldError {
            objectName: "contentError"
            text: dialog.dialogState.contentError
        }
        Item { implicitHeight: 24 }
        TextField {
            id: targetField
            objectName: "targetField"
            Layout.preferredWidth: 200
            Layout.alignment: Qt.AlignLeft
            readOnly: true
            activeFocusOnPress: false
            text: dialog.dialogState.targetText
            ControlStyle.label: AppLocalizations.ruleTarget
            ControlStyle.error: dialog.dialogState.targetError.length > 0
            rightPadding: 44
            Icon {
                anchors.right: parent.right
                anchors.rightMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                name: targetMenu.opened ? "arrow_drop_up" : "arrow_drop_down"
            }
            function openMenu() {
                targetMenu.open()
                targetMenu.forceActiveFocus()
            }
            TapHandler {
                onTapped: targetField.openMenu()
            }
            Keys.onSpacePressed: targetField.openMenu()
            Keys.onReturnPressed: targetField.openMenu()
            Menu {
                id: targetMenu
                objectName: "targetMenu"
                y: targetField.height
                width: targetField.width
                height: Math.min(250, implicitHeight)
                Instantiator {
                    model: dialog.dialogState.targetEntries
                    delegate: MenuItem {
                        required property var modelData
                        required property int index
                        objectName: "targetEntry" + index
                        text: modelData.label
                        onTriggered: dialog.dialogState.selectTarget(modelData.value)
                    }
                    onObjectAdded: (index, item) => targetMenu.insertItem(index, item)
                    onObjectRemoved: (index, item) => targetMenu.removeItem(item)
                }
            }
        }
        FieldError {
            objectName: "targetError"
            text: dialog.dialogState.targetError
        }
        Item {
            visible: dialog.dialogState.hasParams
            implicitHeight: 20
        }
        Flow {
            objectName: "flagChips"
            Layout.fillWidth: true
            visible: dialog.dialogState.hasParams
            spacing: 8
            FlagChip {
                objectName: "sourceIpChip"
                label: AppLocalizations.sourceIp
                selected: dialog.dialogState.src
                onClicked: dialog.dialogState.src = !dialog.dialogState.src
            }
            FlagChip {
                objectName: "noResolveChip"
                label: AppLocalizations.noResolve
                selected: dialog.dialogState.noResolve
                onClicked: dialog.dialogState.noResolve = !dialog.dialogState.noResolve
            }
        }
        Item { implicitHeight: 20 }
    }

    footer: DialogButtonBox {
        Button {
            objectName: "confirmButton"
            text: AppLocalizations.confirm
            flat: true
            onClicked: dialog.submit()
        }
    }

    // The message under a refused field.
    component FieldError: Text {
        Layout.fillWidth: true
        visible: text.length > 0
        topPadding: 4
        leftPadding: 16
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.error
        font: Theme.bodySmall
    }
    // A flag that flips on a press.
    component FlagChip: CommonCard {
        id: chip
        property string label
        radius: 8
        Text {
            padding: 8
            text: chip.label
            textFormat: Text.PlainText
            font: Theme.bodyMedium
            color: chip.selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        }
    }
}
