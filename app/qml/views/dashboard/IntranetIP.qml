pragma ComponentBehavior: Bound

import QtQuick
import Ostrel.Widgets

// The machine's own address; a spinner while unknown, "No network" when there is none.
CommonCard {
    id: card
    objectName: "intranetIp"
    implicitHeight: Theme.widgetHeight(1)
    radius: 20
    hoverEnabled: false
    infoLabel: AppLocalizations.intranetIP
    infoIcon: Theme.iconName(0xE1CB)
    NetworkFigures { id: figures }
    FontMetrics { id: bodyMetrics; font: Theme.bodyMedium }

    FadeThroughBox {
        objectName: "localIpValue"
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.leftMargin: Theme.mAp(16)
        anchors.rightMargin: Theme.mAp(16)
        anchors.bottomMargin: Theme.mAp(16)
        height: bodyMetrics.height + 2
        key: figures.localIp === undefined ? "loading" : figures.localIp
        sourceComponent: figures.localIp === undefined ? spinner : address
    }
    Component {
        id: address
        TooltipText {
            objectName: "localIpText"
            text: figures.localIp === "" ? AppLocalizations.noNetwork : (figures.localIp ?? "")
            font.family: Theme.bodyMedium.family
            font.pixelSize: Theme.bodyMedium.pixelSize + 1
            color: Theme.withOpacity(Theme.onSurface, 0.8)
        }
    }
    Component {
        id: spinner
        Item {
            implicitWidth: bodyMetrics.height + 2
            implicitHeight: bodyMetrics.height + 2
            CommonCircleLoading { anchors.fill: parent; anchors.margins: 2 }
        }
    }
}
