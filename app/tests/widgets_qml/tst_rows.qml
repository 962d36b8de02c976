import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import QtTest
import Ostrel.Widgets

// List rows and their results, grouped rows and sections, chips.
Item {
    id: root
    width: 1000
    height: 700

    Component {
        id: homePage
        Page {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }
    Component {
        id: toggleRow
        ListItem {
            width: 400
            kind: ListItem.Toggle
            title: "Allow LAN"
            value: false
            property var results: []
            onSwitched: v => results.push(v)
        }
    }
    Component {
        id: optionsRow
        ConfigOptionsItem {
            width: 400
            title: "Mode"
            options: ["rule", "global", "direct"]
            value: "rule"
            property var written: []
            property var picks: []
            onPicked: r => picks.push(r)
            onWrite: v => written.push(v)
        }
    }
    Component {
        id: groupOf
        SectionV3 {
            width: 400
            title: "Group"
            property alias first: a
            property alias second: b
            property alias third: c
            DecorationListItem { id: a; Layout.fillWidth: true; title: "A" }
            DecorationListItem { id: b; Layout.fillWidth: true; title: "B" }
            DecorationListItem { id: c; Layout.fillWidth: true; title: "C" }
        }
    }
    Component {
        id: plainSection
        Section {
            width: 400
            title: "Plain"
            property alias first: x
            ListItem { id: x; Layout.fillWidth: true; title: "X" }
            ListItem { Layout.fillWidth: true; title: "Y" }
        }
    }
    Component {
        id: openRow
        ListItem {
            width: 300
            kind: ListItem.Open
            title: "Open"
            property int results: 0
            page: Component { Page {} }
            onOpened: results += 1
        }
    }
    Component {
        id: draggedRow
        ProxyDecorator {
            property alias row: inner
            DecorationListItem { id: inner; width: 300; title: "Dragged"; Scope.itemPosition: Scope.StartAndEnd }
        }
    }
    Component {
        id: lonelyRow
        DecorationListItem { width: 300; title: "Alone" }
    }

    TestCase {
        name: "Rows"
        when: windowShown

        function test_toggleRowReportsTheNegatedValue() {
            const row = createTemporaryObject(toggleRow, root)
            mouseClick(row, 40, row.height / 2)
            const sw = findChild(row, "rowSwitch")
            verify(sw)
            mouseClick(sw)
            compare(row.results, [true, true])
            // The switch follows the owner's value, not its own clicks.
            compare(sw.checked, false)
            row.value = true
            compare(sw.checked, true)
            mouseClick(row, 40, row.height / 2)
            compare(row.results[2], false)
        }

        function test_optionsRow_data() {
            return [
                { tag: "chosen", choose: 1, picked: "global", written: ["global"] },
                { tag: "dismissed", choose: -1, picked: undefined, written: [] },
            ]
        }
        function test_optionsRow(data) {
            const row = createTemporaryObject(optionsRow, root)
            compare(findChild(row, "tileSubtitle").text, "rule")
            mouseClick(row)
            tryVerify(() => Navigator.depth === 1)
            const list = findChild(host.routes[host.routes.length - 1].handle.item, "optionsList")
            verify(list)
            waitForRendering(list)
            if (data.choose >= 0) {
                const option = findChild(list, "option" + data.choose)
                verify(option)
                compare(findChild(findChild(list, "option0"), "rowRadio").checked, true)
                mouseClick(option)
            } else {
                keyClick(Qt.Key_Escape)
            }
            tryVerify(() => row.picks.length === 1)
            compare(row.picks[0], data.picked)
            compare(row.written, data.written)
            tryCompare(Navigator, "depth", 0)
        }

        function test_groupedRowsRoundTheirOuterCorners() {
            const group = createTemporaryObject(groupOf, root)
            compare([group.first.position, group.second.position, group.third.position],
                    [Scope.Start, Scope.Middle, Scope.End])
            compare([group.first.topRadius, group.first.bottomRadius], [24, 0])
            compare([group.second.topRadius, group.second.bottomRadius], [0, 0])
            compare([group.third.topRadius, group.third.bottomRadius], [0, 24])
            compare([group.first.showsDivider, group.second.showsDivider, group.third.showsDivider], [true, true, false])

            // Hiding rows retags the rest; one row left is rounded all round without a divider.
            group.second.visible = false
            group.third.visible = false
            compare(group.first.position, Scope.StartAndEnd)
            compare([group.first.topRadius, group.first.bottomRadius], [24, 24])
            verify(!group.first.showsDivider)
            // No shown rows: no title either.
            group.first.visible = false
            compare(group.count, 0)
            compare(findChild(group, "headerTitle").parent.parent.visible, false)
        }

        function test_openRowChoosesPageOrSheet_data() {
            return [
                { tag: "desktop side sheet", width: 1000, forceFull: false, kind: "extend" },
                { tag: "desktop full page", width: 1000, forceFull: true, kind: "page" },
                { tag: "mobile", width: 500, forceFull: false, kind: "page" },
            ]
        }
        function test_openRowChoosesPageOrSheet(data) {
            root.width = data.width
            const row = createTemporaryObject(openRow, root, { forceFull: data.forceFull })
            mouseClick(row)
            tryCompare(Navigator, "depth", 1)
            const route = host.routes[host.routes.length - 1]
            compare(route.handle.kind, data.kind)
            Navigator.back()
            tryCompare(Navigator, "depth", 0)
            tryCompare(row, "results", 1)
            root.width = 1000
        }

        function test_filledErrorCardKeepsItsBorder() {
            const card = createTemporaryObject(lonelyRow, root, { isError: true })
            compare(card.type, CommonCard.Filled)
            compare(card.borderColor, Theme.error)
            card.isError = false
            compare(card.borderColor.a, 0)
        }

        function test_draggedCopyIsSquareWithoutDivider() {
            const decorator = createTemporaryObject(draggedRow, root)
            const row = decorator.row
            compare([row.topRadius, row.bottomRadius], [0, 0])
            verify(!row.showsDivider)
            verify(!row.enabled)
            decorator.progress = 1
            compare(row.parent.scale, 1.02)
        }

        function test_rowOutsideAGroupIsSquareWithADivider() {
            const row = createTemporaryObject(lonelyRow, root)
            compare(row.position, Scope.NoPosition)
            compare([row.topRadius, row.bottomRadius], [0, 0])
            verify(row.showsDivider)
            row.isError = true
            verify(!row.showsDivider)
        }

        function test_sectionDividersAndMargins() {
            const section = createTemporaryObject(plainSection, root)
            const header = findChild(section, "sectionHeader")
            compare(header.topInset, 24)
            section.isFirst = true
            compare(header.topInset, 8)
            compare(findChild(section, "sectionDividers").count, 1)
            section.separated = false
            compare(findChild(section, "sectionDividers").count, 0)
            section.separated = true
            section.first.visible = false
            compare(findChild(section, "sectionDividers").count, 0)
            // A plain section leaves the rows' positions alone.
            compare(section.first.Scope.itemPosition, Scope.NoPosition)
        }
    }

    Component {
        id: chipComponent
        CommonChip {
            label: "example.com"
            property int deletions: 0
            onDeleted: deletions += 1
        }
    }
    TestCase {
        name: "Chips"
        when: windowShown

        function test_chipRemoval() {
            const chip = createTemporaryObject(chipComponent, root, { deletable: true })
            compare(chip.rightPad, 6)
            const close = findChild(chip, "chipDelete")
            verify(close.visible)
            mouseClick(close)
            compare(chip.deletions, 1)

            const plain = createTemporaryObject(chipComponent, root)
            compare(plain.leftPad, 8)
            compare(plain.rightPad, 8)
            verify(!findChild(plain, "chipDelete").visible)
        }
    }

    Component {
        id: subscription
        SubscriptionInfoView {
            width: 400
            upload: 3 * 1073741824
            download: 5 * 1073741824
            total: 20 * 1073741824
            expire: 1798761600
        }
    }
    TestCase {
        name: "Subscription"
        when: windowShown

        function test_narrowViewDropsTheExpiry() {
            const view = createTemporaryObject(subscription, root)
            compare(findChild(view, "trafficText").text, "8GB / 20GB")
            verify(findChild(view, "expireText").visible)
            view.width = 90
            verify(!findChild(view, "expireText").visible)
            verify(findChild(view, "trafficText").visible)
            view.total = 0
            verify(!view.visible)
        }
    }
}
