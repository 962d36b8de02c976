pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views


// The profiles page: every profile as a card in a masonry grid, the current one marked and a
// tap choosing another; update all subscriptions, sort the list, add a profile; each card's
// menu edits, previews, overrides, refreshes, exports or deletes it.
AppScaffold {
    id: page
    objectName: "profilesPage"
    readonly property alias pageState: pageState
    readonly property real cardSpacing: 14 * Theme.mAp(1)

    title: AppLocalizations.profiles
    loading: pageState.loading

    ProfilesPageState { id: pageState }

    // The pages of adding, editing, previewing and overriding a profile.
    Component { id: addView; AddProfileView {} }
    Component { id: editView; EditProfileView {} }
    Component { id: previewView; PreviewProfileView {} }
    Component { id: overrideView; OverwriteView {} }
    function openAddProfile() {
        return Navigator.showExtend(addView)
    }
    function openEditProfile(id) {
        return Navigator.showExtend(editView, { profileId: String(id) })
    }
    function previewProfile(id) {
        return Navigator.push(previewView, { profileId: String(id) })
    }
    function openOverride(id) {
        return Navigator.push(overrideView, { profileId: String(id) })
    }
    function openSort() {
        sortHandle = Navigator.showSheet(sortSheet)
        return sortHandle
    }
    property var sortHandle: null

    function askDelete(id) {
        const props = { title: AppLocalizations.tip, text: AppLocalizations.deleteTip(AppLocalizations.profile),
                        confirmText: AppLocalizations.confirm, cancelText: AppLocalizations.cancel }
        Navigator.showDialog("message", props).finished.connect(answer => {
            if (answer === true)
                pageState.remove(id)
        })
    }

    actions: [
        Row {
            visible: pageState.count > 0
            spacing: 2
            IconButton {
                objectName: "updateAllButton"
                iconName: Theme.iconName(58927)
                tip: AppLocalizations.update
                onClicked: pageState.updateAll()
            }
            IconButton {
                objectName: "sortButton"
                iconName: Theme.iconName(58834)
                tip: AppLocalizations.profilesSort
                transform: Scale {
                    origin.x: 24
                    xScale: Qt.locale().textDirection === Qt.RightToLeft ? -1 : 1
                }
                onClicked: page.openSort()
            }
            Item { width: 8; height: 1 }
        }
    ]

    floatingActionButton: CommonFloatingActionButton {
        objectName: "addProfileButton"
        iconName: Theme.iconName(57415)
        label: AppLocalizations.addProfile
        onClicked: page.openAddProfile()
    }

    // Downloads that take a while: what is fetched, how far it is, and a way to stop it.
    Column {
        id: downloads
        objectName: "downloads"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.top: parent.top
        topPadding: pageState.downloads.length > 0 ? 8 : 0
        spacing: 8
        Repeater {
            model: pageState.downloads
            delegate: Rectangle {
                id: download
                required property var modelData
                objectName: "download_" + modelData.key
                x: 16
                width: downloads.width - 32
                implicitHeight: downloadColumn.implicitHeight + 16
                radius: 12
                color: Theme.surfaceContainerHigh
                Column {
                    id: downloadColumn
                    anchors.left: parent.left
                    anchors.right: cancelButton.left
                    anchors.verticalCenter: parent.verticalCenter
                    anchors.leftMargin: 16
                    anchors.rightMargin: 8
                    spacing: 6
                    Text {
                        width: parent.width
                        text: download.modelData.label
                        textFormat: Text.PlainText
                        elide: Text.ElideMiddle
                        maximumLineCount: 1
                        color: Theme.onSurface
                        font: Theme.bodyMedium
                    }
                    ProgressBar {
                        width: parent.width
                        indeterminate: download.modelData.progress < 0
                        value: Math.max(0, download.modelData.progress)
                    }
                    Text {
                        objectName: "downloadAmount"
                        text: download.modelData.text
                        textFormat: Text.PlainText
                        color: Theme.onSurfaceVariant
                        font: Theme.bodySmall
                    }
                }
                IconButton {
                    id: cancelButton
                    objectName: "cancelDownload"
                    anchors.right: parent.right
                    anchors.rightMargin: 4
                    anchors.verticalCenter: parent.verticalCenter
                    iconName: "close"
                    tip: AppLocalizations.cancel
                    onClicked: page.pageState.cancelDownload(download.modelData.key)
                }
            }
        }
    }

    NullStatusSwitcher {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.top: downloads.bottom
        isEmpty: pageState.count === 0
        empty: Component {
            NullStatus {
                label: AppLocalizations.nullProfileDesc
                illustration: EmptyIllustration.Profile
            }
        }
        Flickable {
            id: grid
            objectName: "profilesGrid"
            anchors.fill: parent
            clip: true
            contentWidth: width
            contentHeight: columnHeight
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: CommonScrollBar {}
            readonly property int columns: page.pageState.columns(width, page.cardSpacing, Theme.textScale)
            readonly property real cardWidth: (width - 32 - (columns - 1) * page.cardSpacing) / columns
            property real columnHeight: 0

            // Masonry: each card goes into the column that ends highest, in list order.
            function layout() {
                const bottoms = []
                for (let c = 0; c < grid.columns; ++c)
                    bottoms.push(16)
                for (let i = 0; i < cards.count; ++i) {
                    const card = cards.itemAt(i)
                    if (!card)
                        continue
                    let column = 0
                    for (let c = 1; c < bottoms.length; ++c)
                        if (bottoms[c] < bottoms[column])
                            column = c
                    card.x = 16 + column * (grid.cardWidth + page.cardSpacing)
                    card.y = bottoms[column]
                    bottoms[column] += card.height + page.cardSpacing
                }
                grid.columnHeight = Math.max(...bottoms) - page.cardSpacing + 16 + page.Scope.bottomInset
            }
            onColumnsChanged: relayout.restart()
            Connections {
                target: page.pageState
                function onProfilesChanged() { relayout.restart() }
            }
            onCardWidthChanged: relayout.restart()
            Timer {
                id: relayout
                interval: 0
                onTriggered: grid.layout()
            }

            Repeater {
                id: cards
                model: pageState.profiles
                onItemAdded: relayout.restart()
                onItemRemoved: relayout.restart()
                delegate: ProfileItem {
                    width: grid.cardWidth
                    pageState: page.pageState
                    owner: page
                    onHeightChanged: relayout.restart()
                }
            }
        }
    }

    Component {
        id: sortSheet
        ReorderableProfilesSheet {
            pageState: page.pageState
            onSaved: ids => {
                if (page.sortHandle)
                    Navigator.close(page.sortHandle)
                page.sortHandle = null
                page.pageState.reorder(ids)
            }
        }
    }
}
