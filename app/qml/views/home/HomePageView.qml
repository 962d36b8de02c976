pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// One page per destination of the view mode, side by side, moved only by the program: it
// follows the shown label, sliding (300 ms) in the mobile view when the setting asks, jumping
// otherwise and whenever the number of destinations changes. Pages are keyed by label, so a
// page keeps its state when the view mode changes the destinations around it.
Item {
    id: view
    required property NavigationWatcher navigation
    // The position in pages (fractional while sliding).
    property real position: 0
    readonly property int count: navigation.items.length
    readonly property bool sliding: slide.running
    // The stack of the shown destination; null while that page is not built.
    readonly property StackView currentStack: {
        const slot = view.slotOf(view.navigation.pageLabel)
        return slot ? slot.stack : null
    }

    objectName: "pageView"
    anchors.fill: parent
    clip: true

    function slotOf(label: string): NavigationPage {
        for (let i = 0; i < slots.count; ++i) {
            const slot = slots.itemAt(i) as NavigationPage
            if (slot && slot.label === label)
                return slot
        }
        return null
    }

    // Closes the top page of the shown destination's stack.
    function popCurrent() {
        const slot = view.slotOf(view.navigation.pageLabel)
        if (slot)
            slot.popTop()
    }

    function toPage(label: string, noAnimation: bool) {
        const index = view.navigation.positions[label]
        if (index === undefined) {
            // The shown label is not among the destinations: the view keeps its place.
            view.position = Math.max(0, Math.min(view.position, view.count - 1))
            return
        }
        slide.stop()
        if (view.navigation.isAnimateToPage && view.navigation.isMobile && !noAnimation) {
            slide.from = view.position
            slide.to = index
            slide.start()
        } else {
            view.position = index
        }
    }

    NumberAnimation {
        id: slide
        target: view
        property: "position"
        duration: Theme.duration(300)
        easing.type: Easing.BezierSpline
        easing.bezierCurve: [0, 0, 0.58, 1, 1, 1]
    }

    Connections {
        target: view.navigation
        function onPageLabelChanged() { view.toPage(view.navigation.pageLabel, false) }
    }
    onCountChanged: view.toPage(view.navigation.pageLabel, true)
    Component.onCompleted: view.toPage(view.navigation.pageLabel, true)

    Repeater {
        id: slots
        model: view.navigation.pages
        delegate: NavigationPage {
            required property var modelData
            label: modelData.label
            url: modelData.url
            keep: modelData.keep
            slot: view.navigation.positions[modelData.label] ?? -1
            current: view.navigation.pageLabel === modelData.label
            mobile: view.navigation.isMobile
            x: (slot - view.position) * view.width
            width: view.width
            height: view.height
            visible: slot >= 0 && x > -view.width && x < view.width
        }
    }
}
