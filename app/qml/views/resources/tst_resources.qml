import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ViewsTest

// The resources page: the automatic-update settings, the interval's validation and the rows of
// the four geo databases read from the home directory.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: resourcesComponent
        ResourcesPage {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: resourcesComponent
    }

    TestCase {
        name: "ResourcesPage"
        when: windowShown

        function init() {
            while (Navigator.depth > 0)
                Navigator.pop()
        }
        function page() { return host.currentPage }

        function test_interval_data() {
            return [
                { tag: "zero", text: "0", error: "The auto-update interval must be greater than 0" },
                { tag: "negative", text: "-3", error: "The auto-update interval must be greater than 0" },
                { tag: "letters", text: "ab", error: "Auto-update interval must be a number" },
                { tag: "empty", text: "", error: "Auto-update interval cannot be empty" },
                { tag: "twelve", text: "12", error: "", shown: "12 hours" },
                { tag: "one", text: "1", error: "", shown: "1 hour" },
            ]
        }
        function test_interval(data) {
            const model = page().model
            compare(model.intervalError(data.text), data.error)
            mouseClick(findChild(page(), "intervalRow"))
            tryCompare(Navigator, "depth", 1)
            const dialog = host.routes[host.routes.length - 1].popup
            const field = findChild(dialog, "inputField")
            field.text = data.text
            const confirm = findChild(dialog.footer, "confirmButton")
            // Submit checks the value: a wrong one keeps the dialog open with its message.
            if (data.error.length > 0) {
                mouseClick(confirm)
                compare(Navigator.depth, 1)
                compare(findChild(dialog, "errorText").text, data.error)
                verify(findChild(dialog, "errorText").visible)
            }
            if (data.error.length === 0) {
                mouseClick(confirm)
                tryCompare(model, "interval", Number(data.text))
                compare(model.intervalText, data.shown)
            } else {
                Navigator.pop()
            }
            tryCompare(Navigator, "depth", 0)
        }

        function test_autoUpdateRowAndSwitch() {
            const model = page().model
            const before = model.autoUpdate
            mouseClick(findChild(page(), "autoUpdateRow"), 40, 20)
            tryCompare(model, "autoUpdate", !before)
            const toggle = findChild(page(), "autoUpdateSwitch")
            compare(toggle.checked, !before)
            mouseClick(toggle)
            tryCompare(model, "autoUpdate", before)
        }

        function test_rowsShowFileInformation() {
            const model = page().model
            compare(model.rowCount(), 4)
            // No file yet: no size or age.
            compare(model.data(model.index(2, 0), 258), false)
            TestProbe.writeFile("GEOIP.dat", "00".repeat(1536))
            model.refresh(2)
            compare(model.data(model.index(2, 0), 257), "GEOIP")
            compare(model.data(model.index(2, 0), 258), true)
            compare(model.data(model.index(2, 0), 259), "1.5KB")
        }

        function test_addressValidation_data() {
            return [
                { tag: "empty", text: "", error: "cannot be empty" },
                { tag: "not an address", text: "geo", error: "must be a URL" },
                { tag: "ftp", text: "ftp://h/x.dat", error: "must be a URL" },
                { tag: "https", text: "https://h/x.dat", error: "" },
            ]
        }
        function test_addressValidation(data) {
            compare(page().model.urlError(data.text), data.error)
        }

        function test_unchangedAddressStoresNothing() {
            const model = page().model
            const url = model.data(model.index(0, 0), 261)
            verify(url.length > 0)
            compare(model.setUrl(0, url), "")
            compare(model.setUrl(0, "https://mirror.invalid/GEOIP.metadb"), "")
            compare(model.data(model.index(0, 0), 261), "https://mirror.invalid/GEOIP.metadb")
        }
    }
}
