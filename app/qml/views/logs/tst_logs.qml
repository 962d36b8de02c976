import QtQuick
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ListPagesTest

// The logs page: level chips and search filter the lines; the export action is there also with
// no lines.
Item {
    id: root
    width: 500
    height: 700

    Component { id: logsPage; LogsView { anchors.fill: parent } }

    TestCase {
        name: "Logs"
        when: windowShown

        function cleanup() { Feed.clear() }

        function test_emptyStateKeepsTheExportAction() {
            const page = createTemporaryObject(logsPage, root)
            verify(findChild(page, "emptySlot").visible)
            compare(page.iconActions.length, 1)
        }

        function test_levelChipAndSearchFilter() {
            Feed.addLog("info", "started listener")
            Feed.addLog("warning", "dns slow")
            Feed.addLog("error", "dial failed")
            Feed.addLog("info", "Warned once")
            const page = createTemporaryObject(logsPage, root)
            tryCompare(page.controller, "count", 4)

            // WARN: payloads with warn in any case and every warning line.
            page.controller.search("WARN")
            compare(page.controller.count, 2)
            page.controller.search("")

            // The chip of a warning line keeps the warning lines; a second level shows nothing.
            const list = findChild(page, "followedList")
            let chip = null
            for (let i = 0; i < list.count && !chip; ++i) {
                const item = list.itemAtIndex(i)
                if (item && item.level === "warning")
                    chip = findChild(item, "levelChip")
            }
            verify(chip)
            mouseClick(chip)
            compare(page.keywords, ["warning"])
            compare(page.controller.count, 1)
            page.addKeyword("error")
            compare(page.controller.count, 0)
        }
    }
}
