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

    Component {
        id: pageComponent
        Item {
            property alias switcher: switcher
            width: 300
            height: 300
            NullStatusSwitcher {
                id: switcher
                anchors.fill: parent
                empty: Component {
                    NullStatus { label: "No logs" }
                }
            }
        }
    }

    TestCase {
        name: "EmptyStateEntering"
        when: windowShown

        function init() { Theme.motionScale = 1 }
        function cleanup() { Theme.motionScale = 0 }

        function enterBoxes(status) {
            const boxes = []
            const column = status.children[0]
            for (let i = 0; i < column.children.length; ++i)
                if (column.children[i].decided !== undefined)
                    boxes.push(column.children[i])
            return boxes
        }

        // A list that empties while its page is shown plays the enter animation; on a page that
        // is not the one shown (a tab behind another) the state is simply there.
        function test_enterAnimationOnlyOnTheShownPage_data() {
            return [{tag: "shown", active: true}, {tag: "off-stage", active: false}]
        }
        function test_enterAnimationOnlyOnTheShownPage(data) {
            const page = createTemporaryObject(pageComponent, root)
            page.Scope.pageActive = data.active
            page.switcher.isEmpty = true
            const slot = findChild(page.switcher, "emptySlot")
            tryVerify(() => slot.item !== null)
            const boxes = enterBoxes(slot.item)
            compare(boxes.length, 2)
            tryVerify(() => boxes[0].decided && boxes[1].decided)
            compare(boxes[0].animated, data.active)
            compare(boxes[1].animated, data.active)
            if (data.active)
                verify(boxes[1].progress < 1)
            else
                compare(boxes[1].progress, 1)
            // Either way the state ends fully shown.
            tryCompare(boxes[1], "progress", 1, 2000)
        }
    }
}
