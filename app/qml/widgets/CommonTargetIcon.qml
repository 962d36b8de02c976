import QtQuick
import Ostrel.Widgets

// The icon of a proxy group or rule target: an inline base64 image or a remote image from the
// icon cache; the fallback glyph while there is none or it cannot be shown.
Item {
    id: icon
    property string source
    property real size: 24
    implicitWidth: size
    implicitHeight: size
    TargetIcon {
        id: picture
        anchors.fill: parent
        source: icon.source
    }
    Icon {
        objectName: "fallbackIcon"
        anchors.centerIn: parent
        visible: !picture.ready
        name: "image"
        size: icon.size
        color: Theme.onSurfaceVariant
    }
}
