import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// One destination's place in the page view: its page on a stack of its own (pages pushed while
// the wider views show it appear there, beside the rail). The page is built when first shown; a
// page that is not kept is dropped when another one is shown. Only the shown page takes focus and
// counts as active.
FocusScope {
    id: navigationPage
    property string label
    property url url
    property bool keep: true
    // Position among the destinations; -1 when the view mode leaves it out.
    property int slot: -1
    property bool current: false
    property bool mobile: true
    property bool opened: false
    readonly property StackView stack: loader.item as StackView

    objectName: "page_" + label
    enabled: current
    focus: current
    Scope.pageActive: current

    onCurrentChanged: if (current) opened = true
    Component.onCompleted: if (current) opened = true
    // The mobile view pushes onto the root stack: pages pushed here go.
    onMobileChanged: if (mobile) closeRoutes(0)

    // Closes the routes above the page, the top one first, until depth routes stay above it.
    function closeRoutes(depth: int) {
        navigationPage.closeRoutesOf(navigationPage.stack, depth)
    }
    function closeRoutesOf(stack: StackView, depth: int) {
        const host = Navigator.host as NavigatorHost
        if (!stack || !host)
            return
        const routes = host.routes.filter(r => r.stack === stack)
        for (let i = routes.length - 1; i >= depth; --i)
            Navigator.close(routes[i].handle)
    }
    // Goes back one page in this stack.
    function popTop() {
        const stack = navigationPage.stack
        if (!stack || stack.depth <= 1)
            return
        const host = Navigator.host
        const route = host ? host.routes.find(r => r.page === stack.currentItem) : undefined
        if (route)
            Navigator.close(route.handle)
        else
            stack.pop()
    }

    Loader {
        id: loader
        anchors.fill: parent
        active: navigationPage.slot >= 0 && String(navigationPage.url).length > 0
                && (navigationPage.current || (navigationPage.keep && navigationPage.opened))
        // The stack made last: the routes above it close when it goes.
        property StackView made: null
        onActiveChanged: {
            if (active)
                return
            navigationPage.opened = navigationPage.current
            navigationPage.closeRoutesOf(loader.made, 0)
            loader.made = null
        }
        sourceComponent: StackView {}
        onLoaded: {
            const stack = loader.item as StackView
            stack.objectName = Qt.binding(() => navigationPage.label + "_navigator")
            stack.push(String(navigationPage.url), {}, StackView.Immediate)
            loader.made = stack
        }
        Component.onDestruction: navigationPage.closeRoutesOf(loader.made, 0)
    }
}
