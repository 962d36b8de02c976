import QtQuick
import Ostrel.Widgets

// Shows its child with a ribbon across the top-end corner naming the environment of a build
// that is not a release (PRE); a release shows the child alone. The ribbon takes no input.
Item {
    id: manager
    default property Item child
    // The ribbon's text: the environment name in capitals, "" for none.
    property string environment: info.ribbonText

    AppEnvInfo { id: info }
    ManagerSlot {
        anchors.fill: parent
        child: manager.child
    }
    CornerRibbon {
        objectName: "envRibbon"
        anchors.fill: parent
        z: 1
        visible: manager.environment !== ""
        text: manager.environment
        rightToLeft: manager.LayoutMirroring.enabled
    }
}
