pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The sheet that adds or edits one custom rule, the first page of the nested editing sheet (the
// edited rule lives in its scope, Scope.stateScope). Rows by type: the type; the rule set
// (RULE-SET) or the content (all but MATCH); the sub-rule (SUB-RULE) or the target (all others);
// for the types that take them, the no-resolve and source switches; Delete for a stored rule.
// Choosers open a selection sheet on the sheet's own page stack; leaving one without a choice
// changes nothing. Fields a type does not use stay in the rule. Save checks only that the used
// fields are filled.
AdaptiveSheetScaffold {
    id: sheet
    objectName: "editCustomRuleView"
    readonly property CustomRuleSheetState ruleState: CustomRuleSheetState {
        scope: sheet.Scope.stateScope
        profileId: sheet.Scope.profileId ?? ""
    }
    // The target row's colour: in error while the target does not exist.
    readonly property color targetColor: sheet.ruleState.targetValid ? Theme.outline : Theme.error

    title: sheet.ruleState.editing ? AppLocalizations.editRule : AppLocalizations.addRule
    actions: [ViewRecords.iconButton(Theme.iconName(57686), () => sheet.save(), AppLocalizations.save)]

    function save(): bool {
        return sheet.ruleState.save(sheet)
    }
    function deleteRule() {
        sheet.ruleState.deleteRule(sheet)
    }
    // The choosers open above this page.
    function choose(component: Component): var {
        return sheet.StackView.view.push(component)
    }
    function chooseType(): var { return sheet.choose(typePicker) }
    function chooseRuleSet(): var { return sheet.choose(ruleSetPicker) }
    function chooseSubRule(): var { return sheet.choose(subRulePicker) }
    function chooseTarget(): var { return sheet.choose(targetPicker) }
    // A choice was made: the chooser goes once the press that chose has been delivered to all
    // its handlers.
    function chosen() {
        popChooser.start()
    }
    Timer {
        id: popChooser
        interval: 0
        onTriggered: {
            const stack = sheet.StackView.view
            if (stack && stack.depth > 1)
                stack.pop()
        }
    }

    Item {
        implicitWidth: 400
        implicitHeight: Math.min(form.implicitHeight + form.y + 20, sheet.Scope.sheetHeight * 0.6)

        Flickable {
            id: flick
            objectName: "ruleSheetList"
            anchors.fill: parent
            contentHeight: form.implicitHeight + form.y + 20
            boundsBehavior: Flickable.StopAtBounds
            clip: true
            ScrollBar.vertical: CommonScrollBar {}

            ColumnLayout {
                id: form
                x: 16
                y: sheet.bodyTopPadding
                width: flick.width - 32
                spacing: 0

                SectionV3 {
                    Layout.fillWidth: true
                    title: AppLocalizations.basicInfo
                    OverwriteFormRow {
                        id: typeRow
                        objectName: "typeRow"
                        Layout.fillWidth: true
                        title: AppLocalizations.proxyType
                        RuleSheetValue {
                            parent: typeRow.trailingSlot
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, parent.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: sheet.ruleState.ruleAction
                        }
                        pressAction: () => sheet.chooseType()
                    }
                    OverwriteFormRow {
                        id: ruleSetRow
                        objectName: "ruleSetRow"
                        Layout.fillWidth: true
                        visible: sheet.ruleState.showsRuleSet
                        title: AppLocalizations.ruleSet
                        RuleSheetValue {
                            parent: ruleSetRow.trailingSlot
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, parent.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: sheet.ruleState.ruleProvider.length > 0 ? sheet.ruleState.ruleProvider
                                                                          : AppLocalizations.selectRuleSet
                        }
                        pressAction: () => sheet.chooseRuleSet()
                    }
                    OverwriteFormRow {
                        id: contentRow
                        objectName: "contentRow"
                        Layout.fillWidth: true
                        visible: sheet.ruleState.showsContent
                        title: AppLocalizations.content
                        TextField {
                            parent: contentRow.trailingSlot
                            anchors.left: parent.left
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            id: contentField
                            objectName: "contentField"
                            background: NoInputBorder {}
                            padding: 0
                            leftPadding: 0
                            rightPadding: 0
                            topPadding: 0
                            bottomPadding: 0
                            horizontalAlignment: TextInput.AlignRight
                            font: Theme.bodyLarge
                            color: Theme.onSurface
                            placeholderText: AppLocalizations.inputRuleContent
                            inputMethodHints: Qt.ImhNoPredictiveText | Qt.ImhNoAutoUppercase
                            text: sheet.ruleState.content
                            // The state keeps at most its limit of characters; the binding puts a longer
                            // input back.
                            onTextEdited: sheet.ruleState.setContent(contentField.text)
                        }
                    }
                    OverwriteFormRow {
                        id: subRuleRow
                        objectName: "subRuleRow"
                        Layout.fillWidth: true
                        visible: sheet.ruleState.showsSubRule
                        title: AppLocalizations.subRule
                        RuleSheetValue {
                            parent: subRuleRow.trailingSlot
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, parent.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: sheet.ruleState.subRule.length > 0 ? sheet.ruleState.subRule : AppLocalizations.selectSubRule
                        }
                        pressAction: () => sheet.chooseSubRule()
                    }
                    OverwriteFormRow {
                        id: targetRow
                        objectName: "targetRow"
                        Layout.fillWidth: true
                        visible: sheet.ruleState.showsTarget
                        title: AppLocalizations.splitStrategy
                        invalid: !sheet.ruleState.targetValid
                        RuleSheetValue {
                            parent: targetRow.trailingSlot
                            anchors.right: parent.right
                            width: Math.min(implicitWidth, parent.width)
                            anchors.verticalCenter: parent.verticalCenter
                            text: sheet.ruleState.ruleTarget.length > 0 ? sheet.ruleState.ruleTarget
                                                                        : AppLocalizations.selectSplitStrategy
                            color: sheet.targetColor
                            tipMessage: !sheet.ruleState.targetValid && sheet.ruleState.ruleTarget.length > 0
                                        ? sheet.ruleState.invalidTargetMessage : ""
                        }
                        pressAction: () => sheet.chooseTarget()
                    }
                }
                SectionV3 {
                    Layout.fillWidth: true
                    visible: sheet.ruleState.hasParams
                    title: AppLocalizations.additionalParameters
                    OverwriteFormRow {
                        id: noResolveRow
                        objectName: "noResolveRow"
                        Layout.fillWidth: true
                        title: AppLocalizations.noResolveHostname
                        Switch {
                            parent: noResolveRow.trailingSlot
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            id: noResolveSwitch
                            objectName: "noResolveSwitch"
                            checked: sheet.ruleState.noResolve
                            onToggled: sheet.ruleState.setNoResolve(noResolveSwitch.checked)
                        }
                    }
                    OverwriteFormRow {
                        id: srcRow
                        objectName: "srcRow"
                        Layout.fillWidth: true
                        title: AppLocalizations.matchSourceIp
                        Switch {
                            parent: srcRow.trailingSlot
                            anchors.right: parent.right
                            anchors.verticalCenter: parent.verticalCenter
                            id: srcSwitch
                            objectName: "srcSwitch"
                            checked: sheet.ruleState.src
                            onToggled: sheet.ruleState.setSrc(srcSwitch.checked)
                        }
                    }
                }
                SectionV3 {
                    Layout.fillWidth: true
                    title: AppLocalizations.action
                    OverwriteFormRow {
                        objectName: "deleteRow"
                        Layout.fillWidth: true
                        visible: sheet.ruleState.editing
                        title: AppLocalizations.delete
                        titleColor: Theme.error
                        pressAction: () => sheet.deleteRule()
                    }
                }
            }
        }
    }

    // The choosers.
    Component {
        id: typePicker
        OverwriteSelectionSheet {
            objectName: "typePicker"
            title: AppLocalizations.proxyType
            heightFactor: 0.7
            sections: [typeSection]
            selectedValue: sheet.ruleState.ruleAction
            onSelected: item => {
                sheet.ruleState.setRuleAction(item)
                sheet.chosen()
            }
            OverwriteSelectionSection {
                id: typeSection
                items: sheet.ruleState.ruleActions
                subtitleOf: name => sheet.ruleState.actionDescription(name)
            }
        }
    }
    Component {
        id: ruleSetPicker
        OverwriteSelectionSheet {
            objectName: "ruleSetPicker"
            title: AppLocalizations.ruleSet
            heightFactor: 0.7
            emptyText: AppLocalizations.proxyProvidersEmpty
            sections: [ruleSetSection]
            selectedValue: sheet.ruleState.ruleProvider
            onSelected: item => {
                sheet.ruleState.setRuleProvider(item)
                sheet.chosen()
            }
            OverwriteSelectionSection {
                id: ruleSetSection
                items: sheet.ruleState.ruleSets
            }
        }
    }
    Component {
        id: subRulePicker
        OverwriteSelectionSheet {
            objectName: "subRulePicker"
            title: AppLocalizations.subRule
            heightFactor: 0.7
            emptyText: AppLocalizations.subRuleEmpty
            sections: [subRuleSection]
            selectedValue: sheet.ruleState.subRule
            onSelected: item => {
                sheet.ruleState.setSubRule(item)
                sheet.chosen()
            }
            OverwriteSelectionSection {
                id: subRuleSection
                items: sheet.ruleState.subRules
            }
        }
    }
    Component {
        id: targetPicker
        OverwriteSelectionSheet {
            objectName: "targetPicker"
            title: AppLocalizations.splitStrategy
            heightFactor: 0.7
            sections: [baseSection, groupSection, proxySection]
            selectedValue: sheet.ruleState.ruleTarget
            onSelected: item => {
                sheet.ruleState.setRuleTarget(item)
                sheet.chosen()
            }
            OverwriteSelectionSection {
                id: baseSection
                title: AppLocalizations.basicStrategy
                items: sheet.ruleState.baseTargets
            }
            OverwriteSelectionSection {
                id: groupSection
                title: AppLocalizations.ruleTarget
                items: sheet.ruleState.groupNames
                subtitleOf: name => sheet.ruleState.groupType(name)
            }
            OverwriteSelectionSection {
                id: proxySection
                title: AppLocalizations.proxies
                items: sheet.ruleState.proxyNames
                subtitleOf: name => sheet.ruleState.proxyType(name)
            }
        }
    }
}
