import QtQuick
import Ostrel.Widgets

// The title is a component the row's layout makes in its own file, so it reads this row by id
// from the enclosing scope.
// qmllint disable unqualified

// The row of a rule in a rule list: its type and payload, and at the end its target coloured by
// validity (DIRECT green, REJECT orange, "MATCH" where allowed as "MATCH-TARGET", others as the
// page's checkInvalid judges them; no check means invalid). An invalid row is drawn in error with a
// tip button telling why. A press edits the rule outside selection mode.
//
//   RuleItem { rule: modelData; allowMatchTarget: true; isSelected: ...; isSelecting: ...
//              checkInvalid: rule => ...; onToggleSelected: ...; onEdit: rule => ... }
SelectedDecorationListItem {
    id: row
    objectName: "ruleItem"
    // A rule map (as the rule dialog returns it).
    property var rule: ({})
    property bool isSelected: false
    property bool allowMatchTarget: false
    // A function of the rule answering true when the rule is invalid; null judges it invalid.
    property var checkInvalid: null
    // {color, invalid}; follows the theme's colours.
    readonly property var validity: {
        // Read so that the colours follow a theme change.
        Theme.primary; Theme.tertiary; Theme.error
        return RuleRows.validity(row.rule, row.allowMatchTarget, row.checkInvalid)
    }
    readonly property bool invalid: row.validity.invalid
    readonly property string targetText: RuleRows.targetText(row.rule, row.allowMatchTarget)
    signal edit(var rule)

    selected: row.isSelected
    isError: row.invalid
    titleGap: 0
    minVerticalPadding: 0
    implicitHeight: RuleRows.itemHeight
    onRowPressed: row.edit(row.rule)

    titleComponent: Item {
        // The natural width (the row's layout narrows it); without one the loader would take the
        // width it was given as the natural one.
        implicitWidth: label.implicitWidth + 8 + (tipHolder.visible ? tipHolder.implicitWidth : 0) + target.implicitWidth
        implicitHeight: Math.max(label.implicitHeight, end.implicitHeight)
        RuleItemLabel {
            id: label
            anchors.left: parent.left
            anchors.right: end.left
            anchors.rightMargin: 8
            anchors.verticalCenter: parent.verticalCenter
            rule: row.rule
            color: row.tile.titleColor
        }
        // At most half the width: the tip button of an invalid row, then the target text.
        Row {
            id: end
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            readonly property real maxWidth: parent.width / 2
            CommonMinIconButtonTheme {
                id: tipHolder
                anchors.verticalCenter: parent.verticalCenter
                visible: row.invalid
                IconButton {
                    objectName: "invalidTipButton"
                    iconName: Theme.iconName(58172)
                    iconSize: Theme.ap(16)
                    iconColor: Theme.error
                    tip: AppLocalizations.tip
                    onClicked: Navigator.showDialog("message", {
                        title: AppLocalizations.tip,
                        text: RuleRows.invalidMessage(row.rule)
                    })
                }
            }
            TooltipText {
                id: target
                objectName: "ruleTarget"
                anchors.verticalCenter: parent.verticalCenter
                visible: row.targetText.length > 0
                width: Math.min(implicitWidth, Math.max(0, end.maxWidth - (tipHolder.visible ? tipHolder.width : 0)))
                text: row.targetText
                font.family: Theme.monoFamily
                font.pixelSize: Theme.bodyMedium.pixelSize
                color: row.validity.color
            }
        }
    }
}
