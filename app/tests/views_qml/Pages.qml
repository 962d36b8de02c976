import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The editor (with a profile, then with the find panel open), scripts, resources and profiles
// pages (the latter also with its sort sheet), the add-profile sheet and a message dialog over a
// page, and the rule rows and rule dialog (RuleShowcase), one at a time, for the screenshot runner.
Item {
    id: root
    property string page: "editor"

    Component { id: homePage; Page {} }
    Component { id: editorComponent; EditorPage {} }
    Component { id: scriptsComponent; ScriptsPage {} }
    Component { id: resourcesComponent; ResourcesPage {} }
    Component { id: profilesComponent; ProfilesView {} }
    Component { id: addProfileComponent; AddProfileView {} }
    Component { id: overwriteListComponent; OverwriteListSample {} }
    Component { id: overwriteFormComponent; OverwriteFormSample {} }

    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    readonly property string profile: "# A profile\nmixed-port: 7890\nallow-lan: false\nmode: rule\nlog-level: info\n"
        + "dns:\n  enable: true\n  nameserver:\n    - https://1.1.1.1/dns-query\n    - 'tls://8.8.8.8'\n"
        + "proxies:\n  - name: \"node-1\"\n    type: ss\n    server: 10.0.0.1\n    port: 8388\n    udp: true\n"
        + "  - { name: node-2, type: socks5, server: 10.0.0.2, port: 1080 }\n"
        + "proxy-groups:\n  - name: Proxy\n    type: select\n    proxies: [node-1, node-2, DIRECT]\n"
        + "rules:\n  - DOMAIN-SUFFIX,example.com,Proxy # sites\n  - GEOIP,CN,DIRECT\n  - MATCH,Proxy\n"

    RuleShowcase {
        id: ruleShowcase
    }
    IconEditShowcase {
        id: iconEditShowcase
        icon: "https://icons.example/flags/hk.png"
    }

    function showcase() {
        if (root.page.startsWith("rule")) {
            ruleShowcase.show(root.page)
            return
        }
        if (root.page === "editor" || root.page === "find") {
            const handle = Navigator.push(editorComponent, { title: "Home profile", content: root.profile,
                                                            languages: ["yaml"], saveHandler: () => {} })
            if (root.page === "find") {
                handle.item.openFind()
                handle.item.finder.text = "node"
            }
        } else if (root.page === "profiles" || root.page === "profiles-sort") {
            const handle = Navigator.push(profilesComponent, {})
            if (root.page === "profiles-sort")
                handle.item.openSort()
        } else if (root.page === "addProfile") {
            Navigator.showExtend(addProfileComponent, {})
        } else if (root.page === "dialog") {
            Navigator.push(scriptsComponent, {})
            Navigator.showDialog("message", { title: "Delete profile",
                                              text: "The profile \"Home subscription\" and its overrides will be deleted. This cannot be undone.",
                                              cancelText: "Cancel", confirmText: "Delete" })
        } else if (root.page === "overwrite-list") {
            Navigator.push(overwriteListComponent, {})
        } else if (root.page === "overwrite-form") {
            Navigator.push(overwriteFormComponent, {})
        } else if (root.page === "overwrite-icon") {
            iconEditShowcase.show()
        } else if (root.page === "scripts") {
            Navigator.push(scriptsComponent, {})
        } else {
            Navigator.push(resourcesComponent, {})
        }
    }
}
