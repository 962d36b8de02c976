import QtQuick
import Ostrel.Widgets

// The floating "Delay test" button: it shrinks and fades out while a test runs and comes back
// when the test ends, also when it failed. A press during a test is ignored.
Item {
    id: root
    // Starts the test; returns a task (or nothing) whose end brings the button back.
    property var run: null
    property bool running: false
    property real progress: 0

    implicitWidth: fab.implicitWidth
    implicitHeight: fab.implicitHeight

    function healthcheck() {
        if (running)
            return
        running = true
        showAnimation.stop()
        hideAnimation.restart()
        const done = () => {
            running = false
            hideAnimation.stop()
            showAnimation.restart()
        }
        let task = null
        try {
            task = run ? run() : null // qmllint disable
        } catch (e) {
            done()
            return
        }
        if (task && task.then)
            task.then(done)
        else
            done()
    }

    CommonFloatingActionButton {
        id: fab
        anchors.centerIn: parent
        label: ProxiesTexts.delayTest
        iconName: Theme.iconName(984767)
        opacity: 1 - root.progress
        scale: 1 - root.progress
        enabled: !root.running
        onClicked: root.healthcheck()
    }
    NumberAnimation {
        id: hideAnimation
        target: root
        property: "progress"
        to: 1
        duration: Theme.duration(400)
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.68, -0.55, 0.265, 1.55, 1, 1]
    }
    NumberAnimation {
        id: showAnimation
        target: root
        property: "progress"
        to: 0
        duration: Theme.duration(400)
        easing.type: Easing.Bezier
        easing.bezierCurve: [0.68, -0.55, 0.265, 1.55, 1, 1]
    }
}
