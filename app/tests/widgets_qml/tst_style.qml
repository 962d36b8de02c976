import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets

// The application's controls style: pill buttons in sentence case in their variants, the switch,
// the outlined field with its floating label, and dialogs (parented to the overlay) in the
// scheme's colours under a dark scheme.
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

    Row {
        id: buttons
        spacing: 8
        Button { id: filled; text: "Filled"; highlighted: true }
        Button { id: tonal; text: "Tonal" }
        Button { id: outlined; text: "Outlined"; ControlStyle.variant: ControlStyle.Outlined }
        Button { id: textButton; text: "Text"; flat: true }
        Button { id: disabledButton; text: "Off"; highlighted: true; enabled: false }
        Switch { id: toggle }
        Slider { id: slider; width: 120; value: 0.5 }
        TextField { id: field; width: 240; ControlStyle.label: "Address"; placeholderText: "https://" }
        TextField {
            id: plain
            width: 120
            placeholderText: "Search"
            background: NoInputBorder {}
        }
    }

    Row {
        y: buttons.height + 8
        spacing: 8
        Button { id: disabledTonal; text: "Off"; enabled: false }
        Button { id: disabledOutlined; text: "Off"; ControlStyle.variant: ControlStyle.Outlined; enabled: false }
    }

    // Controls whose text holds tags, and the same text measured as plain text.
    Column {
        id: tagged
        x: 600
        y: 300
        Button { id: taggedButton; text: "<b>ab</b>" }
        MenuItem { id: taggedMenuItem; text: "<b>ab</b>"; width: 300 }
        TabBar { TabButton { id: taggedTab; text: "<b>ab</b>"; width: implicitWidth } }
        ToolButton { id: taggedToolButton; text: "<b>ab</b>" }
        RoundButton { id: taggedRoundButton; text: "<b>ab</b>" }
    }

    TestCase {
        name: "Style"
        when: windowShown

        function colorAt(item, x, y) {
            const image = grabImage(item)
            return image.pixel(x, y)
        }
        function same(a, b) {
            return Math.abs(a.r - b.r) < 0.02 && Math.abs(a.g - b.g) < 0.02 && Math.abs(a.b - b.b) < 0.02
        }

        function test_buttonsArePillsInSentenceCase_data() {
            return [
                { tag: "filled", button: filled, container: () => Theme.primary, content: () => Theme.onPrimary },
                { tag: "tonal", button: tonal, container: () => Theme.secondaryContainer, content: () => Theme.onSecondaryContainer },
                { tag: "outlined", button: outlined, container: () => "transparent", content: () => Theme.primary },
                { tag: "text", button: textButton, container: () => "transparent", content: () => Theme.primary },
            ]
        }
        function test_buttonsArePillsInSentenceCase(data) {
            const b = data.button
            compare(b.font.capitalization, Font.MixedCase)
            compare(b.background.radius, b.background.height / 2)
            compare(b.background.height, 40)
            verify(Qt.colorEqual(b.background.color, data.container()))
            verify(Qt.colorEqual(b.contentItem.color, data.content()))
            compare(b.background.border.width, data.tag === "outlined" ? 1 : 0)
        }

        // A name from outside (a proxy or group in a menu) is shown as it is: tags are text,
        // not markup, in every control that draws a label.
        function test_taggedTextIsShownLiterally_data() {
            return [
                { tag: "Button", control: taggedButton },
                { tag: "MenuItem", control: taggedMenuItem },
                { tag: "TabButton", control: taggedTab },
                { tag: "ToolButton", control: taggedToolButton },
                { tag: "RoundButton", control: taggedRoundButton },
            ]
        }
        function test_taggedTextIsShownLiterally(data) {
            const control = data.control
            const metrics = Qt.createQmlObject("import QtQuick; TextMetrics {}", control)
            metrics.font = control.font
            metrics.text = "<b>ab</b>"
            const literal = metrics.advanceWidth
            metrics.text = "ab"
            // Read as markup only "ab" would show, less than half as wide.
            verify(literal > 2 * metrics.advanceWidth)
            const content = control.contentItem
            verify(Math.abs(content.implicitWidth - content.leftPadding - content.rightPadding - literal) < 1.5,
                   content.implicitWidth + " for " + literal)
            verify(control.width >= literal + control.leftPadding + control.rightPadding - 1)
            metrics.destroy()
        }

        function test_disabledButtonLooksDisabled() {
            verify(Qt.colorEqual(disabledButton.background.color, Theme.withOpacity(Theme.onSurface, 0.12)))
            verify(Qt.colorEqual(disabledButton.contentItem.color, Theme.withOpacity(Theme.onSurface, 0.38)))
        }

        // A disabled filled or tonal button keeps its pill (and an outlined one its outline), so it
        // does not read as a text button: the pixels of its shape differ from those just outside it.
        function test_disabledButtonKeepsItsContainer_data() {
            return [
                { tag: "filled", button: disabledButton, edge: false },
                { tag: "tonal", button: disabledTonal, edge: false },
                { tag: "outlined", button: disabledOutlined, edge: true },
            ]
        }
        function test_disabledButtonKeepsItsContainer(data) {
            const b = data.button
            const image = grabImage(root)
            const at = b.mapToItem(root, 0, 0)
            const x = Math.round(at.x + b.width / 2)
            // Just above the shape (in the top inset), and on its top edge or inside it beside the label.
            const outside = image.pixel(x, Math.round(at.y + b.topInset - 2))
            const inside = data.edge ? image.pixel(x, Math.round(at.y + b.topInset))
                                     : image.pixel(Math.round(at.x + 8), Math.round(at.y + b.height / 2))
            verify(!same(inside, outside), "the disabled " + data.tag + " button shows no container")
        }

        function test_switchTrackFollowsTheState() {
            toggle.checked = false
            const track = findChild(toggle, "switchTrack")
            const handle = findChild(toggle, "switchHandle")
            compare(handle.width, 16)
            toggle.checked = true
            tryCompare(handle, "width", 24)
            verify(Qt.colorEqual(toggle.trackColor, Theme.primary))
            verify(track.width === 52 && track.height === 32)
            toggle.checked = false
        }

        // Every control of the style loads (a slider once failed to, over a property of its own).
        function test_sliderHandleFollowsTheValue() {
            slider.value = 0
            const left = slider.handle.x
            slider.value = 1
            verify(slider.handle.x > left + 50)
        }

        function test_labelMovesIntoTheBorderGap() {
            const label = findChild(field, "floatingLabel")
            verify(label.visible)
            // Empty and unfocused: the label sits in the field, the hint is hidden.
            verify(label.y > 0)
            field.forceActiveFocus()
            tryCompare(label, "y", -label.height / 2)
            compare(field.background.gapPercentage, 1)
            field.focus = false
            // A frameless field keeps its placeholder as a placeholder.
            verify(!plain.outlined)
            compare(plain.leftPadding, 0)
        }

        // Dialogs are parented to the overlay, outside the host's tinting: their surfaces and
        // buttons still take the scheme's colours, dark too.
        function test_dialogTakesTheDarkScheme() {
            Theme.setSeed("#3366aa", true)
            const handle = Navigator.showDialog("message", { title: "T", text: "Body", confirmText: "OK", cancelText: "No" })
            const dialog = host.routes[host.routes.length - 1].popup
            waitForRendering(dialog.contentItem)
            verify(Qt.colorEqual(dialog.background.color, Theme.surfaceContainerHigh))
            const ok = findChild(dialog.footer, "confirmButton")
            verify(Qt.colorEqual(ok.contentItem.color, Theme.primary))
            verify(Theme.dark)
            // Not Material's own pink accent nor its light button colours.
            verify(!Qt.colorEqual(ok.contentItem.color, "#e91e63"))
            Navigator.back()
            tryVerify(() => handle.done)
            Theme.setSeed("#3366aa", false)
        }
    }
}
