import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import ProfileFormTest

// Adding a profile from an address, a file and a QR picture; editing its fields and its file;
// the preview of the built configuration. Over a real database, a local HTTP server and a core
// that refuses configurations holding "invalid".
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: emptyPage
        Item {}
    }
    Component {
        id: addSheet
        AddProfileView {}
    }
    Component {
        id: editSheet
        EditProfileView {}
    }
    Component {
        id: previewPage
        PreviewProfileView {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: emptyPage
    }

    TestCase {
        name: "ProfileForm"
        when: windowShown

        function init() {
            TestProbe.clear()
            tryVerify(() => TestProbe.profiles().length === 0)
        }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
            root.height = 800
        }

        function topRoute() { return host.routes[host.routes.length - 1] }
        function topDialog() { return topRoute().popup }
        function answer(confirm) {
            const dialog = topDialog()
            mouseClick(findChild(dialog.footer, confirm ? "confirmButton" : "cancelButton"))
        }
        function profile(id) { return TestProbe.profiles().find(p => p.id === id) }

        function openAdd() {
            const view = Navigator.showExtend(addSheet).item
            tryCompare(Navigator, "depth", 1)
            waitForRendering(view)
            return view
        }
        function openEdit(id) {
            const view = Navigator.showExtend(editSheet, { profileId: id }).item
            tryCompare(Navigator, "depth", 1)
            waitForRendering(view)
            return view
        }
        function typeIn(field, text) {
            field.forceActiveFocus()
            field.selectAll()
            if (text.length === 0)
                keyClick(Qt.Key_Delete)
            for (const ch of text)
                keyClick(ch)
        }

        function test_addressPromptRefusesAllButWebAddresses_data() {
            return [
                { tag: "empty", text: "", error: "cannot be empty" },
                { tag: "ftp", text: "ftp://example.org/sub", error: "must be a URL" },
                { tag: "no host", text: "http://", error: "must be a URL" },
                { tag: "words", text: "not an address", error: "must be a URL" },
                { tag: "https", text: "https://example.org/sub?token=1", error: "" },
            ]
        }
        function test_addressPromptRefusesAllButWebAddresses(data) {
            const view = openAdd()
            mouseClick(findChild(view, "add_url"))
            tryCompare(Navigator, "depth", 2)
            const dialog = topDialog()
            compare(dialog.title, "Import from URL")
            const field = findChild(dialog, "inputField")
            typeIn(field, data.text + " ")
            keyClick(Qt.Key_Backspace)
            compare(dialog.errorText, data.error)
            compare(findChild(dialog, "errorText").visible, data.error !== "")
            if (data.error !== "") {
                // Confirm keeps a refused address in the dialog, with its message.
                mouseClick(findChild(dialog.footer, "confirmButton"))
                compare(Navigator.depth, 2)
                verify(findChild(dialog, "errorText").visible)
            }
        }

        function test_addFromAddressStoresTheProfileWithItsFigures() {
            const view = openAdd()
            mouseClick(findChild(view, "add_url"))
            tryCompare(Navigator, "depth", 2)
            typeIn(findChild(topDialog(), "inputField"), TestProbe.url("/sub"))
            mouseClick(findChild(topDialog().footer, "confirmButton"))
            // The sheet closes as the download starts.
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => TestProbe.profiles().length === 1)
            const stored = TestProbe.profiles()[0]
            compare(stored.url, TestProbe.url("/sub"))
            compare([stored.upload, stored.download, stored.total], [1024, 2048, 10240])
            compare(stored.file, "proxies: []\n")
            compare(TestProbe.served(), ["/sub"])
        }

        function test_addressRefusedByTheActionStoresNothing() {
            // An address that does not pass the prompt never reaches the server either.
            openAdd().addState.addFromUrl("ftp://127.0.0.1/sub")
            tryVerify(() => TestProbe.shown().length === 1)
            compare(TestProbe.shown(), ["Please enter a valid profile URL"])
            compare(TestProbe.profiles().length, 0)
            compare(TestProbe.served(), [])
        }

        function test_addFromFileAndRefusedFile() {
            TestProbe.pickNext(TestProbe.writeFile("refused.yaml", "invalid: true\n"))
            mouseClick(findChild(openAdd(), "add_file"))
            tryVerify(() => TestProbe.shown().some(t => t.indexOf("not a configuration") >= 0))
            compare(TestProbe.profiles().map(p => p.label), [])

            TestProbe.pickNext(TestProbe.writeFile("mine.yaml", "mode: rule\n"))
            mouseClick(findChild(openAdd(), "add_file"))
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => TestProbe.profiles().length === 1)
            compare(TestProbe.profiles()[0].label, "mine.yaml")
            compare(TestProbe.profiles()[0].url, "")
            compare(TestProbe.profiles()[0].file, "mode: rule\n")
        }

        function test_addFromQrPicture() {
            TestProbe.pickNext(TestProbe.writeQr(TestProbe.url("/sub")))
            mouseClick(findChild(openAdd(), "add_qrcode"))
            tryVerify(() => TestProbe.profiles().length === 1)
            compare(TestProbe.profiles()[0].url, TestProbe.url("/sub"))
            compare(TestProbe.profiles()[0].total, 10240)
            tryCompare(Navigator, "depth", 0)
        }

        function test_fieldChecksShowOnSaveAndStoreNothing_data() {
            return [
                { tag: "empty name", field: "nameField", text: "", error: "Please enter the profile name" },
                { tag: "empty address", field: "urlField", text: "", error: "Please enter the profile URL" },
                { tag: "ftp address", field: "urlField", text: "ftp://example.org/sub", error: "Please enter a valid profile URL" },
                { tag: "empty interval", field: "intervalField", text: "", error: "Please enter the auto-update interval" },
            ]
        }
        function test_fieldChecksShowOnSaveAndStoreNothing(data) {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            const field = findChild(view, data.field)
            typeIn(field, data.text)
            // Nothing shows before Save.
            verify(!findChild(view, data.field + "Error").visible)
            mouseClick(findChild(view, "saveButton"))
            const error = findChild(view, data.field + "Error")
            tryVerify(() => error.visible)
            compare(error.text, data.error)
            compare(Navigator.depth, 1)
            compare(profile(id).label, "sub")
            compare(profile(id).url, TestProbe.url("/sub"))
        }

        function test_nameOnlyChangeStoresAtOnceWithoutDownload() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            typeIn(view.nameField, "renamed")
            // A zero interval is accepted.
            typeIn(view.intervalField, "0")
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => profile(id).label === "renamed")
            compare(profile(id).minutes, 0)
            TestProbe.advance(1000)
            wait(20)
            compare(TestProbe.served(), [])
        }

        function test_addressChangeDownloadsAfter300ms() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            typeIn(view.urlField, TestProbe.url("/next"))
            // Auto update off hides the interval; its text is still stored.
            mouseClick(findChild(view, "autoUpdateSwitch"))
            verify(!view.intervalField.visible)
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            TestProbe.advance(299)
            wait(20)
            compare(TestProbe.served(), [])
            TestProbe.advance(1)
            tryVerify(() => TestProbe.served().length === 1)
            compare(TestProbe.served(), ["/next"])
            tryVerify(() => profile(id).file === "mode: rule\n" && profile(id).url === TestProbe.url("/next"))
            compare(profile(id).autoUpdate, false)
            compare(profile(id).minutes, 60)
        }

        function test_fileProfileHasNoAddressFields() {
            const id = TestProbe.addProfile("local", "", "mode: rule\n")
            const view = openEdit(id)
            verify(!findChild(view, "urlField").visible)
            verify(!findChild(view, "autoUpdateSwitch").visible)
            verify(!findChild(view, "intervalField").visible)
            typeIn(view.nameField, "still local")
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => profile(id).label === "still local")
            compare(profile(id).url, "")
            TestProbe.advance(1000)
            wait(20)
            compare(TestProbe.served(), [])
        }

        // A proxy picked and an update made while the form is open stay: saving stores only the
        // form's own fields onto the profile as it is then.
        function test_saveKeepsWhatChangedWhileTheFormWasOpen_data() {
            return [{ tag: "name", address: false }, { tag: "address", address: true }]
        }
        function test_saveKeepsWhatChangedWhileTheFormWasOpen(data) {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            TestProbe.changeMeanwhile(id)
            tryVerify(() => profile(id).picked === "DIRECT")
            typeIn(view.nameField, "renamed")
            if (data.address)
                typeIn(view.urlField, TestProbe.url("/next"))
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            if (data.address) {
                TestProbe.advance(300)
                tryVerify(() => TestProbe.served().length === 1)
                tryVerify(() => profile(id).url === TestProbe.url("/next") && profile(id).lastUpdate !== 1700000000000)
            } else {
                tryVerify(() => profile(id).label === "renamed")
                TestProbe.advance(1000)
                wait(20)
                compare(profile(id).upload, 5)
                compare(profile(id).lastUpdate, 1700000000000)
            }
            compare(profile(id).label, "renamed")
            compare(profile(id).picked, "DIRECT")
        }

        // A profile deleted in the moment before its new address is fetched stays deleted.
        function test_profileDeletedBeforeTheAddressDownloadStaysDeleted() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            typeIn(view.urlField, TestProbe.url("/next"))
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 0)
            TestProbe.removeProfile(id)
            tryVerify(() => profile(id) === undefined)
            TestProbe.advance(300)
            wait(50)
            compare(TestProbe.served(), [])
            verify(profile(id) === undefined)
        }

        // Opening the form of a profile whose file is gone shows it empty and leaves it missing,
        // so that the next setup fetches it again.
        function test_missingFileStaysMissing() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            TestProbe.removeFile(id)
            const view = openEdit(id)
            compare(findChild(view, "fileSize").label, "0B")
            verify(!profile(id).hasFile)
        }

        // Save floats over the form's lower right corner; scrolled to its end, the form's last
        // row stays clear of it.
        function test_saveFloatsOverTheFormsCorner() {
            root.height = 380
            const id = TestProbe.addProfile("sub", "http://127.0.0.1:1/sub.yaml", "mode: rule\n")
            const view = openEdit(id)
            const button = findChild(view, "saveButton")
            const corner = button.mapToItem(view, button.width, button.height)
            compare(view.width - corner.x, 16)
            compare(view.height - corner.y, 16)
            const form = findChild(view, "profileForm")
            verify(form.contentHeight > form.height)
            form.contentY = form.contentHeight - form.height
            const rows = form.contentItem.children[0]
            const rowsEnd = rows.mapToItem(view, 0, rows.height).y
            verify(rowsEnd + 16 <= button.mapToItem(view, 0, 0).y, rowsEnd + " under the button")
        }

        // Opens the file row's menu and picks an entry by its label.
        function pickFileMenu(view, label) {
            const button = findChild(view, "fileMenuButton")
            mouseClick(button)
            tryCompare(Navigator, "depth", 2)
            const menu = topRoute().popup
            tryVerify(() => findChild(menu, "fileMenu") !== null)
            const entry = findChild(menu, "fileMenu").items.find(i => i.label === label)
            findChild(menu, "fileMenu").pick(entry)
            tryCompare(Navigator, "depth", 1)
        }
        function editorOf(view) {
            tryVerify(() => view.editor !== null)
            const editor = view.editor
            compare(editor.objectName, "editorPage")
            waitForRendering(editor)
            return editor
        }
        function replaceText(editor, text) {
            editor.textArea.forceActiveFocus()
            editor.textArea.selectAll()
            for (const ch of text)
                keyClick(ch === "\n" ? Qt.Key_Return : ch)
        }

        function test_editedFileIsCheckedKeptPendingAndSavedOnConfirm() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            const view = openEdit(id)
            compare(findChild(view, "fileSize").label, "11B")
            pickFileMenu(view, "Edit")
            let editor = editorOf(view)
            compare(editor.textArea.text, "mode: rule\n")
            verify(!editor.readOnly)

            // Leaving without a change asks nothing.
            Navigator.back()
            tryVerify(() => view.editor === null)
            compare(Navigator.depth, 1)
            verify(!view.formState.pending)

            // A change the core refuses: the message shows and the editor stays.
            pickFileMenu(view, "Edit")
            editor = editorOf(view)
            replaceText(editor, "invalid: 1")
            mouseClick(findChild(editor, "saveButton"))
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().title, "Tip")
            compare(topDialog().text, "not a configuration: invalid")
            answer(true)
            tryCompare(Navigator, "depth", 1)
            verify(view.editor !== null)

            // Leaving with the change and keeping it checks it first: refused again, it stays.
            replaceText(editor, "mode: global")
            Navigator.back()
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "Cache the changes?")
            compare(topDialog().title, "sub")
            answer(true)
            tryVerify(() => view.editor === null)
            verify(view.formState.pending)
            compare(findChild(view, "fileSize").label, "12B")
            // Nothing is stored before Save.
            compare(profile(id).file, "mode: rule\n")

            // Save asks whether to stop automatic update; no still saves and keeps it on.
            mouseClick(findChild(view, "saveButton"))
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "The profile has been modified. Turn off auto update?")
            answer(false)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => profile(id).file === "mode: global")
            compare(profile(id).autoUpdate, true)
        }

        function test_leavingWithAPendingFileAsks() {
            const id = TestProbe.addProfile("sub", TestProbe.url("/sub"), "mode: rule\n")
            let view = openEdit(id)
            pickFileMenu(view, "Edit")
            let editor = editorOf(view)
            replaceText(editor, "mode: direct")
            // Dropped in the editor: nothing waits.
            Navigator.back()
            tryCompare(Navigator, "depth", 2)
            answer(false)
            tryVerify(() => view.editor === null)
            verify(!view.formState.pending)

            pickFileMenu(view, "Edit")
            editor = editorOf(view)
            compare(editor.textArea.text, "mode: rule\n")
            replaceText(editor, "mode: direct")
            mouseClick(findChild(editor, "saveButton"))
            tryVerify(() => view.editor === null)
            verify(view.formState.pending)
            // An outside press no longer closes the sheet; Escape leaves through the guard, and
            // declining drops the file.
            mouseClick(root, 10, 10)
            wait(20)
            compare(Navigator.depth, 1)
            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "The file has been modified. Save the changes?")
            answer(false)
            tryCompare(Navigator, "depth", 0)
            compare(profile(id).file, "mode: rule\n")

            // Yes runs the whole Save, with its questions.
            view = openEdit(id)
            TestProbe.pickNext(TestProbe.writeFile("upload.yaml", "mode: global\n"))
            pickFileMenu(view, "Upload")
            tryVerify(() => view.formState.pending)
            Navigator.back()
            tryCompare(Navigator, "depth", 2)
            answer(true)
            tryCompare(Navigator, "depth", 2)
            compare(topDialog().text, "The profile has been modified. Turn off auto update?")
            answer(true)
            tryCompare(Navigator, "depth", 0)
            tryVerify(() => profile(id).file === "mode: global\n")
            compare(profile(id).autoUpdate, false)
        }

        function test_uploadedFileRefusedByTheCoreKeepsTheSheetOpen() {
            const id = TestProbe.addProfile("local", "", "mode: rule\n")
            const view = openEdit(id)
            TestProbe.pickNext(TestProbe.writeFile("bad.yaml", "invalid: yes\n"))
            pickFileMenu(view, "Upload")
            tryVerify(() => view.formState.pending)
            compare(findChild(view, "fileSize").label, "13B")
            mouseClick(findChild(view, "saveButton"))
            tryVerify(() => TestProbe.shown().some(t => t.indexOf("not a configuration") >= 0))
            compare(Navigator.depth, 1)
            verify(view.formState.pending)
            compare(profile(id).file, "mode: rule\n")
        }

        function test_previewShowsTheBuiltConfigurationReadOnly() {
            const config = '{"proxies": [{"name": "Up", "type": "http", "server": "127.0.0.1", "port": 1}], '
                         + '"proxy-groups": [{"name": "Pick", "type": "select", "proxies": ["Up", "DIRECT"]}], '
                         + '"rules": ["MATCH,Pick"]}'
            const id = TestProbe.addProfile("built", "", config)
            const page = Navigator.push(previewPage, { profileId: id }).item
            tryCompare(Navigator, "depth", 1)
            tryVerify(() => page.content !== undefined)
            compare(page.title, "built")
            verify(page.readOnly)
            verify(!findChild(page, "saveButton").visible)
            tryVerify(() => page.textArea.text === page.content)
            const text = page.textArea.text
            verify(text.indexOf('name: "Up"') >= 0, text)
            verify(text.indexOf("MATCH,Pick") >= 0, text)
            // The settings patch is part of the built configuration.
            verify(text.indexOf("mixed-port") >= 0, text)
            // A read-only editor ignores typing.
            page.textArea.forceActiveFocus()
            keyClick("x")
            compare(page.textArea.text, text)
        }
    }
}
