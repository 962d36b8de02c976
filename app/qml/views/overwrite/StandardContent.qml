import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The standard override of the override page: the rules this profile adds in front of its own
// (add, edit, reorder by a long press, select several and delete them), the target of the
// profile's catch-all rule, and the page that switches global added rules off for this profile.
ColumnLayout {
    id: standardContent
    objectName: "standardContent"
    required property OverwriteViewState viewState
    // The page's selection of added rules (by rule id).
    required property OverwriteEditorSelection selection
    readonly property alias ruleList: ruleList
    spacing: 0

    Component { id: ruleDialog; AddOrEditRuleDialog {} }
    Component { id: targetSheet; OverwriteSelectionSheet {} }
    Component { id: globalRulesView; EditGlobalAddedRulesView {} }

    // Adds a rule, or edits the given one; the dialog's rule is stored at once.
    function add(rule) {
        const state = standardContent.viewState
        Navigator.showDialog(ruleDialog, { rule: rule === undefined ? null : rule }).finished.connect(result => {
            if (result)
                state.putRule(result)
        })
    }
    function selectAll() {
        standardContent.selection.selectAll(standardContent.viewState.addedRuleIds)
    }
    // Asks once, then removes every selected rule.
    function deleteSelected() {
        const state = standardContent.viewState
        const selection = standardContent.selection
        const ids = selection.selection
        if (ids.length === 0)
            return
        Navigator.showDialog("message", {
            title: AppLocalizations.tip,
            text: AppLocalizations.deleteMultipTip(AppLocalizations.rule),
            confirmText: AppLocalizations.confirm,
            cancelText: AppLocalizations.cancel
        }).finished.connect(answer => {
            if (answer !== true)
                return
            state.deleteRules(ids)
            selection.clear()
        })
    }
    function positionAt(index: int, count: int): int {
        if (count === 1)
            return Scope.StartAndEnd
        if (index === count - 1)
            return Scope.End
        return index === 0 ? Scope.Start : Scope.Middle
    }
    // The catch-all target's sheet; the tapped value is stored, "" as an absent target.
    function chooseMatchTarget() {
        const state = standardContent.viewState
        const handle = Navigator.showSheet(targetSheet, {
            title: AppLocalizations.matchTarget,
            heightFactor: 0.7,
            sections: [followSection, basicSection, groupSection, proxySection],
            labelOf: value => value === "" ? AppLocalizations.followProfile : value,
            selectedValue: state.matchTarget
        })
        const sheet = handle.item
        if (sheet)
            sheet.selected.connect(value => Navigator.close(handle, value))
        handle.finished.connect(value => {
            if (typeof value === "string")
                state.setMatchTarget(value)
        })
        return handle
    }
    function openGlobalRules() {
        return Navigator.push(globalRulesView, { viewState: standardContent.viewState })
    }

    OverwriteSelectionSection {
        id: followSection
        items: [""]
    }
    OverwriteSelectionSection {
        id: basicSection
        title: AppLocalizations.basicStrategy
        items: ["DIRECT", "REJECT"]
    }
    OverwriteSelectionSection {
        id: groupSection
        title: AppLocalizations.ruleTarget
        items: standardContent.viewState.groupNames
        subtitleOf: name => standardContent.viewState.groupType(name)
    }
    OverwriteSelectionSection {
        id: proxySection
        title: AppLocalizations.proxies
        items: standardContent.viewState.proxyNames
        subtitleOf: name => standardContent.viewState.proxyType(name)
    }

    Item { implicitHeight: 24 }
    InfoHeader {
        Layout.fillWidth: true
        label: AppLocalizations.addedRules
        actions: [
            CommonMinIconButtonTheme {
                visible: standardContent.selection.selecting
                IconButton {
                    objectName: "deleteRulesButton"
                    iconName: Theme.iconName(57785)
                    tip: AppLocalizations["delete"]
                    ControlStyle.variant: ControlStyle.Tonal
                    onClicked: standardContent.deleteSelected()
                }
            },
            Item {
                visible: standardContent.selection.selecting
                implicitWidth: 8
                implicitHeight: 1
            },
            CommonMinFilledButtonTheme {
                Button {
                    objectName: standardContent.selection.selecting ? "selectAllRulesButton" : "addRuleButton"
                    text: standardContent.selection.selecting ? AppLocalizations.selectAll : AppLocalizations.add
                    ControlStyle.variant: standardContent.selection.selecting ? ControlStyle.Filled : ControlStyle.Tonal
                    onClicked: standardContent.selection.selecting ? standardContent.selectAll() : standardContent.add()
                }
            }
        ]
    }
    Item { implicitHeight: 8 }
    // Rows of a fixed height, laid out in full: the page scrolls, not the list.
    ReorderableList {
        id: ruleList
        objectName: "addedRulesList"
        Layout.fillWidth: true
        implicitHeight: count * rowExtent
        interactive: false
        model: standardContent.viewState.addedRules
        rowExtent: RuleRows.itemHeight
        rowsTakePresses: true
        longPressDrag: true
        handleWidth: 0
        rowContext: standardContent
        onMoved: (from, to) => standardContent.viewState.orderRule(from, to)
        rowDelegate: Component {
            Item {
                id: row
                property var modelData
                property int index
                property bool dragging
                // The standard standardContent.
                property var rowContext: null
                readonly property string ruleId: row.modelData ? String(row.modelData.id) : ""
                readonly property bool selecting: row.rowContext ? row.rowContext.selection.selecting : false
                readonly property bool selected: row.rowContext !== null && row.rowContext.selection.selection.indexOf(row.ruleId) >= 0
                objectName: "addedRule_" + row.ruleId
                Scope.itemPosition: row.rowContext ? row.rowContext.positionAt(row.index, row.rowContext.viewState.addedRules.length) : Scope.Middle
                RuleItem {
                    x: 16
                    width: row.width - 32
                    height: row.height
                    rule: row.modelData ? row.modelData : ({})
                    allowMatchTarget: true
                    isSelected: row.selected
                    isSelecting: row.selecting
                    onToggleSelected: row.rowContext.selection.toggle(row.ruleId)
                    onEdit: rule => row.rowContext.add(rule)
                }
            }
        }
    }
    Item { implicitHeight: 16 }
    MoreActionButton {
        id: matchTargetRow
        objectName: "matchTargetRow"
        Layout.fillWidth: true
        label: AppLocalizations.matchTarget
        onPressed: standardContent.chooseMatchTarget()
        Text {
            objectName: "matchTargetText"
            parent: matchTargetRow.tile.trailingSlot
            text: standardContent.viewState.matchTargetText
            textFormat: Text.PlainText
            elide: Text.ElideRight
            width: Math.min(implicitWidth, matchTargetRow.width / 2)
            font.family: Theme.monoFamily
            font.pixelSize: Theme.bodyMedium.pixelSize
            color: standardContent.viewState.matchTargetInvalid ? Theme.error : Theme.tertiary
        }
    }
    MoreActionButton {
        objectName: "globalRulesRow"
        Layout.fillWidth: true
        label: AppLocalizations.controlGlobalAddedRules
        onPressed: standardContent.openGlobalRules()
    }
}
