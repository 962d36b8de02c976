import QtQuick
import QtTest
import Ostrel.Widgets

// Empty states: the switcher shows the state with its illustration, and the state plays its
// enter animation only when the list became empty while shown.
Item {
    id: root
    width: 400
    height: 400

    Component {
        id: switcherComponent
        NullStatusSwitcher {
            width: 300
            height: 300
            empty: Component {
                NullStatus {
                    label: "No logs"
                    illustration: EmptyIllustration.Logs
                }
            }
            Text { objectName: "contentText"; text: "content" }
        }
    }

    TestCase {
        name: "EmptyStates"
        when: windowShown

        function test_switcherChoosesTheEmptyState() {
            const s = createTemporaryObject(switcherComponent, root, { isEmpty: true })
            const slot = findChild(s, "emptySlot")
            tryVerify(() => slot.item !== null)
            compare(slot.item.label, "No logs")
            compare(findChild(slot.item, "illustration").illustration, EmptyIllustration.Logs)
            // Empty from the start: no enter animation.
            compare(slot.item.animateIn, false)
            tryCompare(findChild(s, "contentSlot"), "visible", false)

            s.isEmpty = false
            tryCompare(findChild(s, "contentSlot"), "visible", true)
            tryCompare(slot, "item", null)
            // Emptied while shown: the state enters with its animation.
            s.isEmpty = true
            tryVerify(() => slot.item !== null)
            compare(slot.item.animateIn, true)
        }
    }
}
