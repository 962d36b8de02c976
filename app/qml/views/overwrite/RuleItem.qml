import QtQuick
import QtQuick.Layouts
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
        implicitHeight: Math.max(label.implicitHeight, end.implicitHeight)
        RuleItemLabel {
            id: label
            anchors.left: parent.left
            anchors.right: end.left
            anchors.verticalCenter: parent.verticalCenter
            rule: row.rule
            color: row.tile.titleColor
        }
        RowLayout {
            id: end
            anchors.right: parent.right
            anchors.verticalCenter: parent.verticalCenter
            width: Math.min(implicitWidth, parent.width / 2)
            spacing: 0
            CommonMinIconButtonTheme {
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
                objectName: "ruleTarget"
                Layout.fillWidth: true
                Layout.maximumWidth: implicitWidth
                visible: row.targetText.length > 0
                text: row.targetText
                font.family: Theme.monoFamily
                font.pixelSize: Theme.bodyMedium.pixelSize
                color: row.validity.color
            }
        }
    }
}
