import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ProfilesTest

// The profiles page over the real database: cards with their figures and menus, updating all
// profiles with one failing source, choosing the current profile, sorting by drag and by keyboard
// (stored, so a restarted application reads the new order), and deleting after confirmation.
Item {
    id: root
    width: 1000
    height: 800

    // The pages of adding, editing, previewing and overriding come from elsewhere; here they only record.
    property var opened: []
    Component {
        id: pageComponent
        ProfilesView {
            function openAddProfile() { root.opened.push("add") }
            function openEditProfile(id) { root.opened.push("edit " + id) }
            function previewProfile(id) { root.opened.push("preview " + id) }
            function openOverride(id) { root.opened.push("override " + id) }
        }
    }
    Component {
        id: realPageComponent
        ProfilesView {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: pageComponent
    }

    TestCase {
        name: "ProfilesView"
        when: windowShown

        function page() { return host.currentPage }
        function pageState() { return page().pageState }
        function topRoute() { return host.routes[host.routes.length - 1] }
        function card(id) {
            tryVerify(() => findChild(page(), "profileCard_" + id) !== null)
            return findChild(page(), "profileCard_" + id)
        }
        function labels(items) { return items.map(item => item.label) }
        function menuLabels(id) {
            const items = card(id).menuItems
            const more = items.find(item => item.children !== undefined)
            return labels(items).join(",") + " | " + labels(more.children).join(",")
        }
        function reset(rows) {
            Probe.setProfiles(rows)
            tryCompare(pageState(), "count", rows.length)
        }
        function closeAll() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }
        function cleanup() { closeAll() }

        function test_1_emptyListShowsTheEmptyStateAndNoActions() {
            compare(pageState().count, 0)
            verify(!findChild(page(), "updateAllButton").parent.visible)
            verify(findChild(page(), "addProfileButton").visible)
            mouseClick(findChild(page(), "addProfileButton"))
            compare(root.opened, ["add"])
        }

        function test_2_cardsShowFiguresAndTheirMenus() {
            Probe.setManaged("4")
            reset([
                { id: 1, label: "<b>Alpha</b>", url: Probe.url("/alpha"), updatedHoursAgo: 3, total: 10737418240, used: 2147483648 },
                { id: 2, label: "Beta", url: Probe.url("/beta"), updatedHoursAgo: 48, total: 0, used: 0 },
                { id: 3, label: "", url: "" },
                { id: 4, label: "Managed", url: Probe.url("/alpha"), updatedHoursAgo: 24 * 400 },
            ])
            const alpha = card("1")
            // Labels from outside are plain text.
            compare(findChild(alpha, "profileLabel").text, "<b>Alpha</b>")
            compare(findChild(alpha, "profileLabel").textFormat, Text.PlainText)
            verify(findChild(alpha, "subscriptionView").visible)
            compare(findChild(alpha, "trafficText").text, "2GB / 10GB")
            compare(findChild(alpha, "lastUpdateText").text, "3 hours ago")
            // No total: no figures.
            verify(!findChild(card("2"), "subscriptionView").visible)
            compare(findChild(card("2"), "lastUpdateText").text, "2 days ago")
            // A file profile without a label shows its id and no date.
            compare(findChild(card("3"), "profileLabel").text, "3")
            compare(findChild(card("3"), "lastUpdateText").text, "")
            verify(findChild(card("4"), "managedBadge").visible)
            verify(!findChild(alpha, "managedBadge").visible)
            compare(findChild(card("4"), "lastUpdateText").text, "1 year ago")

            compare(menuLabels("1"), "Edit,Preview,Sync,More,Delete | Override,Subscription info,Copy link,Export file")
            compare(menuLabels("2"), "Edit,Preview,Sync,More,Delete | Override,Copy link,Export file")
            compare(menuLabels("3"), "Edit,Preview,More,Delete | Override,Export file")
            compare(menuLabels("4"), "Edit,Preview,Sync,More | Override,Copy link,Export file")
            verify(card("1").menuItems[4].danger)
            verify(card("1").menuItems.slice(0, 4).every(item => !item.danger))

            // The menu opens from the card's button, and its entries reach the page.
            mouseClick(findChild(alpha, "profileMore"))
            tryCompare(Navigator, "depth", 1)
            closeAll()
            root.opened = []
            card("1").menuItems[0].onPressed()
            card("1").menuItems[1].onPressed()
            card("1").menuItems[3].children[0].onPressed()
            compare(root.opened, ["edit 1", "preview 1", "override 1"])
            // The subscription dialog of the card.
            card("1").menuItems[3].children[1].onPressed()
            tryCompare(Navigator, "depth", 1)
            closeAll()
            Probe.setManaged("0")
        }

        function test_3_gridColumnsFollowTheWidth_data() {
            return [
                { tag: "narrow", width: 300, columns: 1 },
                { tag: "just below two", width: 270 * 2 + 14 + 32 - 1, columns: 1 },
                { tag: "two", width: 270 * 2 + 14 + 32, columns: 2 },
                { tag: "desktop", width: 1000, columns: 3 },
            ]
        }
        function test_3_gridColumnsFollowTheWidth(data) {
            compare(pageState().columns(data.width, 14, 1), data.columns)
        }

        function test_4_updateAllWithOneFailingSource() {
            reset([
                { id: 1, label: "Alpha", url: Probe.url("/alpha") },
                { id: 2, label: "Broken", url: Probe.url("/missing") },
                { id: 3, label: "File", url: "" },
            ])
            Probe.writeFile("3", "mode: rule\n")
            const button = findChild(page(), "updateAllButton")
            mouseClick(button)
            verify(pageState().updatingAll)
            // A second press while the first run goes starts nothing more.
            mouseClick(button)
            tryCompare(pageState(), "updatingAll", false, 10000)
            // One dialog lists the failure; the other subscription got its figures.
            tryCompare(Navigator, "depth", 1)
            const dialog = topRoute().popup
            compare(dialog.rows.length, 1)
            compare(dialog.rows[0].label, "Broken")
            // The figures are stored as the database confirms the write.
            tryVerify(() => Probe.subscriptionOf("Alpha") === "2097152/10737418240")
            compare(pageState().updatingIds, [])
            tryCompare(findChild(card("1"), "trafficText"), "text", "3MB / 10GB")
            mouseClick(findChild(dialog.footer, "confirmButton"))
            tryCompare(Navigator, "depth", 0)
            // When every download succeeds nothing is shown.
            reset([{ id: 1, label: "Alpha", url: Probe.url("/alpha") }])
            mouseClick(button)
            tryCompare(pageState(), "updatingAll", false, 10000)
            wait(50)
            compare(Navigator.depth, 0)
        }

        function test_5_choosingAProfileAppliesIt() {
            reset([
                { id: 1, label: "Alpha", url: Probe.url("/alpha") },
                { id: 2, label: "Beta", url: Probe.url("/beta") },
            ])
            Probe.writeFile("1", "mode: rule\n")
            Probe.writeFile("2", "mode: rule\n")
            Probe.setCurrent("1")
            tryVerify(() => card("1").selected)
            const before = Probe.setups()
            mouseClick(card("2"))
            compare(Probe.currentId(), "2")
            verify(card("2").selected)
            verify(!card("1").selected)
            tryVerify(() => Probe.setups() > before)
        }

        function openSort() {
            mouseClick(findChild(page(), "sortButton"))
            tryCompare(Navigator, "depth", 1)
            const sheet = page().sortHandle.item
            tryVerify(() => findChild(sheet, "profilesSortList") !== null)
            const list = findChild(sheet, "profilesSortList")
            tryVerify(() => list.itemAtIndex(list.count - 1) !== null)
            waitForRendering(list)
            return list
        }

        function test_6_sortByDragAndKeyboardIsStored() {
            reset([
                { id: 1, label: "A", url: "" },
                { id: 2, label: "B", url: "" },
                { id: 3, label: "C", url: "" },
            ])
            // Closing without Save keeps the stored order.
            let list = openSort()
            list.itemAtIndex(0).forceActiveFocus()
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            closeAll()
            compare(Probe.labels(), ["A", "B", "C"])

            // Drag the first row by its handle below the last one, then save.
            list = openSort()
            const first = list.itemAtIndex(0)
            const x = list.width - 12
            const y = first.y - list.contentY + first.height / 2
            const distance = list.itemAtIndex(2).y - first.y + 4
            mousePress(list, x, y)
            for (let i = 1; i <= 8; ++i)
                mouseMove(list, x, y + distance * i / 8)
            mouseRelease(list, x, y + distance)
            compare(page().sortHandle.item.rows.map(row => row.label), ["B", "C", "A"])
            mouseClick(findChild(page().sortHandle.item, "sortSaveButton"))
            tryCompare(Navigator, "depth", 0)
            compare(Probe.labels(), ["B", "C", "A"])
            tryVerify(() => Probe.restartedLabels().join() === "B,C,A")

            // The keyboard: the focused row moves up with Ctrl+Up.
            list = openSort()
            list.itemAtIndex(2).forceActiveFocus()
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            tryVerify(() => list.itemAtIndex(1) && list.itemAtIndex(1).activeFocus)
            keyClick(Qt.Key_Up, Qt.ControlModifier)
            compare(page().sortHandle.item.rows.map(row => row.label), ["A", "B", "C"])
            mouseClick(findChild(page().sortHandle.item, "sortSaveButton"))
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => Probe.restartedLabels().join() === "A,B,C")
        }

        function test_6b_sortKeepsChangesMadeWhileTheSheetWasOpen() {
            reset([
                { id: 1, label: "A", url: "" },
                { id: 2, label: "B", url: "" },
                { id: 3, label: "C", url: "" },
            ])
            const list = openSort()
            list.itemAtIndex(0).forceActiveFocus()
            keyClick(Qt.Key_Down, Qt.ControlModifier)
            // Meanwhile B goes, D arrives and C is renamed: the sheet still shows its copy.
            Probe.setProfiles([{ id: 1, label: "A", url: "" }, { id: 3, label: "C2", url: "" }, { id: 4, label: "D", url: "" }])
            compare(page().sortHandle.item.rows.map(row => row.label), ["B", "A", "C"])
            mouseClick(findChild(page().sortHandle.item, "sortSaveButton"))
            tryCompare(Navigator, "depth", 0)
            // Nothing comes back or gets lost, and the rename stays.
            compare(Probe.labels(), ["A", "C2", "D"])
            tryVerify(() => Probe.restartedLabels().join() === "A,C2,D")
        }

        function test_7_deleteAsksFirst() {
            reset([
                { id: 1, label: "Keep", url: "" },
                { id: 2, label: "Gone", url: "" },
            ])
            Probe.writeFile("2", "mode: rule\n")
            Probe.setCurrent("2")
            const remove = () => card("2").menuItems.find(item => item.danger).onPressed()
            remove()
            tryCompare(Navigator, "depth", 1)
            compare(topRoute().popup.text, "Are you sure you want to delete this Profile?")
            mouseClick(findChild(topRoute().popup.footer, "cancelButton"))
            tryCompare(Navigator, "depth", 0)
            compare(pageState().count, 2)
            remove()
            tryCompare(Navigator, "depth", 1)
            mouseClick(findChild(topRoute().popup.footer, "confirmButton"))
            tryCompare(pageState(), "count", 1)
            tryVerify(() => !Probe.fileExists("2"))
            // The current profile moved to the one left.
            tryVerify(() => Probe.currentId() === "1")
            tryVerify(() => Probe.restartedLabels().join() === "Keep")
        }

        function test_8_exportOffersTheShownName() {
            reset([{ id: 5, label: "", url: "" }])
            Probe.writeFile("5", "mode: rule\n")
            Probe.cancelSave(true)
            let done = false
            pageState().exportFile("5").then(saved => { done = true; verify(!saved) })
            tryVerify(() => done)
            Probe.cancelSave(false)
            done = false
            pageState().exportFile("5").then(saved => { done = true; verify(saved) })
            tryVerify(() => done)
            compare(Probe.savedNames(), ["5", "5"])
        }

        // A profile whose file is gone exports nothing and gets no empty file in its place.
        function test_8b_exportOfAMissingFileLeavesItMissing() {
            reset([{ id: 6, label: "lost", url: "http://127.0.0.1:1/lost.yaml" }])
            verify(!Probe.fileExists("6"))
            let done = false
            pageState().exportFile("6").then(saved => { done = true; verify(!saved) })
            tryVerify(() => done)
            verify(!Probe.fileExists("6"))
        }

        // The add, edit and sort sheets fill what they open in: a page or bottom sheet in the
        // mobile view, a side sheet on the desktop.
        function test_9c_sheetsFillTheirSheet_data() {
            return [
                { tag: "add, mobile", width: 500, open: real => real.openAddProfile() },
                { tag: "add, desktop", width: 1000, open: real => real.openAddProfile() },
                { tag: "edit, mobile", width: 500, open: real => real.openEditProfile(7) },
                { tag: "edit, desktop", width: 1000, open: real => real.openEditProfile(7) },
                { tag: "sort, mobile", width: 500, open: real => real.openSort() },
                { tag: "sort, desktop", width: 1000, open: real => real.openSort() },
            ]
        }
        function test_9c_sheetsFillTheirSheet(data) {
            reset([{ id: 7, label: "Seventh", url: Probe.url("/alpha"), updatedHoursAgo: 1 },
                   { id: 8, label: "Eighth", url: Probe.url("/beta"), updatedHoursAgo: 2 }])
            root.width = data.width
            const real = Navigator.push(realPageComponent, {}).item
            tryVerify(() => real.pageState.count === 2)
            const handle = data.open(real)
            const content = handle.item
            tryVerify(() => content.width > 0 && content.height > 0)
            if (handle.kind !== "page") {
                tryCompare(content, "width", handle.root.width)
                compare(content.height, handle.root.height)
            }
            // A scaffolded content's body fills the rest of it; any content shows its rows.
            const body = findChild(content, "sheetBody")
            if (body) {
                tryVerify(() => body.height > 100, 1000, "body " + body.height)
                const inner = body.children[0]
                compare(inner.width, body.width)
                compare(inner.height, body.height)
                tryVerify(() => inner.implicitHeight > 100, 1000, "content " + inner.implicitHeight)
            } else {
                tryVerify(() => content.childrenRect.height > 100, 1000, "content " + content.childrenRect.height)
            }
            closeAll()
            root.width = 1000
        }

        function test_9_cardMenusOpenTheProfileViews() {
            reset([{ id: 7, label: "Seventh", url: Probe.url("/alpha"), updatedHoursAgo: 1 }])
            const real = Navigator.push(realPageComponent, {}).item
            tryVerify(() => real.pageState.count === 1)
            const edit = real.openEditProfile(7).item
            compare(edit.objectName, "editProfileView")
            compare(edit.profileId, "7")
            tryCompare(edit.nameField, "text", "Seventh")
            Navigator.pop()
            compare(real.openAddProfile().item.objectName, "addProfileView")
            Navigator.pop()
            const preview = real.previewProfile(7).item
            compare(preview.objectName, "previewProfileView")
            compare(preview.profileId, "7")
        }
    }
}
