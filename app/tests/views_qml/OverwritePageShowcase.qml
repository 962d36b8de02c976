import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// A profile's override page, one type at a time, for the screenshot runner: the page is pushed
// for the profile the runner names; "globalRules" goes on to the global added rules.
Item {
    id: root
    property string page: "standard"
    property string profileId: ""

    Component { id: homePage; Page {} }
    Component { id: overwritePage; OverwriteView {} }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    function find(item, name) {
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.find(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    function showcase() {
        Navigator.push(overwritePage, { profileId: root.profileId })
    }
    function next() {
        if (root.page === "globalRules") {
            const row = root.find(host, "globalRulesRow")
            if (row)
                row.pressed()
        } else if (root.page === "matchTarget") {
            const row = root.find(host, "matchTargetRow")
            if (row)
                row.pressed()
        }
    }
}
