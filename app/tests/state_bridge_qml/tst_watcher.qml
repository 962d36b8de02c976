import QtQuick
import QtTest
import StateTest

TestCase {
    id: testCase
    name: "CellWatcher"

    Component {
        id: watcherComponent
        CounterWatcher {}
    }

    function test_keepsItsCellAliveWhileItExists() {
        const watcher = createTemporaryObject(watcherComponent, testCase, { key: "a" })
        verify(watcher.active)
        verify(Probe.exists("a"))
        compare(watcher.value, 0)
        Probe.setCounter("a", 5)
        compare(watcher.value, 5)
        wait(20)
        verify(Probe.exists("a"), "a watched cell outlives the end of the turn")
        compare(watcher.value, 5)

        // A new argument: the old member goes, the new one is watched.
        watcher.key = "b"
        compare(watcher.value, 0)
        tryVerify(() => !Probe.exists("a"))
        compare(Probe.disposals("a"), 1)
        verify(Probe.exists("b"))

        watcher.destroy()
        tryVerify(() => !Probe.exists("b"))
        compare(Probe.disposals("b"), 1)

        // Used again, a cell starts from its build.
        const again = createTemporaryObject(watcherComponent, testCase, { key: "a" })
        compare(again.value, 0)
        compare(Probe.builds("a"), 2)
    }

    function test_twoWatchersShareOneCell() {
        const first = createTemporaryObject(watcherComponent, testCase, { key: "shared" })
        const second = createTemporaryObject(watcherComponent, testCase, { key: "shared" })
        Probe.setCounter("shared", 3)
        compare(first.value, 3)
        compare(second.value, 3)
        first.destroy()
        wait(20)
        verify(Probe.exists("shared"))
        compare(second.value, 3)
        compare(Probe.builds("shared"), 1)
    }
}
