pragma ComponentBehavior: Bound

import QtQuick
import Qt5Compat.GraphicalEffects

// The common filter over what lies behind a barrier (frame): its sources drawn where they lie,
// blurred together with a Gaussian blur of sigma 5 in both directions whose edges are clamped (the
// border pixels stand for what lies outside). Follows its sources while shown.
Item {
    id: blur
    property var sources: []
    property Item frame

    Item {
        id: scene
        anchors.fill: parent
        Repeater {
            model: blur.sources
            ShaderEffectSource {
                required property Item modelData
                // A sibling of the barrier follows its place; the host is measured once.
                readonly property point at: !blur.frame ? Qt.point(0, 0)
                    : modelData.parent === blur.frame.parent ? Qt.point(modelData.x - blur.frame.x, modelData.y - blur.frame.y)
                    : modelData.mapToItem(blur.frame, 0, 0)
                sourceItem: modelData
                hideSource: false
                live: true
                x: at.x
                y: at.y
                width: modelData.width
                height: modelData.height
            }
        }
    }
    ShaderEffectSource {
        id: texture
        sourceItem: scene
        hideSource: true
        live: true
        visible: false
        anchors.fill: parent
    }
    GaussianBlur {
        anchors.fill: parent
        source: texture
        radius: 16
        samples: 33
        deviation: 5
        transparentBorder: false
    }
}
