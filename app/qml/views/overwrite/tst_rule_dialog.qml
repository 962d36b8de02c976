import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views

// The rule dialog (defaults, refused submits, targets shown and kept, type switches keeping the
// flags, ids) and the rule rows (validity colour, tip, label and target texts, plain text), in
// the mobile and the desktop width.
Item {
    id: root
    width: 1000
    height: 800

    Component {
        id: emptyPage
        Item {}
    }
    Component {
        id: ruleDialog
        AddOrEditRuleDialog {}
    }
    Component {
        id: ruleRow
        RuleItem {}
    }
    Component {
        id: statusRow
        RuleStatusItem {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: emptyPage
    }
    Column {
        id: rows
        width: root.width - 32
        x: 16
        y: 16
        z: -1
    }

    TestCase {
        name: "RuleDialog"
        when: windowShown

        property var result: "none"

        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
            for (let i = rows.children.length - 1; i >= 0; --i)
                rows.children[i].destroy()
            wait(0)
            root.width = 1000
            result = "none"
        }
        function widths_data() { return [{ tag: "500", width: 500 }, { tag: "1000", width: 1000 }] }

        function topDialog() { return host.routes[host.routes.length - 1].popup }
        function open(width, rule) {
            root.width = width
            tryCompare(host.Overlay.overlay, "width", width)
            Navigator.showDialog(ruleDialog, rule ? { rule: rule } : {}).finished.connect(r => result = r)
            tryCompare(Navigator, "depth", 1)
            const dialog = topDialog()
            tryCompare(dialog, "opened", true)
            return dialog
        }
        // Two quick clicks in one dialog read as a double click; a right click between (which these
        // controls ignore) keeps most pairs apart, and the dialog's own buttons are pressed with keys.
        function click(item, x, y) {
            const at = x === undefined ? [item.width / 2, item.height / 2] : [x, y]
            mouseClick(item, at[0], at[1], Qt.RightButton)
            mouseClick(item, at[0], at[1])
        }
        function press(item) {
            item.forceActiveFocus()
            keyClick(Qt.Key_Space)
        }
        function confirm(dialog) { click(findChild(dialog.footer, "confirmButton")) }
        function chooseType(dialog, index) {
            press(findChild(dialog, "ruleTypeButton"))
            tryCompare(Navigator, "depth", 2)
            const options = topDialog()
            compare(options.title, "Rule name")
            tryCompare(options, "opened", true)
            const list = findChild(host.routes[host.routes.length - 1].handle.item, "optionsList")
            tryVerify(() => findChild(list, "option" + index))
            click(findChild(list, "option" + index))
            tryCompare(Navigator, "depth", 1)
        }
        function typeIn(field, text) {
            field.forceActiveFocus()
            for (const ch of text)
                keyClick(ch)
        }

        function test_newRuleStartsAsDomainDirectAndRefusesNoContent_data() { return widths_data() }
        function test_newRuleStartsAsDomainDirectAndRefusesNoContent(data) {
            const dialog = open(data.width)
            compare(dialog.title, "Add rule")
            compare(findChild(dialog, "ruleTypeButton").text, "DOMAIN")
            compare(findChild(dialog, "contentField").text, "")
            compare(findChild(dialog, "targetField").text, "DIRECT")
            verify(!findChild(dialog, "flagChips").visible)
            verify(!findChild(dialog, "contentError").visible)
            // A type with flags shows both off.
            chooseType(dialog, dialog.dialogState.ruleActions.indexOf("IP_CIDR"))
            compare(findChild(dialog, "ruleTypeButton").text, "IP-CIDR")
            verify(findChild(dialog, "flagChips").visible)
            verify(!findChild(dialog, "sourceIpChip").selected)
            verify(!findChild(dialog, "noResolveChip").selected)
            confirm(dialog)
            const error = findChild(dialog, "contentError")
            verify(error.visible)
            compare(error.text, "Content cannot be empty")
            verify(!findChild(dialog, "targetError").visible)
            compare(Navigator.depth, 1)
            compare(result, "none")
        }

        // The field shows the entry's label or the name itself; the rule keeps the value.
        function test_editedTargetIsShownAndKept_data() {
            const cases = []
            for (const w of [500, 1000]) {
                cases.push({ tag: "MATCH " + w, width: w, target: "MATCH", shown: "MATCH-TARGET" })
                cases.push({ tag: "group " + w, width: w, target: "Proxy <b>A</b>", shown: "Proxy <b>A</b>" })
            }
            return cases
        }
        function test_editedTargetIsShownAndKept(data) {
            const dialog = open(data.width, { id: "123456789012345678", ruleAction: "DOMAIN_SUFFIX",
                                              content: "example.com", ruleTarget: data.target })
            compare(dialog.title, "Edit rule")
            compare(findChild(dialog, "ruleTypeButton").text, "DOMAIN-SUFFIX")
            compare(findChild(dialog, "contentField").text, "example.com")
            compare(findChild(dialog, "targetField").text, data.shown)
            confirm(dialog)
            tryCompare(Navigator, "depth", 0)
            compare(result.ruleTarget, data.target)
            compare(result.id, "123456789012345678")
            compare(result.ruleAction, "DOMAIN_SUFFIX")
        }

        function test_switchingTypeHidesButKeepsTheFlags_data() { return widths_data() }
        function test_switchingTypeHidesButKeepsTheFlags(data) {
            const dialog = open(data.width, { id: "9", ruleAction: "IP_CIDR", content: "10.0.0.0/8",
                                              ruleTarget: "DIRECT", noResolve: true, src: false })
            verify(findChild(dialog, "noResolveChip").selected)
            press(findChild(dialog, "sourceIpChip"))
            verify(findChild(dialog, "sourceIpChip").selected)
            chooseType(dialog, 0)
            compare(findChild(dialog, "ruleTypeButton").text, "DOMAIN")
            verify(!findChild(dialog, "flagChips").visible)
            // Content and target stay as they were.
            compare(findChild(dialog, "contentField").text, "10.0.0.0/8")
            compare(findChild(dialog, "targetField").text, "DIRECT")
            confirm(dialog)
            tryCompare(Navigator, "depth", 0)
            compare(result.ruleAction, "DOMAIN")
            verify(result.noResolve)
            verify(result.src)
            compare(result.id, "9")
        }

        // Enter submits; the content is kept as typed; a target from the menu; each new rule its own id.
        function test_newRulesGetNewIdsAndTheChosenTarget_data() { return widths_data() }
        function test_newRulesGetNewIdsAndTheChosenTarget(data) {
            const ids = []
            for (let i = 0; i < 2; ++i) {
                const dialog = open(data.width)
                click(findChild(dialog, "targetField"))
                const menu = findChild(dialog, "targetMenu")
                tryCompare(menu, "opened", true)
                verify(menu.height <= 250)
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Down)
                keyClick(Qt.Key_Return)
                tryCompare(menu, "opened", false)
                compare(findChild(dialog, "targetField").text, "REJECT")
                typeIn(findChild(dialog, "contentField"), " ads ")
                keyClick(Qt.Key_Return)
                tryCompare(Navigator, "depth", 0)
                compare(result.content, " ads ")
                compare(result.ruleTarget, "REJECT")
                compare(result.order, null)
                ids.push(result.id)
            }
            verify(ids[0].length > 0 && ids[1].length > 0)
            verify(ids[0] !== ids[1])
        }

        function test_dismissedDialogGivesNothing() {
            const dialog = open(1000)
            typeIn(findChild(dialog, "contentField"), "a.com")
            keyClick(Qt.Key_Escape)
            tryCompare(Navigator, "depth", 0)
            compare(result, undefined)
        }

        // The fields follow the state after the user typed: another rule starts them over.
        function test_anotherRuleStartsTheFieldsOver() {
            const dialog = open(500)
            const field = findChild(dialog, "contentField")
            typeIn(field, "a.com")
            compare(dialog.dialogState.content, "a.com")
            dialog.rule = { id: "3", ruleAction: "GEOIP", content: "CN", ruleTarget: "REJECT" }
            compare(field.text, "CN")
            compare(findChild(dialog, "targetField").text, "REJECT")
            compare(findChild(dialog, "ruleTypeButton").text, "GEOIP")
            compare(dialog.title, "Edit rule")
        }

        function makeRow(width, props) {
            root.width = width
            const row = ruleRow.createObject(rows, Object.assign({ width: rows.width }, props))
            waitForRendering(row)
            return row
        }
        function sameColor(a, b) { return Qt.colorEqual(a, b) }

        function test_rowValidity_data() {
            const cases = []
            for (const w of [500, 1000]) {
                cases.push({ tag: "direct in lower case " + w, width: w, allow: true, check: null,
                             rule: { id: "1", ruleAction: "DOMAIN", content: "a.com", ruleTarget: "direct" },
                             invalid: false, colour: "green", target: "direct" })
                cases.push({ tag: "SUB-RULE without a check " + w, width: w, allow: true, check: null,
                             rule: { id: "2", ruleAction: "SUB_RULE", content: "(NETWORK,udp)", ruleTarget: "DIRECT", subRule: "inner" },
                             invalid: true, colour: "error", target: "inner", tip: "inner is an invalid SUB_RULE" })
                cases.push({ tag: "MATCH allowed " + w, width: w, allow: true, check: () => true,
                             rule: { id: "3", ruleAction: "DOMAIN", content: "a.com", ruleTarget: "MATCH" },
                             invalid: false, colour: "tertiary", target: "MATCH-TARGET" })
                cases.push({ tag: "MATCH not allowed, checked " + w, width: w, allow: false, check: r => r.ruleTarget !== "MATCH",
                             rule: { id: "4", ruleAction: "DOMAIN", content: "a.com", ruleTarget: "MATCH" },
                             invalid: false, colour: "tertiary", target: "MATCH" })
                cases.push({ tag: "unknown policy " + w, width: w, allow: true, check: () => true,
                             rule: { id: "5", ruleAction: "DOMAIN", content: "a.com", ruleTarget: "Gone" },
                             invalid: true, colour: "error", target: "Gone", tip: "Gone is an invalid policy" })
            }
            return cases
        }
        function test_rowValidity(data) {
            const row = makeRow(data.width, { rule: data.rule, allowMatchTarget: data.allow, checkInvalid: data.check })
            compare(row.isError, data.invalid)
            const target = findChild(row, "ruleTarget")
            compare(target.text, data.target)
            const colours = { green: Theme.harmonized("#4CAF50"), error: Theme.error, tertiary: Theme.tertiary }
            verify(sameColor(target.color, colours[data.colour]), String(target.color))
            verify(target.x + target.width <= row.width)
            const tip = findChild(row, "invalidTipButton")
            compare(tip.visible, data.invalid)
            if (data.invalid) {
                click(tip)
                tryCompare(Navigator, "depth", 1)
                compare(topDialog().text, data.tip)
            }
        }

        function test_rowLabelAndPlainText_data() {
            return [
                { tag: "MATCH", rule: { id: "1", ruleAction: "MATCH", content: "x", ruleTarget: "DIRECT" },
                  type: "MATCH", payload: "" },
                { tag: "markup", rule: { id: "2", ruleAction: "DOMAIN_SUFFIX", content: "<b>x</b>", ruleTarget: "<i>y</i>" },
                  type: "DOMAIN_SUFFIX", payload: "<b>x</b>" },
            ]
        }
        function test_rowLabelAndPlainText(data) {
            const row = makeRow(500, { rule: data.rule, allowMatchTarget: true, checkInvalid: () => false })
            const type = findChild(row, "ruleType")
            const payload = findChild(row, "rulePayload")
            compare(type.text, data.type)
            // The label keeps the room the target leaves it, beside the target.
            const end = findChild(row, "ruleTarget").parent
            verify(type.width > 100, String(type.width))
            verify(type.parent.x + type.parent.width <= end.x)
            compare(payload.text, data.payload)
            for (const text of [type, payload, findChild(row, "ruleTarget")])
                compare(text.textFormat, Text.PlainText)
            // The payload line is there even when empty, so rows keep one height.
            verify(payload.height > 0)
            compare(row.height, RuleRows.itemHeight)
        }

        function test_rowPressEditsOrSelects() {
            const rule = { id: "1", ruleAction: "DOMAIN", content: "a.com", ruleTarget: "DIRECT" }
            const row = makeRow(1000, { rule: rule })
            const edits = []
            let toggles = 0
            row.edit.connect(r => edits.push(r))
            row.toggleSelected.connect(() => ++toggles)
            click(row)
            compare(edits.length, 1)
            compare(edits[0].id, "1")
            row.isSelecting = true
            row.isSelected = true
            verify(row.selected)
            click(row)
            compare(edits.length, 1)
            compare(toggles, 1)
        }

        function test_statusRowShowsTheLineAndAsksForTheOpposite_data() { return widths_data() }
        function test_statusRowShowsTheLineAndAsksForTheOpposite(data) {
            root.width = data.width
            const row = statusRow.createObject(rows, { width: rows.width, value: true,
                rule: { id: "1", ruleAction: "IP_CIDR", content: "<b>10.0.0.0/8</b>", ruleTarget: "DIRECT", noResolve: true } })
            waitForRendering(row)
            const text = findChild(row, "ruleRawText")
            compare(text.text, "IP-CIDR,<b>10.0.0.0/8</b>,DIRECT,no-resolve")
            compare(text.textFormat, Text.PlainText)
            const asked = []
            row.valueToggled.connect(v => asked.push(v))
            click(findChild(row, "ruleSwitch"))
            click(row, 20, row.height / 2)
            compare(asked, [false, false])
            verify(findChild(row, "ruleSwitch").checked)
            row.value = false
            click(row, 20, row.height / 2)
            compare(asked, [false, false, true])
        }
    }
}
