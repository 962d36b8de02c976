pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets
import Ostrel.Views

// The script override of the override page: one radio row per override script (tapping the
// chosen one clears the choice) and the way to the scripts page.
ColumnLayout {
    id: scriptContent
    objectName: "scriptContent"
    required property OverwriteViewState viewState
    spacing: 0

    Component { id: scriptsPage; ScriptsPage {} }

    Item { implicitHeight: 24 }
    InfoHeader {
        Layout.fillWidth: true
        label: AppLocalizations.overrideScript
    }
    Item { implicitHeight: 8 }
    SectionV3 {
        Layout.fillWidth: true
        Layout.leftMargin: 16
        Layout.rightMargin: 16
        Repeater {
            model: scriptContent.viewState.scripts
            delegate: DecorationListItem {
                id: option
                required property var modelData
                // The page may be going away while its rows still update.
                readonly property bool isSelected: scriptContent !== null && scriptContent.viewState.scriptId === modelData.id
                objectName: "scriptOption_" + modelData.label
                Layout.fillWidth: true
                title: modelData.label
                contentLeft: 14
                contentRight: 14
                titleGap: 8
                selected: option.isSelected
                onClicked: scriptContent.viewState.tapScript(option.modelData.id)
                Item {
                    parent: option.tile.leadingSlot
                    implicitWidth: 24
                    implicitHeight: 24
                    RadioButton {
                        objectName: "scriptRadio"
                        anchors.centerIn: parent
                        focusPolicy: Qt.NoFocus
                        checkable: false
                        checked: option.isSelected
                        onClicked: scriptContent.viewState.tapScript(option.modelData.id)
                    }
                }
            }
        }
    }
    Item { implicitHeight: 8 }
    MoreActionButton {
        objectName: "goToScriptsRow"
        Layout.fillWidth: true
        label: AppLocalizations.goToConfigureScript
        onPressed: Navigator.push(scriptsPage)
    }
}
