import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// A name list of the group edited in the sheet (its proxies or its providers) as a page of the
// sheet's stack: the include-all switch, the names in order (drag to reorder, Remove to drop one,
// a tip on a name that no longer exists) and Add, which opens the add page. A removal shows at
// once; the group changes by one commit 450 ms after the last Remove, or when the page is left.
AdaptiveSheetScaffold {
    id: editor
    objectName: "nameListEditor"
    // OverwriteStage.Proxies or OverwriteStage.Use.
    property int field: OverwriteStage.Proxies
    property string stageTag
    property string listTitle
    property string emptyText
    property string includeAllTitle
    property string includeAllTip
    // The add page, pushed on the sheet's stack.
    property Component addPage: null
    property real dragHandlePadding: 12
    // The sheet's scope and profile: given by the pusher, so they are there from the start.
    property var stateScope: editor.Scope.stateScope
    property string profileId: editor.Scope.profileId || ""
    readonly property alias members: membersState
    readonly property alias stage: stageState
    // False from the start of the page's teardown: its rows stop asking its parts then.
    property bool alive: true
    Component.onDestruction: editor.alive = false
    readonly property real bodyHeight: Number.isFinite(editor.Scope.sheetHeight) && editor.Scope.sheetHeight < 1e7
                                       ? editor.Scope.sheetHeight * 0.85 : 600

    function openAddPage(): var {
        const stack = editor.StackView.view
        return stack && editor.addPage ? stack.push(editor.addPage, { stateScope: editor.stateScope, profileId: editor.profileId })
                                       : null
    }

    GroupMembersState {
        id: membersState
        scope: editor.stateScope
        profileId: editor.profileId
        field: editor.field
    }
    OverwriteStage {
        id: stageState
        scope: editor.stateScope
        kind: OverwriteStage.Removal
        // Set before listening: the commit takes the field it edits when the listening starts.
        Component.onCompleted: {
            stageState.field = editor.field
            stageState.listen(editor.stageTag)
        }
    }

    Item {
        implicitHeight: editor.bodyHeight
        ColumnLayout {
            anchors.fill: parent
            spacing: 0
            Item { implicitHeight: editor.bodyTopPadding + 8 }
            CommonCard {
                id: includeCard
                objectName: "includeAllCard"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                type: CommonCard.Filled
                radius: 24
                implicitHeight: Math.max(54, includeRow.implicitHeight + 12)
                onClicked: membersState.flipIncludeAll()
                RowLayout {
                    id: includeRow
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 4
                    TooltipLabel {
                        Layout.fillWidth: false
                        Layout.maximumWidth: includeRow.width - tipButton.width - includeSwitch.width - 24
                        text: editor.includeAllTitle
                        font: Theme.bodyLarge
                    }
                    IconButton {
                        id: tipButton
                        objectName: "includeAllTip"
                        padding: 0
                        iconName: Theme.iconName(58173)
                        iconSize: Theme.ap(16)
                        iconColor: Theme.outline
                        tip: AppLocalizations.tip
                        onClicked: DialogService.showMessageText(editor.includeAllTip)
                    }
                    Item { Layout.fillWidth: true }
                    Switch {
                        id: includeSwitch
                        objectName: "includeAllSwitch"
                        checked: membersState.includeAll
                        onToggled: membersState.flipIncludeAll()
                    }
                }
            }
            Item { implicitHeight: 8 }
            InfoHeader {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                label: editor.listTitle
                actions: [
                    CommonMinFilledButtonTheme {
                        Button {
                            objectName: "addButton"
                            text: AppLocalizations.add
                            ControlStyle.variant: ControlStyle.Tonal
                            onClicked: editor.openAddPage()
                        }
                    }
                ]
            }
            NullStatus {
                objectName: "membersEmpty"
                visible: membersState.names.length === 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                label: editor.emptyText
                illustration: EmptyIllustration.Data
            }
            ReorderableList {
                id: list
                objectName: "membersList"
                visible: membersState.names.length > 0
                Layout.fillWidth: true
                Layout.fillHeight: true
                bottomMargin: 16
                clip: true
                model: membersState.names
                rowExtent: 50
                rowsTakePresses: true
                longPressDrag: false
                handleWidth: 0
                onMoved: (from, to) => membersState.reorder(from, to)
                ScrollBar.vertical: CommonScrollBar {}
                // The rows reach the editor through rowContext: the list's loaders make them.
                rowContext: editor
                rowDelegate: Component {
                    OverwriteDismissItem {
                        id: nameRow
                        property var modelData
                        property bool dragging
                        // The editor.
                        property var rowContext: null
                        readonly property var members: nameRow.live ? nameRow.rowContext.members : null
                        readonly property var stage: nameRow.live ? nameRow.rowContext.stage : null
                        // False once the editor is being taken down (its parts no longer answer).
                        readonly property bool live: nameRow.rowContext !== null && nameRow.rowContext.alive === true
                        name: nameRow.modelData === undefined ? "" : nameRow.modelData
                        // The editor's parts are gone first while the page is taken down.
                        subtitle: nameRow.live && nameRow.members.revision >= 0 ? nameRow.members.subtitleOf(nameRow.name) : ""
                        isValid: (profileId, name) => !nameRow.live || (nameRow.members.revision >= 0 && nameRow.members.isValid(name))
                        invalidMessage: name => nameRow.live ? nameRow.members.invalidMessage(name) : ""
                        isDismissed: nameRow.live && nameRow.stage.revision >= 0 && nameRow.stage.isStaged(nameRow.name)
                        position: nameRow.live && nameRow.stage.revision >= 0
                                  ? nameRow.members.positionAt(nameRow.index, nameRow.stage.staged) : Scope.Middle
                        dragHandlePadding: nameRow.rowContext ? nameRow.rowContext.dragHandlePadding : 12
                        onRemove: if (nameRow.live) nameRow.stage.stage(nameRow.name)
                        // A row whose slide ends as the page is taken down: the stage commits on its own then.
                        onDismissed: if (nameRow.live) nameRow.stage.schedule(nameRow.rowContext.stageTag)
                    }
                }
            }
        }
    }
}
