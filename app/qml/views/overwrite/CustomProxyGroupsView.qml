import QtQuick
import Ostrel.Widgets

// The custom proxy groups of a profile: rows in the stored order, each with its icon, name, type,
// a tip when a member or provider no longer exists, and a drag handle. A tap opens the group's
// editing sheet; Add opens it for a new group. Groups are deleted from their sheet.
OverwriteEditorPage {
    id: view
    objectName: "customProxyGroupsView"
    property string profileId

    title: AppLocalizations.proxyGroup
    items: groupsState.groups
    emptyText: AppLocalizations.proxyGroupEmpty
    itemExtent: groupsState.itemHeight
    selectable: false
    dragWholeRow: false
    idOf: group => group.id

    onReorder: (from, to) => groupsState.reorder(from, to)
    onAdd: view.openGroup("")

    // Opens the editing sheet of the group with that id; a new group for "".
    function openGroup(groupId: string): var {
        return groupsState.open(view, editorPage, groupId)
    }

    CustomProxyGroupsState {
        id: groupsState
        profileId: view.profileId
    }

    Component {
        id: editorPage
        EditProxyGroupView {}
    }

    itemDelegate: Component {
        Item {
            id: groupRow
            property var item
            property int index
            // This view.
            property var page: null
            readonly property bool invalid: groupRow.item ? groupRow.item.invalid : false
            objectName: "groupRow_" + (groupRow.item ? groupRow.item.name : "")

            function dragHandleContains(x: real, y: real): bool {
                const at = groupRow.mapToItem(handleBox, x, y)
                return at.x >= 0 && at.y >= 0 && at.x <= handleBox.width && at.y <= handleBox.height
            }

            DecorationListItem {
                id: card
                anchors.fill: parent
                isError: groupRow.invalid
                contentLeft: 16
                contentRight: 0
                titleGap: 8
                onClicked: groupRow.page.openGroup(groupRow.item.id)
            }
            Item {
                parent: card.tile.leadingSlot
                implicitWidth: 32
                implicitHeight: 32
                CommonTargetIcon {
                    anchors.centerIn: parent
                    size: 32
                    source: groupRow.item ? groupRow.item.icon : ""
                }
            }
            TooltipText {
                parent: card.tile.titleSlot
                text: groupRow.item ? groupRow.item.name : ""
                color: Theme.onSurface
                font: Theme.bodyLarge
            }
            Text {
                parent: card.tile.subtitleSlot
                width: parent ? parent.width : 0
                text: groupRow.item ? groupRow.item.type : ""
                textFormat: Text.PlainText
                color: Theme.onSurfaceVariant
                font: Theme.bodyMedium
                elide: Text.ElideRight
            }
            Row {
                parent: card.tile.trailingSlot
                InfoMessageButton {
                    objectName: "groupInvalidTip"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: groupRow.invalid
                    message: AppLocalizations.proxyGroupDetectedAbnormal
                }
                Item {
                    id: handleBox
                    objectName: "dragHandle"
                    implicitWidth: handleIcon.implicitWidth + 24
                    implicitHeight: handleIcon.implicitHeight + 24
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
