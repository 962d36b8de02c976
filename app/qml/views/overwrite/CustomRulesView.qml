import QtQuick
import Ostrel.Widgets

// The custom rules of a profile: one row per rule in list order, a long press lifts a row to move
// it, several rows can be selected and deleted together, and a tap on a row (or Add) opens the
// rule sheet. Rows whose target or sub-rule no longer exists are drawn in error.
//
//   Navigator.push(customRulesView, { profileId: id })
OverwriteEditorPage {
    id: view
    objectName: "customRulesView"
    property string profileId
    readonly property CustomRulesViewState rulesState: CustomRulesViewState {
        profileId: view.profileId
    }
    // The rows' check; a new function whenever the names it judges by change, so rows redraw.
    readonly property var checkInvalid: {
        view.rulesState.targetsRevision
        const state = view.rulesState
        return rule => state.isInvalid(rule)
    }

    title: AppLocalizations.rule
    items: view.rulesState.rules
    emptyText: AppLocalizations.ruleEmpty
    itemExtent: RuleRows.itemHeight
    selectable: true
    dragWholeRow: true
    idOf: rule => rule.id
    deleteHandler: ids => view.rulesState.deleteRules(ids)
    onReorder: (from, to) => view.rulesState.reorder(from, to)
    onAdd: view.openRule(null)

    // Opens the rule sheet on a rule map, or on a new rule.
    function openRule(rule: var): var {
        return view.rulesState.openRule(view, ruleSheet, rule)
    }

    Component {
        id: ruleSheet
        EditCustomRuleView {}
    }

    itemDelegate: Component {
        RuleItem {
            id: ruleRow
            property var item
            property bool selecting
            property bool selected
            // The page (set by the list).
            property var page: null
            rule: ruleRow.item === undefined ? ({}) : ruleRow.item
            isSelecting: ruleRow.selecting
            isSelected: ruleRow.selected
            checkInvalid: ruleRow.page ? ruleRow.page.checkInvalid : null
            onToggleSelected: ruleRow.page.toggleSelected(ruleRow.item)
            onEdit: rule => ruleRow.page.openRule(rule)
        }
    }
}
