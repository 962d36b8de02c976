import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The custom proxy group pages for the screenshot runner: the group list, a group's editing sheet
// and its member add page, one at a time.
Item {
    id: root
    property string page: "list"
    property string profileId: "1"

    Component { id: homePage; Page {} }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }
    Component {
        id: listPage
        CustomProxyGroupsView {}
    }

    function sheetPage(): var {
        const route = host.routes[host.routes.length - 1]
        return route && route.handle.item ? root.findNamed(route.handle.item, "editProxyGroupView") : null
    }
    function findNamed(item: var, name: string): var {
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
        Navigator.push(listPage, { profileId: root.profileId })
    }
    // The second step, once the list has loaded: the sheet of the second group, then its members'
    // add page for the picker.
    function openSheet() {
        const view = root.findNamed(host, "customProxyGroupsView")
        if (view)
            view.openGroup(view.items[1].id)
    }
    function openPicker() {
        const sheet = root.sheetPage()
        if (!sheet)
            return
        const members = sheet.openMembers(false)
        if (members)
            members.openAddPage()
    }
}
