import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The title is a component the row's layout makes in its own file, so it reads this row by id
// from the enclosing scope.
// qmllint disable unqualified

// A rule's configuration line (monospaced plain text, at most two lines) with a switch that says
// whether the rule applies; the switch and a press on the row ask for the opposite value.
//
//   RuleStatusItem { rule: modelData; value: ...; onValueToggled: value => ... }
DecorationListItem {
    id: row
    objectName: "ruleStatusItem"
    property bool value: false
    property var rule: ({})
    signal valueToggled(bool value)

    onClicked: row.valueToggled(!row.value)
    implicitHeight: RuleRows.itemHeight

    titleComponent: TooltipText {
        objectName: "ruleRawText"
        text: RuleRows.rawValue(row.rule)
        maximumLineCount: 2
        font.family: Theme.monoFamily
        font.pixelSize: Theme.bodyMedium.pixelSize
        color: Theme.onSurface
    }
    Switch {
        objectName: "ruleSwitch"
        parent: row.tile.trailingSlot
        checked: row.value
        checkable: false
        onClicked: row.valueToggled(!row.value)
    }
}
