import QtQuick
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ManagersTest

Item {
    id: root
    width: 500
    height: 700

    Component {
        id: envManager
        AppEnvManager {
            anchors.fill: parent
            property alias area: area
            MouseArea { id: area; objectName: "child" }
        }
    }
    Component {
        id: headerContainer
        WindowHeaderContainer {
            anchors.fill: parent
            property alias probe: probe
            Item {
                id: probe
                property int counter: 0
            }
        }
    }
    Component {
        id: themeManager
        ThemeManager {
            anchors.fill: parent
            Item {}
        }
    }

    TestCase {
        name: "AppEnvManager"
        when: windowShown

        function test_ribbonMarksTheEnvironmentAndLetsInputThrough() {
            const manager = createTemporaryObject(envManager, root)
            const ribbon = findChild(manager, "envRibbon")
            compare(ribbon.text, "PRE")
            verify(ribbon.visible)
            // The child fills the manager, and a click in the ribbon's corner reaches it.
            compare(manager.area.width, root.width)
            compare(manager.area.height, root.height)
            const spy = createTemporaryObject(spyComponent, root, {target: manager.area, signalName: "clicked"})
            mouseClick(manager, root.width - 24, 24)
            compare(spy.count, 1)
        }

        function test_releaseShowsTheChildAlone() {
            const manager = createTemporaryObject(envManager, root, {environment: ""})
            verify(!findChild(manager, "envRibbon").visible)
        }
    }

    Component {
        id: spyComponent
        SignalSpy {}
    }

    TestCase {
        name: "WindowHeaderContainer"
        when: windowShown

        function init() {
            Probe.setVersion(12)
            Probe.setViewSize(500, 700)
            Probe.setMaximized(false)
            Probe.setFullScreen(false)
            Probe.takeWindowLog()
            // A window without the window manager's title bar: the strip is its only caption.
            root.Window.window.flags |= Qt.FramelessWindowHint
        }
        function cleanup() {
            root.Window.window.flags &= ~Qt.FramelessWindowHint
        }

        function test_captionStripInTheNarrowLayoutOnly_data() {
            return [
                {tag: "narrow", width: 500, version: 12, shown: true},
                {tag: "wide", width: 1000, version: 12, shown: false},
                {tag: "laptop", width: 700, version: 12, shown: false},
                {tag: "narrow, version 10", width: 500, version: 10, shown: false},
                {tag: "narrow, the window manager's title bar", width: 500, version: 12, shown: false, framed: true},
            ]
        }
        function test_captionStripInTheNarrowLayoutOnly(data) {
            Probe.setVersion(data.version)
            Probe.setViewSize(data.width, 700)
            if (data.framed)
                root.Window.window.flags &= ~Qt.FramelessWindowHint
            const container = createTemporaryObject(headerContainer, root)
            compare(container.headerShown, data.shown)
            const child = container.probe
            const top = child.mapToItem(container, 0, 0).y
            compare(top, data.shown ? Theme.headerHeight : 0)
            compare(child.height, root.height - top)
            compare(child.width, root.width)
            const title = findChild(container, "headerTitle")
            compare(title !== null && title.visible, data.shown)
            if (data.shown)
                compare(title.text, "Kyv Access")
        }

        function test_childKeepsItsStateWhenTheLayoutChanges() {
            const container = createTemporaryObject(headerContainer, root)
            const child = container.probe
            child.counter = 3
            verify(container.headerShown)
            Probe.setViewSize(1000, 700)
            verify(!container.headerShown)
            compare(container.probe, child)
            compare(child.counter, 3)
            compare(child.mapToItem(container, 0, 0).y, 0)
            compare(child.height, root.height)
            Probe.setViewSize(500, 700)
            compare(child.mapToItem(container, 0, 0).y, Theme.headerHeight)
        }

        function test_doubleTapTogglesMaximised() {
            const container = createTemporaryObject(headerContainer, root)
            const title = findChild(container, "headerTitle")
            verify(title)
            mouseDoubleClickSequence(container, 100, 10)
            compare(Probe.takeWindowLog(), ["maximize"])
            // The window reports the change; the next double tap restores.
            Probe.setMaximized(true)
            mouseDoubleClickSequence(container, 100, 10)
            compare(Probe.takeWindowLog(), ["unmaximize"])
            // Full screen is left rather than maximised.
            Probe.setFullScreen(true)
            mouseDoubleClickSequence(container, 100, 10)
            compare(Probe.takeWindowLog(), ["leaveFullScreen"])
            // Below the strip the child gets the clicks; the window is untouched.
            mouseDoubleClickSequence(container, 100, 100)
            compare(Probe.takeWindowLog(), [])
        }

        function test_dragMovesTheWindow() {
            const container = createTemporaryObject(headerContainer, root)
            mouseDrag(container, 100, 10, 60, 0)
            compare(Probe.takeWindowLog(), ["move"])
        }
    }

    TestCase {
        name: "ThemeManager"
        when: windowShown

        function test_viewSizeReachesTheCellAndTheTheme() {
            const holder = createTemporaryObject(holderComponent, root, {width: 1000, height: 600})
            const manager = createTemporaryObject(themeManager, holder)
            compare(Probe.viewSize().width, 1000)
            compare(Probe.viewSize().height, 600)
            verify(!Theme.isMobile)
            holder.width = 450
            compare(Probe.viewSize().width, 450)
            verify(Theme.isMobile)
            verify(manager)
        }
    }

    Component {
        id: holderComponent
        Item {}
    }

    // The managers nested as the root view nests them, for review in build/screenshots.
    Component {
        id: stack
        AppEnvManager {
            anchors.fill: parent
            ThemeManager {
                WindowHeaderContainer {
                    Rectangle {
                        color: Theme.surface
                        Text {
                            anchors.centerIn: parent
                            text: "Dashboard"
                            font: Theme.titleLarge
                            color: Theme.onSurface
                        }
                    }
                }
            }
        }
    }

    TestCase {
        name: "Screenshots"
        when: windowShown

        function test_managerStack() {
            Probe.setVersion(12)
            for (const dark of [false, true]) {
                Probe.setDark(dark)
                verify(Probe.themeDark() === dark)
                const view = createTemporaryObject(stack, root)
                waitForRendering(view)
                grabImage(view).save(Probe.screenshotPath("managers-" + (dark ? "dark" : "light") + "-500"))
                view.visible = false
            }
            Probe.setDark(false)
        }
    }
}
