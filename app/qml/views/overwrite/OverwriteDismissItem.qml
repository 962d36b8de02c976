import QtQuick
import Ostrel.Widgets

// The row and slot components are made by the loaders of the list and of the list tile, outside
// this file's component context, so they read this file's ids from the enclosing scope.
// qmllint disable unqualified

// A name row of a member list editor: a Remove button, the name (and an optional subtitle), a tip
// button when the name is not valid for the profile, and a drag handle (a long press on it lifts
// the row in its ReorderableList). Dismissed by its owner once the name is staged for removal; it
// slides out and then reports dismissed().
ExternalDismissible {
    id: dismissItem
    property string name
    property string subtitle
    // (profile id, name) → whether the name is valid; read in a binding, so what it reads is watched.
    property var isValid: null
    // name → the text that explains why the name is not valid.
    property var invalidMessage: null
    property bool isDismissed: false
    // The row's place in its card group; the inherited one by default.
    property int position: dismissItem.Scope.itemPosition
    property int index: 0
    property real dragHandlePadding: 8
    readonly property bool valid: dismissItem.checkValid(dismissItem.Scope.profileId, dismissItem.name)

    signal remove()

    function checkValid(profileId, name: string): bool {
        const check = dismissItem.isValid
        return check ? check(profileId, name) : true
    }
    function messageFor(name: string): string {
        const explain = dismissItem.invalidMessage
        return explain ? explain(name) : ""
    }

    // The drag handle, once the row's trailing part is made.
    property Item _handle: null

    dismiss: dismissItem.isDismissed
    effect: ExternalDismissible.Normal
    objectName: "dismissRow_" + dismissItem.name
    implicitHeight: card.implicitHeight

    // Whether (x, y), in this row's coordinates, lies on the drag handle.
    function dragHandleContains(x: real, y: real): bool {
        const handle = dismissItem._handle
        if (!handle || !handle.visible)
            return false
        const at = dismissItem.mapToItem(handle, x, y)
        return at.x >= 0 && at.y >= 0 && at.x <= handle.width && at.y <= handle.height
    }

    Item {
        width: dismissItem.width
        height: card.height
        DecorationListItem {
            id: card
            objectName: "dismissItem_" + dismissItem.name
            x: 16
            width: parent.width - 32
            // A row given a fixed height (a list's row extent) fills it, so the card group stays closed.
            height: Math.max(implicitHeight, dismissItem.height)
            Scope.itemPosition: dismissItem.position
            isError: !dismissItem.valid
            contentLeft: 16
            contentRight: 0
            titleGap: 8
            titleComponent: Component {
                TooltipText {
                    text: dismissItem.name
                    color: dismissItem.valid ? Theme.onSurface : Theme.error
                    font: Theme.bodyLarge
                }
            }
            subtitleComponent: dismissItem.subtitle.length > 0 ? subtitleLabel : null
            leading: Component {
                CommonMinIconButtonTheme {
                    IconButton {
                        objectName: "removeButton"
                        padding: 0
                        iconName: Theme.iconName(58646)
                        tip: AppLocalizations.remove
                        ControlStyle.variant: ControlStyle.Tonal
                        onClicked: dismissItem.remove()
                        iconSize: Theme.ap(18)
                    }
                }
            }
            trailing: Component {
                Row {
                    InfoMessageButton {
                        anchors.verticalCenter: parent.verticalCenter
                        visible: !dismissItem.valid
                        message: dismissItem.valid ? "" : dismissItem.messageFor(dismissItem.name)
                    }
                    Item {
                        id: handleBox
                        objectName: "dragHandle"
                        implicitWidth: handleIcon.implicitWidth + 2 * dismissItem.dragHandlePadding
                        implicitHeight: handleIcon.implicitHeight + 2 * dismissItem.dragHandlePadding
                        Component.onCompleted: dismissItem._handle = handleBox
                        Icon {
                            id: handleIcon
                            anchors.centerIn: parent
                            name: Theme.iconName(57862)
                            color: Theme.onSurfaceVariant
                        }
                    }
                }
            }
        }
    }
    Component {
        id: subtitleLabel
        TooltipLabel {
            text: dismissItem.subtitle
        }
    }
}
