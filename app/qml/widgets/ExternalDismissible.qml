import QtQuick
import Ostrel.Widgets

// A child its owner dismisses with an animation: when dismiss turns true it slides out to the
// right and fades (Normal) or fades and folds its height (Resize) in 400 ms, then emits dismissed()
// once. A second request while running is ignored.
Item {
    id: box
    enum Effect { Normal, Resize }
    property bool dismiss: false
    property int effect: ExternalDismissible.Normal
    default property alias content: holder.data
    property real progress: 0
    property bool _done: false
    signal dismissed()

    readonly property real fadeProgress: effect === ExternalDismissible.Normal ? Math.max(0, (progress - 0.3) / 0.7)
                                                                               : Math.min(1, progress / 0.6)
    readonly property real foldProgress: effect === ExternalDismissible.Resize ? Math.max(0, (progress - 0.2) / 0.8) : 0

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height * (1 - foldProgress)
    clip: foldProgress > 0

    onDismissChanged: if (dismiss && !run.running && !_done) run.start()

    Item {
        id: holder
        width: box.width
        height: holder.childrenRect.height
        y: -(height - box.implicitHeight) / 2
        opacity: 1 - box.fadeProgress
        x: box.effect === ExternalDismissible.Normal ? box.width * box.progress : 0
    }
    SequentialAnimation {
        id: run
        NumberAnimation {
            target: box
            property: "progress"
            from: 0
            to: 1
            duration: Math.max(1, Theme.duration(400))
            easing.type: Easing.BezierSpline
            easing.bezierCurve: [0.4, 0, 0.2, 1, 1, 1]
        }
        ScriptAction {
            script: {
                box._done = true
                box.dismissed()
            }
        }
    }
}
