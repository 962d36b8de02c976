import QtQuick
import Ostrel.Widgets

// Shows its child with a ribbon across the top-end corner naming the environment of a build
// that is not a release (PRE); a release shows the child alone. The ribbon takes no input and
// stays inside the corner, clear of the app bar's buttons.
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
    // Only the corner: the strip and its shadow fit in 48 x 48.
    CornerRibbon {
        objectName: "envRibbon"
        anchors.top: parent.top
        anchors.right: parent.right
        width: 48
        height: 48
        z: 1
        visible: manager.environment !== ""
        text: manager.environment
        rightToLeft: manager.LayoutMirroring.enabled
    }
}
