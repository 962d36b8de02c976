import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import OverwriteGroupsTest

// The custom proxy group pages over a real database: adding, editing, reordering and deleting
// groups with every refusal; the leave question; the member editor's staged removals and the add
// page's staged additions reaching the group once; invalid members and filters marked; a profile
// of 2,000 proxies and 300 groups.
Item {
    id: root
    width: 500
    height: 800

    Component {
        id: blankPage
        Item {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: blankPage
    }
    Component {
        id: viewComponent
        CustomProxyGroupsView {
            anchors.fill: parent
        }
    }

    TestCase {
        name: "OverwriteGroups"
        when: windowShown

        property var view: null

        function init() {
            Fixture.useConfig(0)
            Fixture.setGroups([])
        }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
            if (view)
                view.destroy()
            view = null
            wait(0)
            Fixture.advance(1000)
        }
        function openView() {
            view = viewComponent.createObject(host, { profileId: Fixture.profileId() })
            verify(view)
            return view
        }
        function topRoute() { return host.routes[host.routes.length - 1] }
        function dialog() {
            const route = topRoute()
            return route && route.popup && route.popup.text !== undefined ? route.popup : null
        }
        function answer(button) {
            mouseClick(findChild(dialog().footer, button))
        }
        function expectMessage(text) {
            tryVerify(() => dialog() !== null)
            compare(dialog().text, text)
            answer("confirmButton")
            tryVerify(() => dialog() === null)
        }
        // The group sheet's first page, once open.
        function sheetPage() {
            const route = host.routes[0]
            return route && route.handle.item ? findChild(route.handle.item, "editProxyGroupView") : null
        }
        function openGroup(name) {
            const row = findChild(view, "groupRow_" + name)
            verify(row, name)
            mouseClick(row)
            tryVerify(() => sheetPage() !== null)
            return sheetPage()
        }
        function openNew() {
            mouseClick(findChild(view, "addButton"))
            tryVerify(() => sheetPage() !== null)
            return sheetPage()
        }
        // The sheet's Save action: the header's button with that tip.
        function findTip(item, tip) {
            if (item.tip === tip && item.visible)
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = findTip(item.children[i], tip)
                if (found)
                    return found
            }
            return null
        }
        function clickSave(page) {
            const button = findTip(page, "Save")
            verify(button)
            mouseClick(button)
        }
        // Scrolls the sheet's form to the row and presses it.
        function clickRow(page, name) {
            const row = findChild(page, name)
            verify(row, name)
            const form = findChild(page, "groupForm")
            // Brings the row's middle to the form's middle, as far as the form scrolls.
            const offset = row.mapToItem(form, 0, row.height / 2).y - form.height / 2
            form.contentY = Math.max(0, Math.min(form.contentY + offset, form.contentHeight - form.height))
            mouseClick(row)
        }
        function typeInto(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            if (text.length === 0)
                keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
        }
        function field(page, name) {
            const found = findChild(page, name)
            verify(found, name)
            return found
        }
        function sameList(actual, expected) {
            return JSON.stringify(actual) === JSON.stringify(expected)
        }
        function groupNamed(name) {
            return Fixture.groups().find(g => g.name === name)
        }
        // Whether the list marks the group as abnormal.
        function groupMarked(name) {
            const row = findChild(view, "groupRow_" + name)
            const tip = row ? findChild(row, "groupInvalidTip") : null
            return tip !== null && tip.visible && row.invalid
        }
        // The page on top of the sheet's own stack.
        function innerTop(page) {
            return page.StackView.view.currentItem
        }

        function test_addEditReorderDelete() {
            openView()
            tryVerify(() => findChild(view, "emptyState") !== null)
            // Add: the new group's sheet has no Delete row and no Action header.
            let page = openNew()
            compare(page.title, "Add proxy group")
            verify(!findChild(page, "deleteRow").visible)
            typeInto(field(page, "nameField"), "Alpha")
            clickSave(page)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => sameList(Fixture.storedNames(), ["Alpha"]))
            tryVerify(() => findChild(view, "groupRow_Alpha") !== null)
            compare(groupNamed("Alpha").type, "Selector")

            // Edit under another name and type; the id is kept.
            const id = groupNamed("Alpha").id
            page = openGroup("Alpha")
            compare(page.title, "Edit proxy group")
            verify(findChild(page, "deleteRow").visible)
            typeInto(field(page, "nameField"), "Beta")
            page.editor.setType("URLTest")
            clickSave(page)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => sameList(Fixture.storedNames(), ["Beta"]))
            compare(groupNamed("Beta").id, id)
            compare(groupNamed("Beta").type, "URLTest")

            // Saving an existing group under its own name succeeds.
            page = openGroup("Beta")
            page.editor.flip("hidden")
            clickSave(page)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => groupNamed("Beta").hidden === true)

            // Reorder through the list's move report: the first row goes last.
            Fixture.setGroups([{ name: "A" }, { name: "B" }, { name: "C" }])
            tryVerify(() => findChild(view, "groupRow_C") !== null)
            findChild(view, "overwriteEditorList").moved(0, 2)
            tryVerify(() => sameList(Fixture.groupNames(), ["B", "C", "A"]))

            // Delete from the sheet after the question; cancelling keeps the group.
            page = openGroup("C")
            clickRow(page, "deleteRow")
            tryVerify(() => dialog() !== null)
            compare(dialog().text, "Are you sure you want to delete this proxy group?")
            answer("cancelButton")
            tryVerify(() => dialog() === null)
            compare(Navigator.depth, 1)
            clickRow(page, "deleteRow")
            tryVerify(() => dialog() !== null)
            answer("confirmButton")
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => sameList(Fixture.storedNames(), ["B", "A"]))
        }

        function test_refusals_data() {
            return [
                { tag: "empty name", name: "", message: "Proxy group name cannot be empty" },
                { tag: "taken name", name: "Alpha", message: "Duplicate proxy group name" },
            ]
        }
        function test_refusals(data) {
            Fixture.setGroups([{ name: "Alpha" }])
            openView()
            tryVerify(() => findChild(view, "groupRow_Alpha") !== null)
            // By the Save action, then by the leave question's confirmation.
            const page = openNew()
            typeInto(field(page, "nameField"), data.name)
            if (data.name === "")
                page.editor.flip("disableUDP") // a change, so leaving asks
            clickSave(page)
            expectMessage(data.message)
            compare(Navigator.depth, 1)
            Navigator.back()
            tryVerify(() => dialog() !== null)
            compare(dialog().text, "Data changes detected. Save them?")
            answer("confirmButton")
            expectMessage(data.message)
            compare(Navigator.depth, 1)
            compare(Fixture.storedNames(), ["Alpha"])
        }

        function test_blankNameIsStoredAndLeavingSaves() {
            openView()
            const page = openNew()
            typeInto(field(page, "nameField"), " ")
            // Leaving with changes asks; confirming stores.
            Navigator.back()
            tryVerify(() => dialog() !== null)
            answer("confirmButton")
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => sameList(Fixture.storedNames(), [" "]))
        }

        function test_fieldRules() {
            openView()
            const page = openNew()
            typeInto(field(page, "nameField"), "x".repeat(65))
            compare(page.group.name.length, 64)
            typeInto(field(page, "intervalField"), "12345678901")
            compare(page.group.interval, 1234567890)
            typeInto(field(page, "intervalField"), "")
            compare(page.group.interval, null)
            typeInto(field(page, "maxFailedTimesField"), "3a")
            compare(page.group.maxFailedTimes, 3)
            // A filter that does not compile is marked; a valid one is not; emptied stays text.
            typeInto(field(page, "filterField"), "(HK")
            verify(findChild(page, "filterRow").invalid)
            typeInto(field(page, "filterField"), "^HK|JP$")
            verify(!findChild(page, "filterRow").invalid)
            typeInto(field(page, "excludeFilterField"), "[a-")
            verify(findChild(page, "excludeFilterRow").invalid)
            typeInto(field(page, "excludeFilterField"), "")
            verify(!findChild(page, "excludeFilterRow").invalid)
            compare(page.group.excludeFilter, "")
            // Hide from list on, then off: stored false, not absent.
            clickRow(page, "hiddenRow")
            compare(page.group.hidden, true)
            clickRow(page, "hiddenRow")
            compare(page.group.hidden, false)
            // A chosen history entry is written and the editor goes.
            clickRow(page, "iconRow")
            tryVerify(() => innerTop(page).objectName === "iconEditView")
            compare(innerTop(page).icon, "")
            innerTop(page).choose("http://127.0.0.1:9/a.png")
            tryVerify(() => innerTop(page) === page)
            compare(page.group.icon, "http://127.0.0.1:9/a.png")
            // Escape cancels the edit: the typed address is dropped and the icon stays.
            clickRow(page, "iconRow")
            tryVerify(() => innerTop(page).objectName === "iconEditView")
            compare(innerTop(page).icon, "http://127.0.0.1:9/a.png")
            typeInto(innerTop(page).field, "http://127.0.0.1:9/b.png")
            keyClick(Qt.Key_Escape)
            tryVerify(() => innerTop(page) === page)
            compare(page.group.icon, "http://127.0.0.1:9/a.png")
            // The back button confirms an emptied field: the empty text is written.
            clickRow(page, "iconRow")
            tryVerify(() => innerTop(page).objectName === "iconEditView")
            typeInto(innerTop(page).field, "")
            mouseClick(findChild(innerTop(page), "sheetBackButton"))
            tryVerify(() => innerTop(page) === page)
            compare(page.group.icon, "")
        }

        function test_invalidMembersMarked() {
            Fixture.setGroups([{ name: "G", proxies: ["Tokyo", "Gone"], use: ["prov-a"] }, { name: "H", use: ["nope"] }])
            openView()
            tryVerify(() => findChild(view, "groupRow_G") !== null)
            tryVerify(() => groupMarked("G"))
            tryVerify(() => groupMarked("H"))
            const page = openGroup("G")
            tryVerify(() => findChild(page, "proxiesRow").invalid)
            verify(!findChild(page, "providersRow").invalid)
            // The member page marks the missing name and shows each proxy's type.
            clickRow(page, "proxiesRow")
            tryVerify(() => innerTop(page).objectName === "editProxiesView")
            const members = innerTop(page)
            tryVerify(() => findChild(members, "dismissItem_Gone") !== null)
            verify(findChild(members, "dismissItem_Gone").isError)
            verify(!findChild(members, "dismissItem_Tokyo").isError)
            compare(findChild(members, "dismissRow_Tokyo").subtitle, "ss")
            // Removing it clears the marks; once saved, the list's too.
            mouseClick(findChild(findChild(members, "dismissRow_Gone"), "removeButton"))
            Fixture.advance(450)
            tryVerify(() => sameList(members.members.names, ["Tokyo"]))
            Navigator.back()
            tryVerify(() => !findChild(page, "proxiesRow").invalid)
            clickSave(page)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => findChild(view, "groupRow_G") !== null && !groupMarked("G"))
        }

        function test_stagedRemovalsCommitOnce() {
            Fixture.setGroups([{ name: "G", proxies: ["Tokyo", "Paris", "Oslo", "DIRECT"] }])
            openView()
            tryVerify(() => findChild(view, "groupRow_G") !== null)
            const page = openGroup("G")
            clickRow(page, "proxiesRow")
            tryVerify(() => innerTop(page).objectName === "editProxiesView")
            const members = innerTop(page)
            tryVerify(() => findChild(members, "dismissRow_DIRECT") !== null)
            compare(findChild(members, "dismissRow_DIRECT").subtitle, "direct")
            const spy = createTemporaryObject(signalSpy, members, { target: members.members, signalName: "namesChanged" })
            for (const name of ["Tokyo", "Paris", "Oslo"]) {
                mouseClick(findChild(findChild(members, "dismissRow_" + name), "removeButton"))
                tryVerify(() => findChild(members, "dismissRow_" + name).isDismissed)
                Fixture.advance(100)
            }
            // 449 ms after the third removal: nothing yet; then one change.
            Fixture.advance(349)
            compare(spy.count, 0)
            compare(page.group.proxies, ["Tokyo", "Paris", "Oslo", "DIRECT"])
            Fixture.advance(1)
            tryCompare(spy, "count", 1)
            compare(members.members.names, ["DIRECT"])
            compare(Fixture.pendingTags(), [])

            // Leaving the page right after a removal commits it at once.
            Fixture.setGroups([{ name: "G", proxies: ["Tokyo", "Paris"] }])
            mouseClick(findChild(findChild(members, "dismissRow_DIRECT"), "removeButton"))
            tryVerify(() => Fixture.pendingTags().length === 1)
            Navigator.back()
            tryVerify(() => innerTop(page) === page)
            tryVerify(() => sameList(page.group.proxies, []))
            compare(Fixture.pendingTags(), [])
        }

        function test_stagedAdditionsAndPicker() {
            Fixture.setGroups([{ name: "G", proxies: ["Tokyo"] }, { name: "H" }])
            openView()
            tryVerify(() => findChild(view, "groupRow_G") !== null)
            const page = openGroup("G")
            clickRow(page, "proxiesRow")
            tryVerify(() => innerTop(page).objectName === "editProxiesView")
            const members = innerTop(page)
            mouseClick(findChild(members, "addButton"))
            tryVerify(() => innerTop(page).objectName === "addProxiesView")
            const picker = innerTop(page)
            // The group itself and its members are not offered.
            tryVerify(() => findChild(picker, "pickerRow_Paris") !== null)
            verify(findChild(picker, "pickerRow_H") !== null)
            verify(findChild(picker, "pickerRow_G") === null)
            verify(findChild(picker, "pickerRow_Tokyo") === null)
            verify(findChild(picker, "pickerRow_DIRECT") !== null)
            // Each with its type, the basic strategies with their own name in lower case.
            compare(findChild(picker, "pickerRow_DIRECT").subtitle, "direct")
            compare(findChild(picker, "pickerRow_Paris").subtitle, "vmess")
            compare(findChild(picker, "pickerRow_H").subtitle, "select")

            const spy = createTemporaryObject(signalSpy, members, { target: members.members, signalName: "namesChanged" })
            mouseClick(findChild(findChild(picker, "pickerRow_Oslo"), "addNameButton"))
            Fixture.advance(100)
            mouseClick(findChild(findChild(picker, "pickerRow_Paris"), "addNameButton"))
            Fixture.advance(349)
            compare(spy.count, 0)
            Fixture.advance(1)
            tryCompare(spy, "count", 1)
            // In the order they were pressed, after the existing ones; they leave the page.
            compare(members.members.names, ["Tokyo", "Oslo", "Paris"])
            tryVerify(() => findChild(picker, "pickerRow_Paris") === null)

            // Another section commits on its own; leaving the picker commits at once.
            mouseClick(findChild(findChild(picker, "pickerRow_DIRECT"), "addNameButton"))
            mouseClick(findChild(findChild(picker, "pickerRow_H"), "addNameButton"))
            Navigator.back()
            tryVerify(() => innerTop(page) === members)
            tryVerify(() => members.members.names.length === 5)
            compare(members.members.names.slice(0, 3), ["Tokyo", "Oslo", "Paris"])
            verify(members.members.names.indexOf("DIRECT") > 2 && members.members.names.indexOf("H") > 2)
            compare(Fixture.pendingTags(), [])
        }

        function test_providersPickerAndIncludeAll() {
            Fixture.setGroups([{ name: "G", use: ["prov-a"] }])
            openView()
            tryVerify(() => findChild(view, "groupRow_G") !== null)
            const page = openGroup("G")
            clickRow(page, "providersRow")
            tryVerify(() => innerTop(page).objectName === "editProxyProvidersView")
            const members = innerTop(page)
            // The include-all switch flips the stored flag on each press.
            mouseClick(findChild(members, "includeAllSwitch"))
            compare(page.group.includeAllProviders, true)
            mouseClick(findChild(members, "includeAllSwitch"))
            compare(page.group.includeAllProviders, false)
            mouseClick(findChild(members, "addButton"))
            tryVerify(() => innerTop(page).objectName === "addProxyProvidersView")
            const picker = innerTop(page)
            tryVerify(() => findChild(picker, "pickerRow_prov-b") !== null)
            verify(findChild(picker, "pickerRow_prov-a") === null)
            mouseClick(findChild(findChild(picker, "pickerRow_prov-b"), "addNameButton"))
            Fixture.advance(350)
            // Every provider is used: nothing left to offer.
            tryVerify(() => findChild(picker, "pickerEmpty") !== null)
            compare(page.group.use, ["prov-a", "prov-b"])
            Navigator.back()
            tryVerify(() => innerTop(page) === members)
            // With include-all on, the sheet's row shows the check instead of the count.
            members.members.flipIncludeAll()
            Navigator.back()
            tryVerify(() => innerTop(page) === page)
            const row = findChild(page, "providersRow")
            tryVerify(() => findChild(row, "includeAllCheck") !== null && findChild(row, "includeAllCheck").visible)
        }

        function test_emptyMemberList() {
            Fixture.setGroups([{ name: "G" }])
            openView()
            tryVerify(() => findChild(view, "groupRow_G") !== null)
            const page = openGroup("G")
            clickRow(page, "proxiesRow")
            tryVerify(() => innerTop(page).objectName === "editProxiesView")
            const members = innerTop(page)
            verify(findChild(members, "membersEmpty").visible)
            compare(findChild(members, "membersEmpty").label, "Proxies are empty")
            verify(!findChild(members, "membersList").visible)
        }

        function test_largeProfile() {
            Fixture.useConfig(2000)
            const groups = []
            for (let i = 0; i < 300; ++i)
                groups.push({ name: "group-" + i, proxies: i === 0 ? ["node-0000", "node-0001"] : [] })
            Fixture.setGroups(groups)
            openView()
            const list = findChild(view, "overwriteEditorList")
            tryCompare(list, "count", 300)
            // Rows are made as they come into view.
            verify(findChild(view, "groupRow_group-0") !== null)
            verify(findChild(view, "groupRow_group-299") === null)
            const page = openGroup("group-0")
            clickRow(page, "proxiesRow")
            tryVerify(() => innerTop(page).objectName === "editProxiesView")
            mouseClick(findChild(innerTop(page), "addButton"))
            tryVerify(() => innerTop(page).objectName === "addProxiesView")
            const picker = innerTop(page)
            const pickerList = findChild(picker, "pickerList")
            // Headers of three sections, DIRECT and REJECT, 299 groups, 1998 proxies.
            tryCompare(pickerList, "count", 3 + 2 + 299 + 1998)
            verify(findChild(picker, "pickerRow_node-1999") === null)
            pickerList.positionViewAtEnd()
            tryVerify(() => findChild(picker, "pickerRow_node-1999") !== null)
        }

        Component {
            id: signalSpy
            SignalSpy {}
        }
    }
}
