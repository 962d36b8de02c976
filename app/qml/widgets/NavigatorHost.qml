import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Widgets

// The root of the views: the page stack, and the layer where sheets, popups and dialogs open. It
// tints the stock controls from the theme, tells the theme its width, sets the base scroll
// behaviour and serves the Navigator. Pages move with the horizontal shared-axis transition
// (300 ms) in the mobile view and fade (200 ms) in the wider ones.
Item {
    id: host
    property Component initialPage
    readonly property Item currentPage: stack.currentItem
    property var routes: []
    readonly property StatusManager statusManager: overlay.manager
    readonly property int pageTransitionMs: Theme.isMobile ? 300 : 200

    Scope.scrollBehavior: Scope.BaseScroll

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
        readonly property int ms: Theme.duration(host.pageTransitionMs)
        readonly property real shift: Theme.isMobile ? 30 : 0
        // Shared axis: the old page leaves towards the start while fading out in the first
        // third, the new one comes from the end while fading in afterwards; a fade alone on desktop.
        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.shift; to: 0; duration: stack.ms; easing.type: Easing.OutCubic }
            SequentialAnimation {
                PropertyAction { property: "opacity"; value: 0 }
                PauseAnimation { duration: Theme.isMobile ? stack.ms * 0.3 : 0 }
                NumberAnimation { property: "opacity"; to: 1; duration: Theme.isMobile ? stack.ms * 0.7 : stack.ms }
            }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: -stack.shift; duration: stack.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; to: 0; duration: Theme.isMobile ? stack.ms * 0.3 : stack.ms }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: -stack.shift; to: 0; duration: stack.ms; easing.type: Easing.OutCubic }
            SequentialAnimation {
                PropertyAction { property: "opacity"; value: 0 }
                PauseAnimation { duration: Theme.isMobile ? stack.ms * 0.3 : 0 }
                NumberAnimation { property: "opacity"; to: 1; duration: Theme.isMobile ? stack.ms * 0.7 : stack.ms }
            }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.shift; duration: stack.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; to: 0; duration: Theme.isMobile ? stack.ms * 0.3 : stack.ms }
        }
        replaceEnter: pushEnter
        replaceExit: pushExit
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
        sequences: ["Esc", "Back"]
        onActivated: Intents.invoke(Intents.EscapeBack)
    }
    Shortcut {
        sequence: Intents.controlSingleActivator("W")
        autoRepeat: true
        onActivated: Intents.invoke(Intents.CloseWindow)
    }

    Component {
        id: sheetComponent
        AdaptiveSheet {}
    }
    Component {
        id: popupComponent
        PopupRoute {}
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
            // A root page may keep a stack of its own beside its navigation (the home shell's
            // page stacks in the wider views): pages pushed then appear inside it.
            const root = stack.currentItem
            const target = root && root.nestedStack ? root.nestedStack : stack
            const page = target.push(c, props)
            host.routes.push({ handle: handle, page: page, stack: target })
            return page
        }
        if (kind === "popup") {
            const popup = popupComponent.createObject(host, { handle: handle, anchorItem: props.anchor, offset: props.offset })
            const item = popup.load(c, props.props)
            if (!item) {
                popup.destroy()
                return null
            }
            if ("routeHandle" in item)
                item.routeHandle = handle
            host.routes.push({ handle: handle, popup: popup })
            popup.open()
            return item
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
            if (route.stack && route.stack.currentItem === route.page)
                route.stack.pop()
        } else if (route.popup) {
            route.popup.close()
        }
    }
}
