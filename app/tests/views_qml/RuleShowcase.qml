import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The rule dialog (adding, and editing a rule with flags and a refused submit) and a list of rule
// rows (valid, invalid, MATCH-TARGET, selected, status rows) for the screenshot runner.
QtObject {
    id: showcase

    readonly property list<Component> components: [
        Component { id: ruleDialog; AddOrEditRuleDialog {} },
        // Shows the messages of a refused submit.
        Component { id: refusedDialog; AddOrEditRuleDialog { id: refused; Component.onCompleted: Qt.callLater(refused.submit) } },
        Component {
            id: rowsPage
            Page {
                id: page
                title: "Rules"
                readonly property var rules: [
                    { id: "1", ruleAction: "DOMAIN_SUFFIX", content: "example.com", ruleTarget: "DIRECT" },
                    { id: "2", ruleAction: "IP_CIDR", content: "10.0.0.0/8", ruleTarget: "reject", noResolve: true },
                    { id: "3", ruleAction: "PROCESS_NAME", content: "a-process-with-a-rather-long-name-that-cannot-fit-in-the-row.exe", ruleTarget: "MATCH" },
                    { id: "4", ruleAction: "SUB_RULE", content: "(NETWORK,udp)", ruleTarget: "DIRECT", subRule: "streaming" },
                    { id: "5", ruleAction: "GEOIP", content: "<b>CN</b>", ruleTarget: "Gone proxy group" },
                    { id: "6", ruleAction: "MATCH", ruleTarget: "Proxy" },
                ]
                ListView {
                    anchors.fill: parent
                    anchors.margins: 16
                    spacing: 0
                    model: page.rules
                    delegate: RuleItem {
                        required property var modelData
                        required property int index
                        width: ListView.view.width
                        height: RuleRows.itemHeight
                        Scope.itemPosition: index === 0 ? Scope.Start : index === page.rules.length - 1 ? Scope.End : Scope.Middle
                        rule: modelData
                        allowMatchTarget: true
                        isSelecting: true
                        isSelected: index === 0 || index === 4
                        checkInvalid: r => r.ruleTarget !== "Proxy"
                    }
                    footer: Column {
                        width: ListView.view.width
                        topPadding: 24
                        Repeater {
                            model: 2
                            RuleStatusItem {
                                required property int index
                                width: parent.width
                                height: RuleRows.itemHeight
                                Scope.itemPosition: index === 0 ? Scope.Start : Scope.End
                                value: index === 0
                                rule: index === 0 ? { id: "7", ruleAction: "DOMAIN_KEYWORD", content: "ads", ruleTarget: "REJECT" }
                                                  : { id: "8", ruleAction: "IP_CIDR6", content: "2001:db8::/32", ruleTarget: "DIRECT", noResolve: true, src: true }
                            }
                        }
                    }
                }
            }
        }
    ]

    function show(page: string) {
        if (page === "ruleRows") {
            Navigator.push(rowsPage, {})
        } else if (page === "ruleDialog") {
            Navigator.push(rowsPage, {})
            Navigator.showDialog(ruleDialog, {})
        } else {
            Navigator.push(rowsPage, {})
            Navigator.showDialog(refusedDialog, {
                rule: { id: "2", ruleAction: "IP_CIDR", content: "", ruleTarget: "MATCH", noResolve: true }
            })
        }
    }
}
