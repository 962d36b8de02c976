import QtQuick
import QtQuick.Window
import QtTest
import Ostrel.Widgets
import WidgetsTest

// Foreground-only polling on the fake clock: it polls at once, then an interval after each poll
// ends, and only while its window is shown and its page is active.
Item {
    id: root
    width: 400
    height: 400

    Component {
        id: pollingWindow
        Window {
            id: win
            visible: true
            width: 120
            height: 120
            property alias page: page
            property alias poller: poller
            property int polls: 0
            property bool slow: false
            property var finishPoll: null
            property bool lastWasCurrent: true
            property var checks: []
            Item {
                id: page
                Scope.pageActive: true
                ActivePolling {
                    id: poller
                    interval: 1000
                    poll: current => {
                        win.polls += 1
                        win.checks = [current]
                        if (!win.slow)
                            return undefined
                        return new Promise(resolve => { win.finishPoll = resolve })
                    }
                }
            }
        }
    }

    TestCase {
        name: "Polling"
        when: windowShown

        function started() {
            const win = createTemporaryObject(pollingWindow, root)
            tryCompare(win, "polls", 1)
            verify(win.poller.polling)
            return win
        }

        function test_pollsAtOnceThenEveryInterval() {
            const win = started()
            TestClock.advance(999)
            compare(win.polls, 1)
            TestClock.advance(1)
            compare(win.polls, 2)
            // A second start does not open a second cycle.
            win.poller.startPolling()
            win.poller.startPolling()
            compare(win.polls, 2)
            TestClock.advance(1000)
            compare(win.polls, 3)
        }

        function test_inactivePageStopsAndComingBackPollsAtOnce() {
            const win = started()
            TestClock.advance(500)
            win.page.Scope.pageActive = false
            verify(!win.poller.polling)
            TestClock.advance(5000)
            compare(win.polls, 1)
            // Back within one interval: an immediate poll; the old timer fires no second one.
            win.page.Scope.pageActive = true
            compare(win.polls, 2)
            TestClock.advance(600)
            compare(win.polls, 2)
            TestClock.advance(400)
            compare(win.polls, 3)
        }

        function test_hiddenWindowStopsPolling() {
            const win = started()
            win.visible = false
            tryVerify(() => !win.poller.polling)
            TestClock.advance(3000)
            compare(win.polls, 1)
            win.visible = true
            tryCompare(win, "polls", 2)
        }

        function test_slowPollDelaysTheNext() {
            const win = createTemporaryObject(pollingWindow, root, { slow: true })
            tryCompare(win, "polls", 1)
            TestClock.advance(3000)
            compare(win.polls, 1)
            verify(!win.poller.scheduled)
            win.finishPoll()
            tryVerify(() => win.poller.scheduled)
            TestClock.advance(999)
            compare(win.polls, 1)
            TestClock.advance(1)
            compare(win.polls, 2)
        }

        function test_pollFinishingAfterHidingSchedulesNothing() {
            const win = createTemporaryObject(pollingWindow, root, { slow: true })
            tryCompare(win, "polls", 1)
            win.visible = false
            tryVerify(() => !win.poller.polling)
            verify(!win.checks[0]())
            win.finishPoll()
            wait(20)
            verify(!win.poller.scheduled)
            TestClock.advance(5000)
            compare(win.polls, 1)
            win.slow = false
            win.visible = true
            tryCompare(win, "polls", 2)
            verify(win.checks[0]())
        }
    }
}
