pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The icon editor of a custom proxy group, a page of the group sheet's own stack: an address
// field with a live preview of the image it names, and below it the icon history (most recently
// used first) filtered by what is typed.
//
//   sheet.push(iconEditView, { icon: group.icon })   // then listen to finished(icon)
//
// finished(icon) is emitted at most once: with a history entry when one is chosen, or with the
// field's text (the empty text included) when the page's back button confirms it. The pusher
// writes the result and pops the page if it is still on top; the page pops itself otherwise. A
// system back (Escape, the back key) and closing the whole sheet leave the icon as it was and
// emit nothing.
AdaptiveSheetScaffold {
    id: root
    objectName: "iconEditView"
    // The group's current icon ("" when it has none).
    property string icon
    // The editor's state: the field's text, the history and the preview.
    readonly property alias editState: editState
    readonly property alias field: field
    readonly property alias recordList: recordList
    // The height of the address row: one body-large line and 28.
    readonly property real rowHeight: Math.ceil(bodyMetrics.height) + 28
    property bool _finished: false

    signal finished(string icon)

    title: AppLocalizations.icon
    transparentToolBar: false
    // The back button hands back the field's text.
    Component.onCompleted: root.onBack = () => root.leave(field.text)

    function leave(text: string) {
        if (root._finished)
            return
        root._finished = true
        root.finished(text)
        const view = root.StackView.view
        if (view && view.currentItem === root && view.depth > 1)
            view.pop()
    }
    function choose(url: string) {
        field.text = url
        root.leave(url)
    }

    // Popped without its back button (a system back): left without a result, so a later press
    // of a history row during the pop hands back nothing either.
    StackView.onDeactivating: root._finished = true

    // A chosen entry is handed back once its press has been handled to its end: the page then
    // leaves at once.
    Timer {
        id: chooseLater
        property string url
        interval: 0
        onTriggered: root.choose(chooseLater.url)
    }
    FontMetrics {
        id: bodyMetrics
        font: Theme.bodyLarge
    }
    IconEditState {
        id: editState
        text: root.icon
        duration: Theme.duration(600)
    }

    Item {
        id: body
        // Half of the window in a bottom sheet; elsewhere the sheet's height decides.
        implicitHeight: root.Scope.sheetHeight < 1e300 ? root.Scope.sheetHeight * 0.5 : 0

        // The address row: the preview (when there is one) and the field.
        Item {
            id: sourceRow
            objectName: "iconSourceRow"
            x: 16
            y: 16
            width: parent.width - 32
            height: root.rowHeight

            Item {
                id: previewSlot
                objectName: "iconPreviewSlot"
                width: root.rowHeight * editState.layoutFactor
                height: parent.height
                Item {
                    objectName: "iconPreview"
                    width: root.rowHeight
                    height: root.rowHeight
                    anchors.verticalCenter: parent.verticalCenter
                    visible: editState.previewPath.length > 0
                    opacity: Math.max(0, Math.min(1, editState.previewOpacity))
                    scale: 0.5 + 0.5 * editState.previewScale
                    CommonCard {
                        anchors.fill: parent
                        type: CommonCard.Filled
                        radius: 16
                        contentPadding: 8
                        CommonImage {
                            id: previewImage
                            objectName: "iconPreviewImage"
                            anchors.fill: parent
                            path: editState.previewPath
                            svg: editState.previewSvg
                        }
                    }
                }
            }
            CommonCard {
                id: fieldCard
                objectName: "iconUrlCard"
                x: previewSlot.width + 12 * editState.layoutFactor
                width: parent.width - x
                height: parent.height
                type: CommonCard.Filled
                radius: 16
                onClicked: field.forceActiveFocus()
                TextField {
                    id: field
                    objectName: "iconUrlField"
                    x: 16
                    width: fieldCard.width - 32
                    height: fieldCard.height
                    text: root.icon
                    placeholderText: AppLocalizations.iconUrl
                    maximumLength: 2048
                    inputMethodHints: Qt.ImhUrlCharactersOnly | Qt.ImhNoAutoUppercase
                    selectByMouse: true
                    background: NoInputBorder {}
                    onTextChanged: editState.text = field.text
                    // An address shows from its start.
                    Component.onCompleted: field.cursorPosition = 0
                }
            }
        }

        NullStatusSwitcher {
            objectName: "iconRecordsSwitcher"
            x: 0
            y: sourceRow.y + sourceRow.height
            width: parent.width
            height: parent.height - y - 20
            isEmpty: editState.records.length === 0
            empty: Component {
                NullStatus {
                    label: AppLocalizations.noRecords
                    illustration: EmptyIllustration.History
                }
            }
            Item {
                anchors.fill: parent
                InfoHeader {
                    id: recordsHeader
                    x: 16
                    width: parent.width - 32
                    label: AppLocalizations.iconRecords
                }
                ListView {
                    id: recordList
                    objectName: "iconRecordList"
                    y: recordsHeader.height
                    width: parent.width
                    height: parent.height - y
                    clip: true
                    model: editState.records
                    reuseItems: true
                    boundsBehavior: Flickable.StopAtBounds
                    ScrollBar.vertical: CommonScrollBar {}
                    delegate: DecorationListItem {
                        id: recordItem
                        objectName: "iconRecordItem"
                        required property int index
                        required property string modelData
                        readonly property int count: recordList.count
                        x: 16
                        width: recordList.width - 32
                        Scope.itemPosition: recordItem.count === 1 ? Scope.StartAndEnd
                                            : recordItem.index === recordItem.count - 1 ? Scope.End
                                            : recordItem.index === 0 ? Scope.Start : Scope.Middle
                        title: recordItem.modelData
                        tile.titleLines: 2
                        cutTextTooltips: true
                        titleGap: 12
                        onClicked: {
                            chooseLater.url = recordItem.modelData
                            chooseLater.start()
                        }
                        CommonTargetIcon {
                            parent: recordItem.tile.leadingSlot
                            size: 28
                            source: recordItem.modelData
                        }
                    }
                }
            }
        }
    }
}
