pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The add page of a name list of the group edited in the sheet: what can still be added, in titled
// sections, each name with an Add button. An added name folds away at once; the group takes the
// names of a section by one commit 350 ms after the last Add there, or when the page is left.
// One lazily built list holds every section, so sections of thousands of names stay quick.
AdaptiveSheetScaffold {
    id: picker
    objectName: "nameAddPicker"
    // OverwriteStage.Proxies or OverwriteStage.Use.
    property int field: OverwriteStage.Proxies
    // Each section commits under the tag, an underscore and its key (the tag alone without one).
    property string stageTag
    readonly property alias pickerState: pickerModel
    readonly property alias stage: stageState
    readonly property real bodyHeight: Number.isFinite(picker.Scope.sheetHeight) && picker.Scope.sheetHeight < 1e7
                                       ? picker.Scope.sheetHeight * 0.8 : 600
    readonly property real rowHeight: 56
    // The sheet's scope and profile: given by the pusher, so they are there from the start.
    property var stateScope: picker.Scope.stateScope
    property string profileId: picker.Scope.profileId || ""

    function tagOf(scene): string {
        return scene === undefined || scene === null ? picker.stageTag : picker.stageTag + "_" + scene
    }

    OverwriteStage {
        id: stageState
        scope: picker.stateScope
        kind: OverwriteStage.Addition
        // Set before listening: the commits take the field they edit when the listening starts.
        Component.onCompleted: {
            stageState.field = picker.field
            const keys = pickerModel.sectionKeys
            for (let i = 0; i < keys.length; ++i)
                stageState.listen(picker.tagOf(keys[i]), keys[i])
        }
    }
    NameAddPickerState {
        id: pickerModel
        scope: picker.stateScope
        profileId: picker.profileId
        field: picker.field
        stage: stageState
    }

    NullStatusSwitcher {
        id: switcher
        implicitHeight: picker.bodyHeight
        isEmpty: pickerModel.empty
        empty: Component {
            NullStatus {
                objectName: "pickerEmpty"
                illustration: EmptyIllustration.Data
            }
        }
        Binding {
            target: switcher.emptyItem
            when: switcher.emptyItem !== null
            property: "label"
            value: AppLocalizations.noData
        }
        ListView {
            id: list
            objectName: "pickerList"
            anchors.fill: parent
            topMargin: picker.bodyTopPadding
            bottomMargin: 16
            clip: true
            model: pickerModel.model
            ScrollBar.vertical: CommonScrollBar {}
            delegate: Item {
                id: entry
                required property int kind
                required property string name
                required property string subtitle
                required property var scene
                required property int position
                required property bool staged
                required property string title
                required property int index
                readonly property bool isHeader: entry.kind === NameAddPickerModel.Header
                objectName: entry.isHeader ? "pickerHeader_" + entry.title : "pickerRow_" + entry.name
                width: ListView.view ? ListView.view.width : 0
                height: entry.isHeader ? header.implicitHeight + (entry.index > 0 ? 8 : 0)
                                       : dismissible.implicitHeight

                InfoHeader {
                    id: header
                    visible: entry.isHeader
                    y: entry.index > 0 ? 8 : 0
                    x: 16
                    width: entry.width - 32
                    label: entry.title
                }
                ExternalDismissible {
                    id: dismissible
                    visible: !entry.isHeader
                    width: entry.width
                    dismiss: !entry.isHeader && entry.staged
                    effect: ExternalDismissible.Resize
                    Item {
                        width: dismissible.width
                        height: entry.isHeader ? 0 : picker.rowHeight
                        DecorationListItem {
                            id: card
                            x: 16
                            width: parent.width - 32
                            height: parent.height
                            Scope.itemPosition: entry.position
                            subtitle: entry.subtitle
                            titleGap: 8
                            contentLeft: 16
                            contentRight: 8
                        }
                        TooltipText {
                            parent: card.tile.titleSlot
                            text: entry.name
                            color: Theme.onSurface
                            font: Theme.bodyLarge
                        }
                        CommonMinIconButtonTheme {
                            parent: card.tile.trailingSlot
                            IconButton {
                                objectName: "addNameButton"
                                iconName: Theme.iconName(57415)
                                iconSize: Theme.ap(18)
                                tip: AppLocalizations.add
                                ControlStyle.variant: ControlStyle.Tonal
                                onClicked: stageState.stage(entry.name, entry.scene)
                            }
                        }
                    }
                }
            }
        }
    }
}
