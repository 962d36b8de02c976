pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The public address and its country's flag; a spinner while the check runs, "Timeout" when it
// ended without a result.
CommonCard {
    id: card
    objectName: "networkDetection"
    implicitHeight: Theme.widgetHeight(1)
    radius: 20
    hoverEnabled: false
    NetworkFigures { id: figures }
    FontMetrics { id: titleMetrics; font: Theme.titleMedium }
    FontMetrics { id: bodyMetrics; font: Theme.bodyMedium }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0
        RowLayout {
            Layout.fillWidth: true
            Layout.preferredHeight: titleMetrics.height + 16
            Layout.leftMargin: Theme.mAp(16)
            Layout.rightMargin: Theme.mAp(16)
            Layout.topMargin: Theme.mAp(16)
            spacing: 0
            Text {
                objectName: "flag"
                visible: figures.hasIpInfo
                text: figures.flag
                textFormat: Text.PlainText
                font.family: Theme.emojiFamily
                font.pixelSize: Theme.titleMedium.pixelSize
                color: Theme.withOpacity(Theme.onSurface, 0.8)
            }
            Icon {
                visible: !figures.hasIpInfo
                name: Theme.iconName(0xE424)
                size: 20
                color: Theme.onSurfaceVariant
            }
            Item { Layout.preferredWidth: 8 }
            TooltipText {
                Layout.fillWidth: true
                text: AppLocalizations.networkDetection
                font: Theme.titleSmall
                color: Theme.onSurfaceVariant
            }
            Item { Layout.preferredWidth: 2 }
            IconButton {
                objectName: "tipButton"
                padding: 0
                implicitWidth: Theme.ap(16) + 8
                implicitHeight: Theme.ap(16) + 8
                iconName: Theme.iconName(0xE33D)
                tip: AppLocalizations.tip
                onClicked: Navigator.showDialog("message", { title: AppLocalizations.tip, text: AppLocalizations.detectionTip,
                                                             confirmText: AppLocalizations.confirm, cancelText: "" })
            }
        }
        Item { Layout.fillHeight: true }
        FadeThroughBox {
            objectName: "detectionValue"
            Layout.fillWidth: true
            Layout.preferredHeight: bodyMetrics.height + 2
            Layout.leftMargin: Theme.mAp(16)
            Layout.rightMargin: Theme.mAp(16)
            Layout.bottomMargin: Theme.mAp(16)
            key: figures.hasIpInfo ? "ip" : figures.loading ? "loading" : "timeout"
            sourceComponent: figures.hasIpInfo ? ipText : figures.loading ? spinner : timeout
        }
    }
    Component {
        id: ipText
        TooltipText {
            objectName: "ipText"
            text: figures.ip
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize + 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
    }
    Component {
        id: spinner
        Item {
            objectName: "detectionSpinner"
            implicitWidth: bodyMetrics.height + 2
            implicitHeight: bodyMetrics.height + 2
            CommonCircleLoading { anchors.fill: parent; anchors.margins: 2 }
        }
    }
    Component {
        id: timeout
        Text {
            objectName: "timeoutText"
            text: "Timeout"
            textFormat: Text.PlainText
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize + 1
            color: "#F44336"
            maximumLineCount: 1
        }
    }
}
