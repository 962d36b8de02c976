import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Widgets

// The root of the views: the page stack, and the layer where sheets and dialogs open. It tints
// the stock controls from the theme, tells the theme its width and serves the Navigator.
Item {
    id: host
    property Component initialPage
    readonly property Item currentPage: stack.currentItem
    property var routes: []
    readonly property StatusManager statusManager: overlay.manager

    Material.theme: Theme.dark ? Material.Dark : Material.Light
    Material.primary: Theme.primary
    Material.accent: Theme.primary
    Material.background: Theme.surface
    Material.foreground: Theme.onSurface

    Binding {
        target: Theme
        property: "windowWidth"
        value: host.width
    }
    Component.onCompleted: Navigator.host = host
    Component.onDestruction: if (Navigator.host === host) Navigator.host = null

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }
    StackView {
        id: stack
        anchors.fill: parent
        initialItem: host.initialPage
    }
    StatusOverlay {
        id: overlay
        anchors.fill: parent
        z: 10
    }
    SnackBar {
        id: snackBar
        z: 11
    }
    Connections {
        target: DialogService
        function onSnackBarRequested(text: string) { snackBar.show(text) }
    }
    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: Navigator.back()
    }

    Component {
        id: sheetComponent
        AdaptiveSheet {}
    }
    Component {
        id: messageDialog
        MessageDialog {}
    }
    Component {
        id: inputDialog
        InputDialog {}
    }

    function resolve(component: var): var {
        if (component === "message")
            return messageDialog
        if (component === "input")
            return inputDialog
        return component
    }

    function openRoute(kind: var, component: var, props: var, handle: var): var {
        const c = host.resolve(component)
        if (!c)
            return null
        if (kind === "page") {
            const page = stack.push(c, props)
            host.routes.push({ handle: handle, page: page })
            return page
        }
        if (kind === "sheet" || kind === "extend") {
            const sheet = sheetComponent.createObject(host, { handle: handle, extend: kind === "extend" })
            const content = sheet.load(c, props)
            host.routes.push({ handle: handle, popup: sheet })
            sheet.open()
            return content
        }
        const dialog = c.createObject(host, props)
        if (!dialog)
            return null
        dialog.handle = handle
        host.routes.push({ handle: handle, popup: dialog })
        dialog.open()
        return dialog.contentItem
    }

    function closeRoute(handle: var) {
        const i = host.routes.findIndex(r => r.handle === handle)
        if (i < 0)
            return
        const route = host.routes[i]
        host.routes.splice(i, 1)
        if (route.page) {
            if (stack.currentItem === route.page)
                stack.pop()
        } else if (route.popup) {
            route.popup.close()
        }
    }
}
