pragma ComponentBehavior: Bound

import QtQuick

// The common filter over what lies behind a barrier (frame): its sources drawn where they lie,
// blurred together with a Gaussian blur of sigma 5 in both directions whose edges are clamped (the
// border pixels stand for what lies outside). Follows its sources while shown. The blur runs at
// half the resolution (sigma 2.5 there, drawn twice as large): the same picture for a quarter of
// the textures and the samples. Its shader is baked when building.
Item {
    id: blur
    property var sources: []
    property Item frame
    readonly property real halfWidth: Math.max(1, Math.ceil(blur.width / 2))
    readonly property real halfHeight: Math.max(1, Math.ceil(blur.height / 2))
    readonly property real sigma: 2.5

    // What lies behind, drawn at half size (so into textures of half the resolution).
    Item {
        id: scene
        width: blur.halfWidth
        height: blur.halfHeight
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
                x: at.x / 2
                y: at.y / 2
                width: modelData.width / 2
                height: modelData.height / 2
            }
        }
    }
    ShaderEffectSource {
        id: texture
        sourceItem: scene
        hideSource: true
        visible: false
        width: blur.halfWidth
        height: blur.halfHeight
    }
    // Across, into a texture of its own; then down, drawn twice as large.
    ShaderEffect {
        id: across
        readonly property var source: texture
        readonly property point texel: Qt.point(1 / width, 0)
        readonly property real sigma: blur.sigma
        width: blur.halfWidth
        height: blur.halfHeight
        fragmentShader: "qrc:/Ostrel/Widgets/shaders/gaussian_blur.frag.qsb"
    }
    ShaderEffectSource {
        id: acrossTexture
        sourceItem: across
        hideSource: true
        visible: false
        width: blur.halfWidth
        height: blur.halfHeight
    }
    ShaderEffect {
        readonly property var source: acrossTexture
        readonly property point texel: Qt.point(0, 1 / height)
        readonly property real sigma: blur.sigma
        width: blur.halfWidth
        height: blur.halfHeight
        scale: 2
        transformOrigin: Item.TopLeft
        fragmentShader: "qrc:/Ostrel/Widgets/shaders/gaussian_blur.frag.qsb"
    }
}
