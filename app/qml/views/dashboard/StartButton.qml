import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The start card: the running state, its switch and the run time. Hidden without profiles.
Item {
    id: root
    objectName: "startButton"
    implicitHeight: state.hasProfiles ? Theme.widgetHeight(1) : 0
    implicitWidth: card.implicitWidth

    RunningState { id: state }

    CommonCard {
        id: card
        objectName: "startCard"
        anchors.fill: parent
        visible: state.hasProfiles
        radius: 20
        selected: state.running && !state.suspended
        onClicked: state.toggleRunning()

        ColumnLayout {
            anchors.fill: parent
            anchors.leftMargin: Theme.mAp(16)
            anchors.rightMargin: Theme.mAp(16)
            anchors.topMargin: Theme.mAp(10)
            anchors.bottomMargin: Theme.mAp(10)
            spacing: 0
            RowLayout {
                Layout.fillWidth: true
                spacing: 8
                TooltipText {
                    objectName: "statusText"
                    Layout.fillWidth: true
                    text: state.suspended ? AppLocalizations.suspended
                                          : state.running ? AppLocalizations.connected : AppLocalizations.notConnected
                    font: Theme.titleSmall
                    color: Theme.withOpacity(state.suspended ? Theme.tertiary : state.running ? Theme.primary : Theme.onSurfaceVariant, 0.8)
                }
                Switch {
                    objectName: "startSwitch"
                    checked: state.running
                    // The action flips the running state itself; the switch only asks for it.
                    onToggled: {
                        checked = Qt.binding(() => state.running)
                        state.toggleRunning()
                    }
                }
            }
            Item { Layout.fillHeight: true }
            Text {
                objectName: "runTime"
                Layout.alignment: Qt.AlignHCenter
                textFormat: Text.StyledText
                // From 100 hours on the first digit is heavier; the text is our own digits only.
                text: state.longRun ? "<b>" + state.runTimeText.charAt(0) + "</b>" + state.runTimeText.substring(1)
                                    : state.runTimeText
                font: Theme.bodySmall
                color: Theme.withOpacity(Theme.onSurfaceVariant, 0.8)
                maximumLineCount: 1
            }
        }
    }
}
