import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import CustomRulesTest

// The custom rules page and its rule sheet over the profile's stored rules (a real database) and
// its parsed configuration: proxies "HK 01", "JP 02", "node-0001" ... "node-2000", rule sets
// "ads" and "streaming", sub-rules "lan" and "office".
Item {
    id: root
    width: 1000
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
        id: rulesPage
        CustomRulesView {}
    }

    TestCase {
        name: "CustomRules"
        when: windowShown

        property var page: null

        function cleanup() {
            // Dialogs, sheets and the page go; nothing stays open for the next case.
            for (let i = 0; i < 10 && host.routes.length > 1; ++i) {
                Navigator.pop()
                wait(0)
            }
            while (Navigator.depth > 0)
                Navigator.pop()
            page = null
            root.width = 1000
            wait(0)
        }

        // The page over these stored rules and groups.
        function open(width, rules, groups) {
            root.width = width
            Probe.setCustom(rules || [], groups || [])
            page = Navigator.push(rulesPage, { profileId: "1" }).item
            verify(page)
            tryVerify(() => page.items.length === (rules || []).length)
            // The names the rows are checked against have loaded.
            tryVerify(() => page.rulesState.targetsRevision > 0)
            wait(50)
            return page
        }
        function topRoute() { return host.routes[host.routes.length - 1] }
        function dialog() {
            const route = topRoute()
            return route && route.popup && route.popup.text !== undefined ? route.popup : null
        }
        function waitDialog(text) {
            tryVerify(() => dialog() !== null, 5000, "a dialog: " + text)
            compare(dialog().text, text)
            return dialog()
        }
        function answer(button) {
            mouseClick(findChild(dialog().footer, button))
            tryVerify(() => dialog() === null)
        }
        function shownButton(root, name) {
            const found = findChild(root, name)
            return found && found.visible ? found : null
        }
        // The first shown item under item whose tooltip is tip.
        function byTip(item, tip) {
            if (!item || !item.visible)
                return null
            if (item.tip === tip && typeof item.clicked === "function")
                return item
            for (let i = 0; i < item.children.length; ++i) {
                const found = byTip(item.children[i], tip)
                if (found)
                    return found
            }
            return null
        }
        function row(index) { return findChild(page, "overwriteRow_" + page.items[index].id) }
        function ruleItem(index) { return findChild(row(index), "ruleItem") }

        // ---- the rule sheet ----

        function sheet() {
            const found = findChild(topRoute().handle.item, "editCustomRuleView")
            return found
        }
        function openAdd() {
            mouseClick(findChild(page, "addButton"))
            tryVerify(() => sheet() !== null && sheet().ruleState.scope !== null)
            wait(50)
            return sheet()
        }
        function openRow(index) {
            const item = ruleItem(index)
            mouseClick(item, 40, item.height / 2)
            tryVerify(() => sheet() !== null && sheet().ruleState.scope !== null)
            wait(50)
            return sheet()
        }
        function formRow(name) { return shownButton(sheet(), name) }
        function rowValue(name) { return findChild(formRow(name), "rowValue").text }
        function pressRow(name) {
            const r = formRow(name)
            verify(r, name + " shown")
            mouseClick(r, 30, r.height / 2)
        }
        function typeContent(text) {
            const field = findChild(formRow("contentRow"), "contentField")
            field.forceActiveFocus()
            field.selectAll()
            if (text.length === 0)
                keyClick(Qt.Key_Delete)
            else
                keyboardTypeText(text)
            compare(sheet().ruleState.content, text)
        }
        function keyboardTypeText(text) {
            for (const ch of text)
                keyClick(ch, ch !== ch.toLowerCase() ? Qt.ShiftModifier : Qt.NoModifier)
        }
        function save() {
            const button = byTip(sheet(), "Save")
            verify(button, "save button")
            mouseClick(button)
        }
        function sheetClosed() { return Navigator.depth === 1 }
        // The chooser pushed on the sheet's own stack.
        function picker(name) {
            let found = null
            tryVerify(() => { found = findChild(topRoute().handle.item, name); return found !== null && found.visible })
            tryVerify(() => found.list.count > 0 || found.model.itemCount === 0)
            return found
        }
        // Chooses the entry with this label in an open chooser, scrolling to it first.
        function choose(chooser, label) {
            const list = chooser.list
            const rowIndex = (() => {
                for (let i = 0; i < chooser.model.itemCount + 10; ++i) {
                    const data = list.model.data(list.model.index(i, 0), 257 + 2) // ItemRole
                    if (data === label)
                        return i
                }
                return -1
            })()
            verify(rowIndex >= 0, label + " offered")
            list.positionViewAtIndex(rowIndex, ListView.Center)
            let cell = null
            tryVerify(() => { cell = list.itemAtIndex(rowIndex); return cell !== null })
            const r = findChild(cell, "selectionRow")
            const name = chooser.objectName
            mouseClick(r, 30, r.height / 2)
            // The chosen entry closes the chooser.
            tryVerify(() => findChild(topRoute().handle.item, name) === null)
        }
        function chooseType(name) {
            pressRow("typeRow")
            choose(picker("typePicker"), name)
            compare(sheet().ruleState.ruleAction, name)
        }
        // The labels of the chooser's rows, with "# title" for section headers.
        function chooserRows(chooser) {
            const out = []
            const model = chooser.model
            for (let i = 0; i < model.rowCount(); ++i) {
                const idx = model.index(i, 0)
                const kind = model.data(idx, 257)
                out.push(kind === OverwriteSelectionModel.Header ? "# " + model.data(idx, 258) : String(model.data(idx, 259)))
            }
            return out
        }

        function widths() { return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }] }

        // ---- the list page ----

        function test_emptyPageAndTitle() {
            open(1000, [])
            compare(page.title, "Rule")
            const empty = findChild(page, "emptyState")
            verify(empty && empty.visible)
            compare(empty.label, "Rule is empty")
        }

        function test_addRule_data() { return widths() }
        function test_addRule(data) {
            open(data.width, ["DOMAIN,first.com,DIRECT"])
            const s = openAdd()
            compare(s.title, "Add rule")
            compare(rowValue("typeRow"), "DOMAIN")
            compare(rowValue("targetRow"), "DIRECT")
            verify(!formRow("deleteRow"))
            typeContent("example.com")
            save()
            tryVerify(sheetClosed)
            // A new rule goes to the top of the list.
            compare(Probe.storedRules(), ["DOMAIN,example.com,DIRECT", "DOMAIN,first.com,DIRECT"])
            tryVerify(() => page.items.length === 2)
            compare(page.items[0].content, "example.com")
            verify(page.items[0].id !== "-1")
        }

        function test_editRule() {
            open(1000, ["DOMAIN,a.com,DIRECT", "DOMAIN-SUFFIX,b.com,REJECT"])
            const id = Probe.storedIds()[1]
            const s = openRow(1)
            compare(s.title, "Edit rule")
            compare(rowValue("typeRow"), "DOMAIN_SUFFIX")
            compare(findChild(formRow("contentRow"), "contentField").text, "b.com")
            compare(rowValue("targetRow"), "REJECT")
            verify(formRow("deleteRow"))
            typeContent("c.org")
            save()
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["DOMAIN,a.com,DIRECT", "DOMAIN-SUFFIX,c.org,REJECT"])
            compare(Probe.storedIds()[1], id)
        }

        function test_contentKeepsItsLimit() {
            open(1000, [])
            openAdd()
            let text = ""
            for (let i = 0; i < 1030; ++i)
                text += "a"
            sheet().ruleState.setContent(text)
            compare(sheet().ruleState.content.length, 1024)
            tryCompare(findChild(formRow("contentRow"), "contentField"), "text", sheet().ruleState.content)
        }

        // Every refusal: its message in a dialog without a cancel button, the sheet stays with
        // its edits, nothing stored.
        function test_refusals_data() {
            return [
                { tag: "new rule without content", stored: [], type: "", message: "Content cannot be empty" },
                { tag: "rule set without rule set", stored: [], type: "RULE_SET", message: "Proxy providers cannot be empty" },
                { tag: "rule set without target", stored: ["RULE-SET,ads"], type: "", message: "Split strategy cannot be empty" },
                { tag: "sub-rule without content", stored: [], type: "SUB_RULE", message: "Content cannot be empty" },
                { tag: "sub-rule without sub-rule", stored: [], type: "SUB_RULE", content: "(NETWORK,tcp)", message: "Sub-rule cannot be empty" },
                { tag: "content cleared", stored: ["DOMAIN,a.com,DIRECT"], type: "", clear: true, message: "Content cannot be empty" },
            ]
        }
        function test_refusals(data) {
            open(500, data.stored)
            const before = Probe.storedRules()
            if (data.stored.length > 0)
                openRow(0)
            else
                openAdd()
            if (data.type)
                chooseType(data.type)
            if (data.clear)
                typeContent("")
            if (data.content)
                typeContent(data.content)
            save()
            const d = waitDialog(data.message)
            verify(!shownButton(d.footer, "cancelButton"), "no cancel button")
            answer("confirmButton")
            verify(sheet() !== null)
            compare(Navigator.depth, 2)
            compare(Probe.storedRules(), before)
        }

        // The sheet's leave question saves through the same checks.
        function test_leavingAsksAndSavesOrRefuses() {
            open(1000, ["DOMAIN,a.com,DIRECT"])
            openRow(0)
            typeContent("z.com")
            Navigator.back()
            waitDialog("Data changes detected. Save them?")
            answer("confirmButton")
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["DOMAIN,z.com,DIRECT"])
            // A new rule without content: the refusal shows and the sheet stays.
            openAdd()
            chooseType("GEOIP")
            Navigator.back()
            waitDialog("Data changes detected. Save them?")
            answer("confirmButton")
            waitDialog("Content cannot be empty")
            answer("confirmButton")
            compare(Navigator.depth, 2)
            verify(sheet() !== null)
            compare(Probe.storedRules(), ["DOMAIN,z.com,DIRECT"])
        }

        function test_newMatchRuleSavesWithoutContent() {
            open(1000, [])
            openAdd()
            chooseType("MATCH")
            verify(!formRow("contentRow"))
            compare(rowValue("targetRow"), "DIRECT")
            save()
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["MATCH,DIRECT"])
        }

        // ---- types and their rows ----

        function test_typePickerOffersEveryTypeInOrder() {
            open(500, [])
            openAdd()
            pressRow("typeRow")
            const chooser = picker("typePicker")
            compare(chooser.title, "Proxy type")
            compare(chooserRows(chooser), [
                "DOMAIN", "DOMAIN_SUFFIX", "DOMAIN_KEYWORD", "DOMAIN_REGEX", "DOMAIN_WILDCARD", "GEOSITE", "IP_CIDR",
                "IP_CIDR6", "IP_SUFFIX", "IP_ASN", "GEOIP", "SRC_GEOIP", "SRC_IP_ASN", "SRC_IP_CIDR", "SRC_IP_SUFFIX",
                "DST_PORT", "SRC_PORT", "IN_PORT", "IN_TYPE", "IN_USER", "IN_NAME", "REMATCH_NAME", "PROCESS_PATH",
                "PROCESS_PATH_REGEX", "PROCESS_PATH_WILDCARD", "PROCESS_NAME", "PROCESS_NAME_REGEX",
                "PROCESS_NAME_WILDCARD", "UID", "NETWORK", "DSCP", "RULE_SET", "AND", "OR", "NOT", "SUB_RULE", "MATCH"])
            compare(chooser.model.selectedIndex, 0)
            compare(chooser.subtitleText(0, "DOMAIN_SUFFIX"), "Match a domain suffix")
            compare(chooser.subtitleText(0, "RULE_SET"), "Reference a rule set; requires rule-providers")
            // Leaving the chooser without a choice changes nothing.
            Navigator.back()
            tryVerify(() => findChild(topRoute().handle.item, "typePicker") === null)
            compare(sheet().ruleState.ruleAction, "DOMAIN")
        }

        function test_rowsOfEachType_data() {
            return [
                { tag: "DOMAIN", rows: ["contentRow", "targetRow"], params: false },
                { tag: "DST_PORT", rows: ["contentRow", "targetRow"], params: false },
                { tag: "GEOIP", rows: ["contentRow", "targetRow"], params: true },
                { tag: "IP_CIDR", rows: ["contentRow", "targetRow"], params: true },
                { tag: "IP_ASN", rows: ["contentRow", "targetRow"], params: true },
                { tag: "RULE_SET", rows: ["ruleSetRow", "targetRow"], params: true },
                { tag: "SUB_RULE", rows: ["contentRow", "subRuleRow"], params: false },
                { tag: "MATCH", rows: ["targetRow"], params: false },
            ]
        }
        function test_rowsOfEachType(data) {
            open(1000, [])
            openAdd()
            if (data.tag !== "DOMAIN")
                chooseType(data.tag)
            const shown = ["ruleSetRow", "contentRow", "subRuleRow", "targetRow"].filter(name => formRow(name) !== null)
            compare(shown, data.rows)
            compare(formRow("noResolveRow") !== null, data.params)
            compare(formRow("srcRow") !== null, data.params)
            compare(findChild(sheet(), "noResolveRow").parent.parent.visible, data.params)
        }

        // The other fields stay in the rule whatever the type shows.
        function test_typeSwitchKeepsFields() {
            open(1000, ["DOMAIN,keep.me,REJECT"])
            const id = Probe.storedIds()[0]
            openRow(0)
            chooseType("GEOIP")
            compare(findChild(formRow("contentRow"), "contentField").text, "keep.me")
            verify(formRow("noResolveRow"))
            mouseClick(findChild(formRow("noResolveRow"), "noResolveSwitch"))
            compare(sheet().ruleState.noResolve, true)
            chooseType("MATCH")
            verify(!formRow("contentRow"))
            verify(!formRow("noResolveRow"))
            save()
            tryVerify(sheetClosed)
            const stored = Probe.storedRule(id)
            compare(stored.ruleAction, "MATCH")
            compare(stored.content, "keep.me")
            compare(stored.ruleTarget, "REJECT")
            compare(stored.noResolve, true)
        }

        // ---- rule sets, sub-rules and targets ----

        function test_ruleSetChoice() {
            open(500, [])
            openAdd()
            chooseType("RULE_SET")
            compare(rowValue("ruleSetRow"), "Please select a rule set")
            pressRow("ruleSetRow")
            const chooser = picker("ruleSetPicker")
            compare(chooser.title, "Rule set")
            compare(chooserRows(chooser), ["ads", "streaming"])
            choose(chooser, "streaming")
            compare(rowValue("ruleSetRow"), "streaming")
            mouseClick(findChild(formRow("srcRow"), "srcSwitch"))
            save()
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["RULE-SET,streaming,DIRECT,src"])
        }

        function test_subRuleChoice() {
            open(1000, [])
            openAdd()
            chooseType("SUB_RULE")
            compare(rowValue("subRuleRow"), "Please select a sub-rule")
            typeContent("(NETWORK,tcp)")
            pressRow("subRuleRow")
            const chooser = picker("subRulePicker")
            compare(chooser.title, "Sub-rule")
            compare(chooserRows(chooser), ["lan", "office"])
            choose(chooser, "office")
            compare(rowValue("subRuleRow"), "office")
            save()
            tryVerify(sheetClosed)
            const stored = Probe.storedRule(Probe.storedIds()[0])
            compare(stored.ruleAction, "SUB_RULE")
            compare(stored.content, "(NETWORK,tcp)")
            compare(stored.subRule, "office")
            // Its target stays in the record but is neither shown nor checked.
            compare(stored.ruleTarget, "DIRECT")
        }

        function test_targetChoice_data() { return widths() }
        function test_targetChoice(data) {
            open(data.width, ["DOMAIN,a.com,DIRECT"], [{ name: "Auto", type: "URLTest" }, { name: "Media", type: "Selector" }])
            openRow(0)
            pressRow("targetRow")
            let chooser = picker("targetPicker")
            compare(chooser.title, "Split strategy")
            const rows = chooserRows(chooser)
            compare(rows.slice(0, 9), ["# Basic strategies", "DIRECT", "REJECT", "# Rule target", "Auto", "Media",
                                       "# Proxies", "HK 01", "JP 02"])
            compare(rows.length, 3 + 2006)
            compare(chooser.model.itemCount, 2006)
            compare(chooser.subtitleText(1, "Auto"), "URLTest")
            compare(chooser.subtitleText(2, "JP 02"), "vmess")
            compare(chooser.model.selectedIndex, 0)
            choose(chooser, "node-1500")
            compare(rowValue("targetRow"), "node-1500")
            // Opened again, the chooser shows its selected entry far down the list.
            pressRow("targetRow")
            chooser = picker("targetPicker")
            const list = chooser.list
            tryVerify(() => {
                const item = list.itemAtIndex(chooser.model.selectedRow)
                return item !== null && item.y >= list.contentY - 0.5 && item.y + item.height <= list.contentY + list.height + 0.5
            })
            verify(list.contentItem.children.length < 100, "rows made: " + list.contentItem.children.length)
            choose(chooser, "Auto")
            save()
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["DOMAIN,a.com,Auto"])
        }

        // ---- validity ----

        function test_invalidTargetsMarked() {
            open(1000, ["DOMAIN,a.com,Gone", "DOMAIN,b.com,Auto", "SUB-RULE,(NETWORK,tcp),missing",
                        "SUB-RULE,(NETWORK,udp),lan", "MATCH,HK 01", "DOMAIN,c.com,direct"],
                 [{ name: "Auto", type: "URLTest" }])
            const invalid = () => [0, 1, 2, 3, 4, 5].map(i => ruleItem(i).invalid)
            tryCompare(ruleItem(0), "invalid", true)
            compare(invalid(), [true, false, true, false, false, false])
            compare(ruleItem(0).validity.color, Theme.error)
            verify(shownButton(ruleItem(0), "invalidTipButton"))
            mouseClick(shownButton(ruleItem(2), "invalidTipButton"))
            waitDialog("missing is an invalid SUB_RULE")
            answer("confirmButton")

            // The sheet of an invalid rule: error colour, the tip, and saving is still allowed.
            openRow(0)
            verify(formRow("targetRow").invalid)
            const value = findChild(formRow("targetRow"), "rowValue")
            compare(value.text, "Gone")
            compare(value.color, Theme.error)
            mouseClick(shownButton(formRow("targetRow"), "invalidTargetTip"))
            waitDialog("Gone is an invalid policy")
            answer("confirmButton")
            typeContent("a2.com")
            save()
            tryVerify(sheetClosed)
            compare(Probe.storedRules()[0], "DOMAIN,a2.com,Gone")

            // The group goes: the rule naming it turns invalid.
            Probe.setCustom(Probe.storedRules(), [])
            tryVerify(() => page.items.length === 6 && ruleItem(1) && ruleItem(1).invalid)
            compare(invalid(), [true, true, true, false, false, false])
        }

        function test_validTargetInSheet() {
            open(500, ["DOMAIN,a.com,HK 01"])
            openRow(0)
            verify(!formRow("targetRow").invalid)
            compare(findChild(formRow("targetRow"), "rowValue").color, Theme.outline)
            verify(!shownButton(formRow("targetRow"), "invalidTargetTip"))
        }

        // ---- reorder and delete ----

        function test_reorderByLongPress() {
            open(500, ["DOMAIN,a.com,DIRECT", "DOMAIN,b.com,DIRECT", "DOMAIN,c.com,DIRECT"])
            const list = page.list
            const r = row(0)
            const h = r.height
            mousePress(r, 60, h / 2)
            tryVerify(() => list.dragging, 2000)
            for (let i = 1; i <= 10; ++i)
                mouseMove(r, 60, h / 2 + h * 2.2 * i / 10)
            mouseRelease(r, 60, h / 2 + h * 2.2)
            verify(!list.dragging)
            tryVerify(() => page.items[2].content === "a.com")
            compare(Probe.storedRules(), ["DOMAIN,b.com,DIRECT", "DOMAIN,c.com,DIRECT", "DOMAIN,a.com,DIRECT"])
        }

        function test_deleteSeveral_data() { return widths() }
        function test_deleteSeveral(data) {
            open(data.width, ["DOMAIN,a.com,DIRECT", "DOMAIN,b.com,DIRECT", "DOMAIN,c.com,DIRECT", "DOMAIN,d.com,DIRECT"])
            for (const i of [0, 2, 3])
                mouseClick(findChild(ruleItem(i), "rowCheckBox"))
            compare(page.selection.selection.length, 3)
            verify(shownButton(page, "selectAllButton"))
            // The app bar lays its actions out anew.
            wait(50)
            // Declined: nothing goes, the selection stays.
            mouseClick(findChild(page, "deleteButton"))
            const d = waitDialog("Are you sure you want to delete the selected Rule?")
            compare(d.title, "Tip")
            answer("cancelButton")
            compare(page.selection.selection.length, 3)
            compare(Probe.storedRules().length, 4)
            // Confirmed once: all three go.
            mouseClick(findChild(page, "deleteButton"))
            waitDialog("Are you sure you want to delete the selected Rule?")
            answer("confirmButton")
            tryVerify(() => page.items.length === 1)
            compare(Probe.storedRules(), ["DOMAIN,b.com,DIRECT"])
            tryVerify(() => shownButton(page, "addButton") !== null)
            compare(page.selection.selection.length, 0)
        }

        function test_deleteFromSheet() {
            open(1000, ["DOMAIN,a.com,DIRECT", "DOMAIN,b.com,DIRECT"])
            openRow(0)
            const del = formRow("deleteRow")
            compare(findChild(del, "formRowTitle").color, Theme.error)
            pressRow("deleteRow")
            waitDialog("Are you sure you want to delete this Rule?")
            answer("cancelButton")
            compare(Navigator.depth, 2)
            pressRow("deleteRow")
            waitDialog("Are you sure you want to delete this Rule?")
            answer("confirmButton")
            tryVerify(sheetClosed)
            compare(Probe.storedRules(), ["DOMAIN,b.com,DIRECT"])
            tryVerify(() => page.items.length === 1)
        }

        // Names from the profile are shown as they are.
        function test_namesArePlainText() {
            open(1000, ["DOMAIN,<b>bold</b>.com,DIRECT"])
            const label = findChild(ruleItem(0), "rulePayload")
            verify(label)
            compare(label.textFormat, Text.PlainText)
            openRow(0)
            compare(findChild(formRow("contentRow"), "contentField").text, "<b>bold</b>.com")
        }
    }
}
