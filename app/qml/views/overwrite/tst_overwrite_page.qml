import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import OverwritePageTest

// The override page of a profile over the real database: the type cards keep the other types'
// data, the added rules (select, back, delete), the catch-all target and its sheet, the global
// rules switched off per profile, the script choice, and the custom type's counts and quick fill.
Item {
    id: root
    width: 1000
    height: 800

    readonly property string config: JSON.stringify({
        "proxies": [{ "name": "Up", "type": "http", "server": "127.0.0.1", "port": 1 }],
        "proxy-groups": [{ "name": "Pick", "type": "select", "proxies": ["Up", "DIRECT"] },
                         { "name": "Auto", "type": "url-test", "proxies": ["Up"] }],
        "rules": ["DOMAIN,a.example,Pick", "MATCH,Pick"]
    })

    // Rule ids are unique across the tests (the rule rows are shared by every list).
    property int nextRuleId: 1000
    Component {
        id: emptyPage
        Item {}
    }
    Component {
        id: overwriteComponent
        OverwriteView {}
    }
    Component {
        id: customComponent
        CustomContent {
            profileId: ""
        }
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: emptyPage
    }

    TestCase {
        name: "OverwriteView"
        when: windowShown

        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.pop()
            TestProbe.clear()
        }
        // Two quick clicks read as a double click; a right click between (which these controls
        // ignore) keeps them apart.
        function click(item) {
            mouseClick(item, item.width / 2, item.height / 2, Qt.RightButton)
            mouseClick(item)
        }
        function topRoute() { return host.routes[host.routes.length - 1] }
        function topDialog() { return topRoute().popup }
        function answer(confirm) {
            tryVerify(() => host.routes.length > 0 && !!topDialog() && !!topDialog().footer)
            mouseClick(findChild(topDialog().footer, confirm ? "confirmButton" : "cancelButton"))
        }
        function open(id) {
            Navigator.push(overwriteComponent, { profileId: id })
            tryVerify(() => host.currentPage && host.currentPage.objectName === "overwriteView")
            const page = host.currentPage
            waitForRendering(page)
            return page
        }
        function rule(page, id) {
            tryVerify(() => findChild(page, "addedRule_" + id) !== null)
            return findChild(page, "addedRule_" + id)
        }
        // Adds a rule through the page's state as the rule dialog hands it over; its id.
        function putRule(page, line) {
            const parts = line.split(",")
            const id = String(root.nextRuleId++)
            const before = page.viewState.addedRules.length
            page.viewState.putRule({ id: id, ruleAction: parts[0].replace("-", "_"), content: parts[1], ruleTarget: parts[2] })
            // Stored, and the list has settled on what is stored.
            tryVerify(() => TestProbe.storedRules(page.profileId, "added").indexOf(line) >= 0)
            tryVerify(() => page.viewState.addedRuleIds.indexOf(id) >= 0 && page.viewState.addedRules.length === before + 1)
            return id
        }

        function test_typesKeepTheDataOfTheOthers() {
            const id = TestProbe.addProfile("P", root.config)
            const script = TestProbe.addScript("s1")
            const page = open(id)
            compare(page.viewState.overwriteType, "standard")
            verify(findChild(page, "typeCard_standard").selected)
            verify(findChild(page, "standardContent") !== null)
            putRule(page, "DOMAIN,x.example,DIRECT")
            page.viewState.setMatchTarget("Pick")

            mouseClick(findChild(page, "typeCard_script"))
            tryCompare(page.viewState, "overwriteType", "script")
            tryVerify(() => findChild(page, "scriptOption_s1") !== null)
            verify(findChild(page, "standardContent") === null)
            compare(findChild(page, "typeDescription").text, AppLocalizations.scriptModeDesc)
            mouseClick(findChild(page, "scriptOption_s1"))
            tryCompare(page.viewState, "scriptId", script)

            mouseClick(findChild(page, "typeCard_custom"))
            tryVerify(() => findChild(page, "customContent") !== null)
            mouseClick(findChild(page, "typeCard_standard"))
            tryVerify(() => findChild(page, "standardContent") !== null)
            tryVerify(() => TestProbe.stored(id).type === "standard")
            const stored = TestProbe.stored(id)
            compare(stored.matchTarget, "Pick")
            compare(stored.scriptId, script)
            compare(TestProbe.storedRules(id, "added"), ["DOMAIN,x.example,DIRECT"])
            compare(page.viewState.addedRules.length, 1)
        }

        function test_backWithRulesSelectedOnlyClearsTheSelection() {
            const id = TestProbe.addProfile("P", root.config)
            const page = open(id)
            const first = putRule(page, "DOMAIN,x.example,DIRECT")
            putRule(page, "DOMAIN,y.example,REJECT")
            const row = rule(page, first)
            mouseClick(findChild(row, "rowCheckBox"))
            tryCompare(page.ruleSelection, "selecting", true)
            verify(findChild(page, "deleteRulesButton").visible)
            compare(findChild(page, "selectAllRulesButton").text, AppLocalizations.selectAll)
            Navigator.back()
            tryCompare(page.ruleSelection, "selecting", false)
            compare(host.currentPage, page)
            verify(findChild(page, "addRuleButton") !== null)
            Navigator.back()
            tryVerify(() => host.currentPage !== page)
        }

        function test_deleteAsksOnceAndRemovesEverySelectedRule() {
            const id = TestProbe.addProfile("P", root.config)
            const page = open(id)
            const a = putRule(page, "DOMAIN,a.example,DIRECT")
            const b = putRule(page, "DOMAIN,b.example,DIRECT")
            const c = putRule(page, "DOMAIN,c.example,REJECT")
            mouseClick(findChild(rule(page, a), "rowCheckBox"))
            mouseClick(findChild(page, "selectAllRulesButton"))
            tryCompare(page.ruleSelection.selection, "length", 3)
            // Anything but yes keeps everything. (Delete moves in before Select all once laid out.)
            const del = findChild(page, "deleteRulesButton")
            tryVerify(() => del.mapToItem(null, del.width, 0).x <= findChild(page, "selectAllRulesButton").mapToItem(null, 0, 0).x)
            click(del)
            answer(false)
            tryCompare(Navigator, "depth", 1)
            compare(page.viewState.addedRules.length, 3)
            verify(page.ruleSelection.selecting)
            // One question for all of them.
            page.ruleSelection.toggle(c)
            click(findChild(page, "deleteRulesButton"))
            answer(true)
            tryCompare(page.viewState.addedRuleIds, "length", 1)
            compare(page.viewState.addedRuleIds[0], c)
            compare(Navigator.depth, 1)
            verify(!page.ruleSelection.selecting)
            tryVerify(() => String(TestProbe.storedRules(id, "added")) === "DOMAIN,c.example,REJECT")
        }

        function test_matchTargetSheetAndValidity() {
            const id = TestProbe.addProfile("P", root.config)
            const page = open(id)
            const text = findChild(page, "matchTargetText")
            compare(text.text, "Follow profile")
            compare(text.textFormat, Text.PlainText)
            tryVerify(() => page.viewState.configLoaded)

            mouseClick(findChild(page, "matchTargetRow"))
            tryCompare(Navigator, "depth", 2)
            const sheet = topRoute().handle.item
            compare(sheet.objectName, "overwriteSelectionSheet")
            compare(sheet.labelText(""), "Follow profile")
            compare(sheet.model.itemCount, 1 + 2 + 2 + 1)
            compare(sheet.selectedValue, "")
            sheet.selected("Pick")
            tryCompare(Navigator, "depth", 1)
            tryCompare(text, "text", "Pick")
            compare(text.color, Theme.tertiary)
            tryVerify(() => TestProbe.stored(id).matchTarget === "Pick")

            // A group that no longer exists: stored, shown in the error colour.
            page.viewState.setMatchTarget("Gone")
            tryCompare(text, "text", "Gone")
            compare(text.color, Theme.error)
            tryVerify(() => TestProbe.stored(id).matchTarget === "Gone")

            // The empty value stores an absent target.
            mouseClick(findChild(page, "matchTargetRow"))
            tryCompare(Navigator, "depth", 2)
            topRoute().handle.item.selected("")
            tryCompare(Navigator, "depth", 1)
            tryCompare(text, "text", "Follow profile")
            tryVerify(() => TestProbe.stored(id).matchTarget === null)

            // Dismissing the sheet changes nothing.
            mouseClick(findChild(page, "matchTargetRow"))
            tryCompare(Navigator, "depth", 2)
            Navigator.pop()
            tryCompare(Navigator, "depth", 1)
            compare(TestProbe.stored(id).matchTarget, null)
        }

        function test_withoutAConfigurationNoTargetIsInvalid() {
            const id = TestProbe.addProfile("P", "broken")
            const page = open(id)
            page.viewState.setMatchTarget("Gone")
            const text = findChild(page, "matchTargetText")
            tryCompare(text, "text", "Gone")
            wait(50)
            verify(!page.viewState.configLoaded)
            compare(text.color, Theme.tertiary)
            mouseClick(findChild(page, "matchTargetRow"))
            tryCompare(Navigator, "depth", 2)
            // Only "Follow profile", DIRECT and REJECT.
            compare(topRoute().handle.item.model.itemCount, 3)
        }

        function test_tappingTheSelectedScriptClearsIt() {
            const id = TestProbe.addProfile("P", root.config)
            const one = TestProbe.addScript("one")
            const two = TestProbe.addScript("two")
            const page = open(id)
            mouseClick(findChild(page, "typeCard_script"))
            tryVerify(() => findChild(page, "scriptOption_two") !== null)
            mouseClick(findChild(page, "scriptOption_one"))
            tryCompare(page.viewState, "scriptId", one)
            verify(findChild(findChild(page, "scriptOption_one"), "scriptRadio").checked)
            mouseClick(findChild(findChild(page, "scriptOption_two"), "scriptRadio"))
            tryCompare(page.viewState, "scriptId", two)
            verify(!findChild(findChild(page, "scriptOption_one"), "scriptRadio").checked)
            mouseClick(findChild(page, "scriptOption_two"))
            tryCompare(page.viewState, "scriptId", "")
            tryVerify(() => TestProbe.stored(id).scriptId === "")
            // The scripts page is one tap away.
            mouseClick(findChild(page, "goToScriptsRow"))
            tryVerify(() => host.currentPage.objectName === "scriptsPage")
        }

        function test_aGlobalRuleSwitchedOffForOneProfileStaysOnForOthers() {
            const a = TestProbe.addProfile("A", root.config)
            const b = TestProbe.addProfile("B", root.config)
            const ruleId = TestProbe.addGlobalRule("DOMAIN,global.example,REJECT")
            const page = open(a)
            mouseClick(findChild(page, "globalRulesRow"))
            tryVerify(() => host.currentPage.objectName === "editGlobalAddedRulesView")
            const rules = host.currentPage
            tryVerify(() => findChild(rules, "globalRule_" + ruleId) !== null)
            const row = findChild(rules, "globalRule_" + ruleId)
            compare(findChild(row, "ruleRawText").text, "DOMAIN,global.example,REJECT")
            verify(row.value)
            mouseClick(findChild(row, "ruleSwitch"))
            tryCompare(row, "value", false)
            tryVerify(() => TestProbe.storedRules(a, "disabled").length === 1)
            compare(TestProbe.storedRules(b, "disabled"), [])
            Navigator.pop()
            Navigator.pop()
            const other = open(b)
            compare(other.viewState.disabledRuleIds, [])
            tryCompare(other.viewState.globalRules, "length", 1)
            Navigator.pop()
            // And back on.
            const again = open(a)
            tryCompare(again.viewState.disabledRuleIds, "length", 1)
            again.viewState.setGlobalRuleEnabled(ruleId, true)
            tryVerify(() => TestProbe.storedRules(a, "disabled").length === 0)
            compare(TestProbe.storedRules("", "global").length, 1)
        }

        function test_previewOpensTheFinalConfiguration() {
            const id = TestProbe.addProfile("P", root.config)
            const page = open(id)
            mouseClick(findChild(page, "previewButton"))
            tryVerify(() => host.currentPage.objectName === "previewProfileView")
            compare(host.currentPage.profileId, id)
        }

        // ---- custom ----

        function openCustom(id) {
            const page = open(id)
            page.viewState.setOverwriteType("custom")
            tryVerify(() => findChild(page, "customContent") !== null)
            return findChild(page, "customContent")
        }
        function badge(content, name) { return findChild(findChild(content, name), "countText").text }

        function test_countsAreMinusOneWhileLoading() {
            const id = TestProbe.addProfile("P", root.config)
            const content = createTemporaryObject(customComponent, root, { profileId: id })
            compare(content.customState.groupCount, -1)
            compare(content.customState.ruleCount, -1)
            compare(badge(content, "groupCountBadge"), "-1")
            verify(!content.customState.showQuickFill)
            tryCompare(content.customState, "groupCount", 0)
            tryCompare(content.customState, "ruleCount", 0)
        }

        function test_quickFillBanner_data() {
            const groupsOnly = JSON.stringify({ "proxy-groups": [{ "name": "G", "type": "select", "proxies": ["DIRECT"] }] })
            const rulesOnly = JSON.stringify({ "rules": ["MATCH,DIRECT"] })
            const none = JSON.stringify({ "mode": "rule" })
            return [
                { tag: "nothing custom, configuration with both", config: root.config, groups: [], rules: [], banner: true },
                { tag: "groups custom, rules not, configuration with rules", config: root.config, groups: ["Mine"], rules: [], banner: true },
                { tag: "both custom", config: root.config, groups: ["Mine"], rules: ["MATCH,Mine"], banner: false },
                { tag: "configuration with groups only, groups custom", config: groupsOnly, groups: ["Mine"], rules: [], banner: false },
                { tag: "configuration with rules only, nothing custom", config: rulesOnly, groups: [], rules: [], banner: true },
                { tag: "configuration without both", config: none, groups: [], rules: [], banner: false },
                { tag: "configuration failed", config: "broken", groups: [], rules: [], banner: false },
            ]
        }
        function test_quickFillBanner(data) {
            const id = TestProbe.addProfile("P", data.config)
            TestProbe.setCustomData(id, data.groups, data.rules)
            const content = openCustom(id)
            tryCompare(content.customState, "groupCount", data.groups.length)
            tryCompare(content.customState, "ruleCount", data.rules.length)
            compare(badge(content, "groupCountBadge"), String(data.groups.length))
            compare(badge(content, "ruleCountBadge"), String(data.rules.length))
            if (data.banner)
                tryCompare(findChild(content, "quickFillBanner").parent, "visible", true)
            wait(50)
            compare(content.customState.showQuickFill, data.banner)
            compare(findChild(content, "quickFillBanner").parent.visible, data.banner)
        }

        function test_theGroupEntryOpensTheProfilesGroups() {
            const id = TestProbe.addProfile("P", root.config)
            const content = openCustom(id)
            mouseClick(findChild(content, "proxyGroupsEntry"))
            tryVerify(() => host.currentPage.objectName === "customProxyGroupsView")
            compare(host.currentPage.profileId, id)
        }

        function test_confirmedQuickFillReplacesBothLists() {
            const id = TestProbe.addProfile("P", root.config)
            TestProbe.setCustomData(id, ["Mine"], [])
            const content = openCustom(id)
            tryCompare(content.customState, "showQuickFill", true)
            // Cancelling changes nothing.
            mouseClick(findChild(content, "quickFillButton"))
            answer(false)
            tryCompare(Navigator, "depth", 1)
            wait(50)
            compare(TestProbe.storedGroups(id), ["Mine"])
            compare(TestProbe.storedRules(id, "custom"), [])

            mouseClick(findChild(content, "quickFillButton"))
            answer(true)
            tryCompare(content.customState, "groupCount", 2)
            tryCompare(content.customState, "ruleCount", 2)
            tryCompare(content.customState, "showQuickFill", false)
            compare(TestProbe.storedGroups(id), ["Pick", "Auto"])
            compare(TestProbe.storedRules(id, "custom"), ["DOMAIN,a.example,Pick", "MATCH,Pick"])
            compare(badge(content, "groupCountBadge"), "2")
        }

        function test_failedQuickFillShowsAnErrorAndChangesNothing_data() {
            return [
                { tag: "the write refused", refuse: false, error: "injected failure of setProfileCustomData" },
                { tag: "the rules refused after the groups", refuse: true, error: "custom rules refused" },
            ]
        }
        function test_failedQuickFillShowsAnErrorAndChangesNothing(data) {
            const id = TestProbe.addProfile("P", root.config)
            TestProbe.setCustomData(id, ["Mine"], [])
            const content = openCustom(id)
            tryCompare(content.customState, "showQuickFill", true)
            if (data.refuse)
                TestProbe.refuseCustomRules(true)
            else
                TestProbe.failNext("setProfileCustomData")
            const finished = []
            content.customState.quickFillFinished.connect(ok => finished.push(ok))
            mouseClick(findChild(content, "quickFillButton"))
            answer(true)
            tryCompare(finished, "length", 1)
            compare(finished[0], false)
            verify(TestProbe.notices().some(text => text.indexOf(data.error) >= 0),
                   TestProbe.notices().join(" / "))
            compare(TestProbe.storedGroups(id), ["Mine"])
            compare(TestProbe.storedRules(id, "custom"), [])
            verify(content.customState.showQuickFill)
            verify(!content.customState.filling)
        }
    }
}
