pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The global added rules with one switch each: a switch turned off leaves the rule out of this
// profile only.
AppScaffold {
    id: page
    objectName: "editGlobalAddedRulesView"
    // The override page's state of the profile.
    property OverwriteViewState viewState
    readonly property alias list: list

    title: AppLocalizations.editGlobalRules

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: !page.viewState || page.viewState.globalRules.length === 0
        empty: Component {
            NullStatus {
                objectName: "emptyState"
                label: AppLocalizations.nullTip(AppLocalizations.rule)
                illustration: EmptyIllustration.Rules
            }
        }
        ListView {
            id: list
            objectName: "globalRulesList"
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            topMargin: 16
            bottomMargin: 16 + page.Scope.bottomInset
            clip: true
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: CommonScrollBar {}
            model: page.viewState ? page.viewState.globalRules : []
            delegate: RuleStatusItem {
                id: row
                required property var modelData
                required property int index
                objectName: "globalRule_" + modelData.id
                width: list.width
                height: RuleRows.itemHeight
                rule: modelData
                Scope.itemPosition: list.count === 1 ? Scope.StartAndEnd
                                    : row.index === 0 ? Scope.Start
                                    : row.index === list.count - 1 ? Scope.End : Scope.Middle
                value: page.viewState.disabledRuleIds.indexOf(String(modelData.id)) < 0
                onValueToggled: value => page.viewState.setGlobalRuleEnabled(row.modelData.id, value)
            }
        }
    }
}
