import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The custom rules page of the seeded profile (one row selected), its rule sheet on a rule whose
// target no longer exists, and the sheet's target chooser, one at a time, for the screenshot runner.
Item {
    id: root
    property string page: "rules"
    property var view: null

    Component { id: homePage; Page {} }
    Component { id: rulesPage; CustomRulesView {} }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    // The page first; its lists load from the database and the core meanwhile.
    function open() {
        root.view = Navigator.push(rulesPage, { profileId: "1" }).item
    }
    function ruleSheet() {
        const routes = host.routes
        const route = routes[routes.length - 1]
        return root.findNamed(route.handle.item, "editCustomRuleView")
    }
    function findNamed(item, name) {
        if (!item)
            return null
        if (item.objectName === name)
            return item
        for (let i = 0; i < item.children.length; ++i) {
            const found = root.findNamed(item.children[i], name)
            if (found)
                return found
        }
        return null
    }
    function showcase() {
        const view = root.view
        if (root.page === "rules")
            view.selection.toggle(view.items[2].id)
        else if (root.page === "sheet")
            view.openRule(view.items[0])
        else if (root.page === "targets")
            view.openRule(view.items[1])
    }
    // After the sheet has opened.
    function showcaseMore() {
        if (root.page === "targets")
            root.ruleSheet().chooseTarget()
    }
}
