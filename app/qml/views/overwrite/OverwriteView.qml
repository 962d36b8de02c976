pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The override page of one profile: the choice of the override type (standard, script, custom)
// and below it the editor of the chosen type. Every change is stored at once; leaving the page
// applies the current profile again. Preview shows the final configuration that results.
// Open it with Navigator.push(component, { profileId: id }).
AppScaffold {
    id: page
    objectName: "overwriteView"
    // The profile's id as decimal text.
    property string profileId
    readonly property alias viewState: viewState
    // The selection of the standard override's added rules, under this page's own key.
    readonly property alias ruleSelection: ruleSelection
    readonly property alias scroll: scroll

    Scope.profileId: page.profileId
    title: AppLocalizations.override

    OverwriteViewState {
        id: viewState
        profileId: page.profileId
    }
    OverwriteEditorSelection {
        id: ruleSelection
        selectable: true
    }
    // Back with rules selected only clears the selection.
    BackDispatcher.canPop: !ruleSelection.selecting
    BackDispatcher.onPopVetoed: ruleSelection.clear()

    Component { id: previewView; PreviewProfileView {} }
    function preview() {
        if (viewState.exists)
            Navigator.push(previewView, { profileId: page.profileId })
    }

    actions: [
        CommonMinFilledButtonTheme {
            Button {
                objectName: "previewButton"
                text: AppLocalizations.preview
                onClicked: page.preview()
            }
        },
        Item {
            implicitWidth: 8
            implicitHeight: 1
        }
    ]

    // The three override types: their icon code point, label and description.
    readonly property var types: [
        { name: "standard", icon: 58880, label: AppLocalizations.standard, desc: AppLocalizations.standardModeDesc },
        { name: "script", icon: 984412, label: AppLocalizations.script, desc: AppLocalizations.scriptModeDesc },
        { name: "custom", icon: 57778, label: AppLocalizations.overwriteTypeCustom, desc: AppLocalizations.overwriteTypeCustomDesc },
    ]
    readonly property string currentDesc: {
        const found = page.types.find(t => t.name === viewState.overwriteType)
        return found ? found.desc : ""
    }

    Flickable {
        id: scroll
        objectName: "overwriteScroll"
        anchors.fill: parent
        clip: true
        contentWidth: width
        contentHeight: Math.max(column.implicitHeight + 24 + page.Scope.bottomInset, height + 1)
        boundsBehavior: Flickable.StopAtBounds
        ScrollBar.vertical: CommonScrollBar {}

        ColumnLayout {
            id: column
            width: scroll.width
            spacing: 0

            // The type choice.
            ColumnLayout {
                id: titlePart
                Layout.fillWidth: true
                spacing: 0
                InfoHeader {
                    Layout.fillWidth: true
                    label: AppLocalizations.overrideMode
                }
                Flickable {
                    id: cardsScroll
                    Layout.fillWidth: true
                    implicitHeight: cards.implicitHeight
                    contentWidth: cards.implicitWidth + 32
                    contentHeight: height
                    flickableDirection: Flickable.HorizontalFlick
                    boundsBehavior: Flickable.StopAtBounds
                    clip: true
                    Row {
                        id: cards
                        x: 16
                        spacing: 16
                        Repeater {
                            model: page.types
                            delegate: CommonCard {
                                id: typeCard
                                required property var modelData
                                objectName: "typeCard_" + modelData.name
                                type: CommonCard.Plain
                                selected: viewState.overwriteType === modelData.name
                                contentPadding: 16
                                onClicked: viewState.setOverwriteType(modelData.name)
                                Row {
                                    spacing: 8
                                    Icon {
                                        anchors.verticalCenter: parent.verticalCenter
                                        name: Theme.iconName(typeCard.modelData.icon)
                                        color: typeCard.iconColor
                                    }
                                    Text {
                                        anchors.verticalCenter: parent.verticalCenter
                                        text: typeCard.modelData.label
                                        font: Theme.bodyLarge
                                        color: typeCard.foregroundColor
                                    }
                                }
                            }
                        }
                    }
                }
                Item { implicitHeight: 12 }
                Text {
                    objectName: "typeDescription"
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    text: page.currentDesc
                    wrapMode: Text.Wrap
                    font: Theme.bodySmall
                    color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
                }
            }

            // The editor of the chosen type (a repeater of at most one makes it).
            Repeater {
                model: viewState.overwriteType === "standard" ? 1 : 0
                delegate: StandardContent {
                    Layout.fillWidth: true
                    viewState: page.viewState
                    selection: ruleSelection
                }
            }
            Repeater {
                model: viewState.overwriteType === "script" ? 1 : 0
                delegate: ScriptContent {
                    Layout.fillWidth: true
                    viewState: page.viewState
                }
            }
            Repeater {
                model: viewState.overwriteType === "custom" ? 1 : 0
                delegate: CustomContent {
                    Layout.fillWidth: true
                    profileId: page.profileId
                    // Room for the quick-fill banner at the bottom of what the page shows.
                    minimumHeight: scroll.height - titlePart.implicitHeight - 24 - page.Scope.bottomInset
                }
            }
        }
    }
    // A switch away from the standard type leaves no selection behind.
    Connections {
        target: viewState
        function onProfileChanged() {
            if (viewState.overwriteType !== "standard")
                ruleSelection.clear()
        }
    }
}
