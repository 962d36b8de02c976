import QtQuick
import QtQuick.Controls
import QtTest
import Ostrel.Widgets
import Ostrel.Views
import BillingTest

// The billing-account page signing in to a local portal: the plans with their traffic and
// validity, one plan's detail, the choice of the plan in use, sign-out, and the messages of a
// refused or failed sign-in. At the mobile and the desktop width.
Item {
    id: root
    width: 1000
    height: 1400

    Component {
        id: pageComponent
        WhmcsLoginView {}
    }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: Component { Page {} }
    }
    NavigationWatcher { id: navigation }

    TestCase {
        name: "BillingPage"
        when: windowShown

        function init() {
            Probe.reset()
        }
        function cleanup() {
            while (Navigator.depth > 0)
                Navigator.back()
            root.width = 1000
        }
        function open(width) {
            root.width = width
            Theme.windowWidth = width
            Probe.setViewSize(width, root.height)
            const page = createTemporaryObject(pageComponent, root, { width: width, height: root.height })
            verify(page)
            waitForRendering(page)
            return page
        }
        function child(item, name) {
            const found = findChild(item, name)
            verify(found, name)
            return found
        }
        function signIn(page, email, password) {
            child(page, "emailField").text = email
            child(page, "passwordField").text = password
            mouseClick(child(page, "loginButton"))
        }
        function loginLabel() {
            const item = navigation.items.find(i => i.label === "login")
            return item ? item.text : ""
        }

        function test_signInShowsPlansAndTraffic_data() {
            return [{ tag: "mobile", width: 500 }, { tag: "desktop", width: 1000 }]
        }
        function test_signInShowsPlansAndTraffic(data) {
            const page = open(data.width)
            compare(page.title, "Log in")
            compare(loginLabel(), "Log in")
            const passwordField = child(page, "passwordField")
            compare(passwordField.echoMode, TextInput.Password)
            // The eye at the field's end shows the password, and hides it again.
            const reveal = findChild(passwordField, "revealButton")
            reveal.clicked()
            compare(passwordField.echoMode, TextInput.Normal)
            reveal.clicked()
            compare(passwordField.echoMode, TextInput.Password)
            signIn(page, "  " + Probe.email() + " ", Probe.password())
            tryVerify(() => Probe.status() === "loggedIn", 5000)
            compare(Probe.requests(), ["login " + Probe.email(), "services tok-1"])
            compare(Probe.storedEmail(), Probe.email())
            compare(page.title, "Account")
            tryVerify(() => loginLabel() === "Account")
            waitForRendering(page)

            // The active plans only, in the portal's order, with their traffic and validity.
            verify(findChild(page, "whmcsPlanCard_501"))
            verify(!findChild(page, "whmcsPlanCard_502"))
            const pro = child(page, "whmcsPlanCard_503")
            compare(child(child(pro, "proxyTrafficMetric"), "metricValue").text, "100GB")
            compare(child(child(pro, "normalTrafficMetric"), "metricValue").text, "Unlimited")
            const validity = child(pro, "validityMetric")
            compare(child(validity, "metricHint").text, "5 days left")
            compare(child(validity, "metricHint").color, Theme.error)
            compare(child(child(page, "whmcsPlanCard_501"), "metricHint").color !== Theme.error, true)
            compare(child(page, "whmcsAccountHeader").visible, true)
            compare(child(page, "accountName").text, "Client")

            // No plan is chosen yet: every card offers itself; using one marks it.
            compare(child(pro, "badgeText").text, "Inactive")
            mouseClick(child(pro, "useThisPlanButton"))
            compare(Probe.activeServiceId(), "503")
            tryCompare(child(child(page, "whmcsPlanCard_503"), "badgeText"), "text", "In use")
            verify(!child(child(page, "whmcsPlanCard_503"), "useThisPlanButton").visible)

            // The detail: usage near the limit in the error colour, the credentials, the
            // password masked until revealed.
            mouseClick(child(page, "whmcsPlanCard_503"))
            waitForRendering(page)
            const detail = child(page, "whmcsPlanDetail")
            compare(child(detail, "usageText").text, "95GB / 100GB")
            compare(child(detail, "usageFill").color, Theme.error)
            compare(child(detail, "remainingText").text, "Remaining 5GB")
            const passwordRow = child(detail, "credential_password")
            verify(child(passwordRow, "maskedValue").visible)
            verify(!child(passwordRow, "credentialValue").visible)
            mouseClick(child(passwordRow, "revealButton"))
            compare(child(passwordRow, "credentialValue").text, "svc-secret")
            compare(child(child(detail, "credential_uuid"), "credentialValue").text, "uuid-503")
            mouseClick(child(page, "planBackButton"))
            waitForRendering(page)
            verify(!findChild(page, "whmcsPlanDetail"))
            verify(findChild(page, "planList"))

            // Sign-out brings the form back, keeping the e-mail.
            mouseClick(child(page, "logoutButton"))
            compare(Probe.status(), "idle")
            compare(page.title, "Log in")
            tryVerify(() => loginLabel() === "Log in")
            waitForRendering(page)
            compare(child(page, "emailField").text, Probe.email())
        }

        function test_openedPlanSurvivesRefresh() {
            const page = open(1000)
            signIn(page, Probe.email(), Probe.password())
            tryVerify(() => Probe.status() === "loggedIn", 5000)
            waitForRendering(page)
            mouseClick(child(page, "whmcsPlanCard_501"))
            mouseClick(child(page, "refreshButton"))
            tryVerify(() => Probe.requests().length === 3 && !page.session.busy, 5000)
            compare(Probe.requests()[2], "services tok-1")
            waitForRendering(page)
            compare(child(page, "planName").text, "Basic")
            verify(findChild(page, "whmcsPlanDetail"))
        }

        // A saved sign-in comes back from the cache when the form is shown, without a request.
        function test_savedSessionIsRestoredByTheForm() {
            let page = open(1000)
            mouseClick(child(page, "savePasswordSwitch"))
            signIn(page, Probe.email(), Probe.password())
            tryVerify(() => Probe.status() === "loggedIn", 5000)
            page.destroy()
            Probe.forgetSession()
            const requests = Probe.requests().length
            page = open(1000)
            tryVerify(() => Probe.status() === "loggedIn", 5000)
            compare(Probe.requests().length, requests)
            waitForRendering(page)
            verify(findChild(page, "whmcsPlanCard_503"))
        }

        function test_emptyFieldsAreRefusedWithoutRequest_data() {
            return [{ tag: "no password", email: "client@example.com", password: "" },
                    { tag: "blank e-mail", email: "   ", password: "x" }]
        }
        function test_emptyFieldsAreRefusedWithoutRequest(data) {
            const page = open(500)
            signIn(page, data.email, data.password)
            tryCompare(child(page, "loginMessage"), "text", "Email and password are required")
            compare(Probe.requests(), [])
            compare(Probe.status(), "idle")
        }

        function test_failedSignInShowsItsKind_data() {
            return [
                { tag: "portal refuses", url: "", password: "wrong", message: "Invalid login" },
                { tag: "no portal address", url: "   ", password: "x", message: "Server address is not configured" },
                { tag: "portal unreachable", url: "http://127.0.0.1:1/portal", password: "x",
                  message: "Network request failed" },
            ]
        }
        function test_failedSignInShowsItsKind(data) {
            if (data.url.length > 0)
                Probe.setServerUrl(data.url)
            const page = open(1000)
            signIn(page, Probe.email(), data.password)
            tryVerify(() => Probe.status() === "failure", 10000)
            tryCompare(child(page, "loginMessage"), "text", data.message)
            // The form stays filled and the page stays on it.
            compare(child(page, "passwordField").text, data.password)
            verify(child(page, "signInCard").visible)
        }

        function test_sampleSessionIsMarked() {
            Probe.setServerUrl("")
            Probe.setSampleEnabled(true)
            const page = open(1000)
            signIn(page, "demo@example.com", "any")
            tryVerify(() => Probe.status() === "loggedIn", 5000)
            waitForRendering(page)
            verify(child(page, "sampleChip").visible)
            compare(Probe.requests(), [])
            // Without a portal address there is no order page; the disabled button keeps its pill
            // in the scheme's disabled container colour.
            const order = child(page, "orderButton")
            verify(!order.enabled)
            verify(Qt.colorEqual(order.background.color, Theme.withOpacity(Theme.onSurface, 0.12)))
            compare(order.background.radius, order.background.height / 2)
        }
    }
}
