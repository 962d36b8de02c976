pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Whether the core is connected, connecting or disconnected; a press offers to restart it.
Item {
    id: root
    objectName: "coreStatusButton"
    implicitWidth: box.implicitWidth
    implicitHeight: 40

    CoreStatusState { id: coreState }
    FontMetrics { id: bodyMetrics; font: Theme.bodyMedium }

    readonly property string shown: coreState.shownStatus

    ToolTip.visible: hover.hovered
    ToolTip.text: AppLocalizations.coreStatus
    HoverHandler { id: hover }

    FadeScaleBox {
        id: box
        anchors.fill: parent
        alignment: Qt.AlignRight | Qt.AlignVCenter
        key: root.shown
        sourceComponent: root.shown === "connected" ? connectedButton : labelledButton
    }

    Component {
        id: connectedButton
        AbstractButton {
            objectName: "coreConnected"
            implicitWidth: 32
            implicitHeight: 32
            padding: 0
            onClicked: coreState.restart()
            background: Rectangle {
                radius: 16
                color: Theme.harmonized("#4CAF50")
            }
            contentItem: Icon {
                name: Theme.iconName(0xE156)
                size: 20
                font.weight: Font.Black
                color: Theme.dark ? Theme.onPrimaryFixedVariant : Theme.onSurfaceVariant
            }
        }
    }
    Component {
        id: labelledButton
        Button {
            id: button
            objectName: root.shown === "connecting" ? "coreConnecting" : "coreDisconnected"
            readonly property bool disconnected: root.shown === "disconnected"
            leftPadding: 12
            rightPadding: 12
            implicitHeight: 36
            highlighted: true
            ControlStyle.error: disconnected
            onClicked: coreState.restart()
            contentItem: Row {
                spacing: 8
                Item {
                    width: bodyMetrics.height
                    height: bodyMetrics.height
                    anchors.verticalCenter: parent.verticalCenter
                    CommonCircleLoading {
                        visible: !button.disconnected
                        anchors.fill: parent
                        anchors.margins: 2
                        color: Theme.onPrimary
                    }
                    Icon {
                        visible: button.disconnected
                        anchors.centerIn: parent
                        name: Theme.iconName(0xEC27)
                        size: bodyMetrics.height
                        font.weight: Font.Black
                        color: Theme.onError
                    }
                }
                Text {
                    anchors.verticalCenter: parent.verticalCenter
                    text: button.disconnected ? AppLocalizations.disconnected : AppLocalizations.connecting
                    textFormat: Text.PlainText
                    font: Theme.labelLarge
                    color: button.disconnected ? Theme.onError : Theme.onPrimary
                }
            }
        }
    }
}
