import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import DashboardTest

// The dashboard's widgets and setting rows over the application's cells: each quick switch and
// row writes one settings field, the start card runs the running-state action, and the
// core-status button holds "connecting" and asks before a restart.
Item {
    id: root
    width: 1000
    height: 900

    Component {
        id: emptyPage
        Page {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: emptyPage
    }
    Component { id: startComponent; StartButton { width: 300 } }
    Component { id: tunComponent; TUNButton { width: 300 } }
    Component { id: proxyComponent; SystemProxyButton { width: 300 } }
    Component { id: detectionComponent; NetworkDetectionWidget { width: 300 } }
    Component { id: intranetComponent; IntranetIP { width: 300 } }
    Component { id: modeComponent; OutboundMode { width: 300 } }
    Component { id: modeV2Component; OutboundModeV2 { width: 600 } }
    Component { id: statusComponent; CoreStatusButton {} }
    Component { id: stackComponent; TunStackItem { width: 400 } }
    Component { id: trafficComponent; TrafficUsage {} }
    Component {
        id: memoryComponent
        Item {
            property alias widget: memory
            width: 300
            height: 100
            MemoryInfo { id: memory; width: 300 }
        }
    }
    Component { id: vpnProxyComponent; VpnSystemProxyItem { width: 400 } }
    Component { id: vpnComponent; VPNItem { width: 400 } }
    Component { id: billingComponent; WhmcsLoginWidget {} }

    TestCase {
        name: "DashboardWidgets"
        when: windowShown

        function make(component) {
            const item = createTemporaryObject(component, root)
            verify(item)
            waitForRendering(item)
            return item
        }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.back()
            Probe.setCoreStatus("disconnected")
            Probe.advance(1000)
        }

        function test_quickSwitchWritesOneField_data() {
            return [
                { tag: "tun", component: tunComponent, read: () => JSON.parse(Probe.tun()).enable },
                { tag: "systemProxy", component: proxyComponent, read: () => JSON.parse(Probe.network()).systemProxy },
            ]
        }
        function test_quickSwitchWritesOneField(data) {
            Probe.setTun(false, "system", "utun9")
            const tunBefore = JSON.parse(Probe.tun())
            const networkBefore = JSON.parse(Probe.network())
            const card = make(data.component)
            const toggle = findChild(card, "quickSwitch")
            const before = data.read()
            mouseClick(toggle)
            compare(data.read(), !before)
            compare(toggle.checked, !before)
            // Everything else of the records stays as it was.
            const tunAfter = JSON.parse(Probe.tun())
            const networkAfter = JSON.parse(Probe.network())
            if (data.tag === "tun") {
                tunBefore.enable = !before
                compare(tunAfter, tunBefore)
                compare(networkAfter, networkBefore)
            } else {
                networkBefore.systemProxy = !before
                compare(networkAfter, networkBefore)
                compare(tunAfter, tunBefore)
            }
            mouseClick(toggle)
            compare(data.read(), before)
        }

        function test_quickSwitchSheetShowsItsRows() {
            const card = make(tunComponent)
            mouseClick(card, 20, 20)
            tryVerify(() => Navigator.depth === 1)
            const sheet = card.sheetHandle.item
            verify(findChild(sheet, "tunItem"))
            verify(findChild(sheet, "autoSetSystemDnsItem"))
            verify(findChild(sheet, "tunStackItem"))
            // A row of the sheet writes the same field as the card's switch.
            const before = JSON.parse(Probe.network()).autoSetSystemDns
            findChild(sheet, "autoSetSystemDnsItem").write(!before)
            compare(JSON.parse(Probe.network()).autoSetSystemDns, !before)
        }

        function test_tunStackOptionsAndUnchangedChoice() {
            Probe.setTun(true, "mixed", "utun9")
            const row = make(stackComponent)
            compare(row.options, ["gvisor", "system", "mixed"])
            compare(row.subtitle, "mixed")
            const changes = Probe.configChanges()
            row.write("mixed")
            compare(Probe.configChanges(), changes)
            row.write("gvisor")
            compare(Probe.configChanges(), changes + 1)
            const tun = JSON.parse(Probe.tun())
            compare([tun.stack, tun.enable, tun.device], ["gvisor", true, "utun9"])
            compare(row.subtitle, "gvisor")
            // A dismissed dialog writes nothing.
            row.picked(undefined)
            compare(Probe.configChanges(), changes + 1)
        }

        function test_vpnRows() {
            Probe.setAuthentication(true)
            const row = make(vpnProxyComponent)
            compare(row.subtitle, "Not applied while authentication is enabled")
            Probe.setAuthentication(false)
            compare(row.subtitle, "Set the system proxy")
            const before = JSON.parse(Probe.vpn())
            row.write(!before.systemProxy)
            before.systemProxy = !before.systemProxy
            compare(JSON.parse(Probe.vpn()), before)
            compare(make(vpnComponent).title, "VPN")
        }

        function test_startButtonFollowsProfilesAndStarts() {
            // A running core: the card switches its listeners (a dead core is started again instead).
            Probe.setCoreStatus("connected")
            Probe.setProfiles(0)
            const button = make(startComponent)
            tryCompare(button, "implicitHeight", 0)
            Probe.setProfiles(1)
            tryVerify(() => button.implicitHeight > 0)
            // The card and its switch both flip the running state through the action.
            const running = Probe.isStart()
            const texts = running ? ["Connected", "Not connected"] : ["Not connected", "Connected"]
            compare(findChild(button, "statusText").text, texts[0])
            mouseClick(findChild(button, "startCard"), 20, 20)
            tryVerify(() => Probe.isStart() === !running, 3000)
            tryCompare(findChild(button, "statusText"), "text", texts[1])
            mouseClick(findChild(button, "startSwitch"))
            tryVerify(() => Probe.isStart() === running, 3000)
        }

        function test_runTimeText_data() {
            return [
                { tag: "99h", ms: 359999000, text: "99:59:59" },
                { tag: "100h", ms: 360000000, text: "<b>1</b>00:00:00" },
            ]
        }
        function test_runTimeText(data) {
            Probe.setProfiles(1)
            const button = make(startComponent)
            Probe.setRunTime(data.ms)
            compare(findChild(button, "runTime").text, data.text)
        }

        function test_networkDetection_data() {
            return [
                { tag: "two letters", loading: false, ip: "1.2.3.4", country: "de", flag: "\u{1F1E9}\u{1F1EA}", value: "ipText" },
                { tag: "three letters", loading: false, ip: "1.2.3.4", country: "deu", flag: "DEU", value: "ipText" },
                { tag: "empty code", loading: false, ip: "1.2.3.4", country: "", flag: "", value: "ipText" },
                { tag: "checking", loading: true, ip: "", country: "", flag: "", value: "detectionSpinner" },
                { tag: "timeout", loading: false, ip: "", country: "", flag: "", value: "timeoutText" },
            ]
        }
        function test_networkDetection(data) {
            Probe.setDetection(data.loading, data.ip, data.country)
            const widget = make(detectionComponent)
            const box = findChild(widget, "detectionValue")
            tryCompare(box.currentItem, "objectName", data.value)
            if (data.ip.length > 0)
                compare(findChild(widget, "flag").text, data.flag)
            if (data.value === "timeoutText") {
                compare(box.currentItem.text, "Timeout")
                compare(box.currentItem.color, Qt.color("#F44336"))
            }
        }

        function test_intranetAddress() {
            Probe.setLocalIp(undefined)
            const widget = make(intranetComponent)
            const box = findChild(widget, "localIpValue")
            verify(box.currentItem.objectName !== "localIpText")
            Probe.setLocalIp("")
            tryCompare(box.currentItem, "text", "No network")
            Probe.setLocalIp("192.168.1.5")
            tryCompare(box.currentItem, "text", "192.168.1.5")
        }

        function test_globalModeMarksNoChoice() {
            Probe.setMode("global")
            const list = make(modeComponent)
            const v2 = make(modeV2Component)
            verify(!findChild(list, "mode_rule").checked)
            verify(!findChild(list, "mode_direct").checked)
            compare(Qt.colorEqual(findChild(v2, "modeStrip").color, Theme.withOpacity(Theme.darken3PrimaryContainer(), 0.5)), true)
            mouseClick(findChild(list, "mode_direct"))
            tryVerify(() => Probe.mode() === "direct")
        }

        function test_trafficLegendNeedsRoom() {
            Probe.addTraffic(1536, 3 * 1024 * 1024)
            const widget = make(trafficComponent)
            widget.width = 300
            waitForRendering(widget)
            verify(findChild(widget, "legend").fits)
            compare(findChild(widget, "uploadLine").parts[1], "KB")
            widget.width = 120
            waitForRendering(widget)
            verify(!findChild(widget, "legend").fits)
            verify(findChild(widget, "totalChart").visible)
            verify(findChild(widget, "downloadLine").visible)
        }

        // The memory figure is read while the page is active, not while it is inactive.
        function test_memoryPollsOnlyWhileActive() {
            const holder = make(memoryComponent)
            const polling = findChild(holder.widget, "memoryPolling")
            tryVerify(() => polling.polling)
            tryVerify(() => holder.widget.children.length > 0 && findChild(holder.widget, "memoryValue").text !== "0")
            holder.Scope.pageActive = false
            verify(!polling.polling)
            holder.Scope.pageActive = true
            verify(polling.polling)
        }

        function test_coreStatusHoldsConnecting() {
            Probe.setCoreStatus("disconnected")
            const button = make(statusComponent)
            Probe.setCoreStatus("connecting")
            Probe.advance(200)
            Probe.setCoreStatus("connected")
            compare(button.shown, "connecting")
            // A press during the hold is ignored.
            mouseClick(button)
            compare(Navigator.depth, 0)
            Probe.advance(400)
            compare(button.shown, "connected")
            // A disconnection shows at once.
            Probe.setCoreStatus("connecting")
            Probe.setCoreStatus("disconnected")
            compare(button.shown, "disconnected")
        }

        // The account widget's rows by the session, in a 12-cell slot of either width.
        function test_billingWidgetFollowsTheSession_data() {
            const rows = []
            for (const width of [500, 1000])
                rows.push({ tag: "signed out " + width, width: width, plans: -1, rows: 3, shown: 0 },
                          { tag: "no plan " + width, width: width, plans: 0, rows: 2, shown: 0 },
                          { tag: "one plan " + width, width: width, plans: 1, rows: 2, shown: 1 },
                          { tag: "five plans " + width, width: width, plans: 5, rows: 3, shown: 2 })
            return rows
        }
        function test_billingWidgetFollowsTheSession(data) {
            Probe.setBillingPlans(data.plans)
            const cellWidth = DashboardGrid.cellWidth(data.width)
            const widget = make(billingComponent)
            widget.width = cellWidth * 3 + DashboardGrid.spacing() * 2
            waitForRendering(widget)
            compare(widget.height, Theme.widgetHeight(data.rows) + 12)
            compare(!!findChild(widget, "whmcsLoginForm"), data.plans < 0)
            for (let i = 0; i < 5; ++i)
                compare(!!findChild(widget, "whmcsServiceRow_" + (601 + i)), i < data.shown, "row " + i)
            if (data.plans === 0)
                verify(findChild(widget, "noServiceText").visible)
            if (data.plans > 0) {
                const count = findChild(widget, "serviceCountButton")
                compare(count.contentItem.text, AppLocalizations.whmcsServiceCount(data.plans))
                mouseClick(count)
                tryVerify(() => Navigator.depth === 1)
                const sheet = widget.sheetHandle.item
                compare(sheet.title, AppLocalizations.whmcsServiceCount(data.plans))
                waitForRendering(sheet)
                for (let i = 0; i < data.plans; ++i)
                    verify(findChild(sheet, "whmcsServiceRow_" + (601 + i)), "sheet row " + i)
                // A plan of the sheet opens that plan's own sheet.
                mouseClick(findChild(sheet, "whmcsServiceRow_601"))
                tryVerify(() => Navigator.depth === 2)
                compare(sheet.sheetHandle.item.title, "Plan 1")
            }
            Probe.setBillingPlans(-1)
        }

        function test_coreRestartAsksFirst_data() {
            return [
                { tag: "cancel", status: "connected", answer: "cancelButton", text: "Are you sure you want to force restart the core?", restarts: 0 },
                { tag: "confirm", status: "disconnected", answer: "confirmButton", text: "Are you sure you want to restart the core?", restarts: 1 },
            ]
        }
        function test_coreRestartAsksFirst(data) {
            Probe.setCoreStatus(data.status)
            const button = make(statusComponent)
            const before = Probe.coreCalls("restart")
            mouseClick(button)
            tryVerify(() => Navigator.depth === 1)
            const dialog = host.routes[host.routes.length - 1].popup
            compare(dialog.text, data.text)
            let answer = null
            tryVerify(() => (answer = findChild(dialog.footer, data.answer)) !== null)
            mouseClick(answer)
            tryVerify(() => Navigator.depth === 0)
            tryVerify(() => Probe.coreCalls("restart") === before + data.restarts)
            Probe.advance(100)
            compare(Probe.coreCalls("restart"), before + data.restarts)
        }
    }
}
