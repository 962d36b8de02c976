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
    OverlayOffset {
        id: overlayOffset
    }
    StatusOverlay {
        id: overlay
        anchors.fill: parent
        z: 10
        topOffset: overlayOffset.top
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
        id: containerTransform
        ContainerTransform {}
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
    Component {
        id: optionsDialog
        OptionsDialog {}
    }

    function resolve(component: var): var {
        if (component === "message")
            return messageDialog
        if (component === "input")
            return inputDialog
        if (component === "options")
            return optionsDialog
        return component
    }

    // options: of the sheet (maxWidth, isScrollControlled, backgroundColor, blur) or of the page
    // (sheetType "page": a sheet content shown as a page).
    function openRoute(kind: var, component: var, props: var, handle: var, options: var): var {
        const c = host.resolve(component)
        if (!c)
            return null
        const opts = options || {}
        if (kind === "page") {
            // A root page may keep a stack of its own beside its navigation (the home shell's
            // page stacks in the wider views): pages pushed then appear inside it.
            const root = stack.currentItem
            const target = root && root.nestedStack ? root.nestedStack : stack
            if (opts.container)
                return host.openContainer(target, c, props, handle, opts)
            const page = target.push(c, props)
            if (!page)
                return null
            if (opts.sheetType === "page")
                page.Scope.sheetType = Scope.Page
            handle.root = page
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
            handle.root = popup.contentItem.parent
            host.routes.push({ handle: handle, popup: popup })
            popup.open()
            return item
        }
        if (kind === "sheet" || kind === "extend") {
            const settings = { handle: handle, extend: kind === "extend" }
            if (opts.maxWidth !== undefined)
                settings.maxWidth = opts.maxWidth
            if (opts.isScrollControlled !== undefined)
                settings.scrollControlled = opts.isScrollControlled
            if (opts.backgroundColor !== undefined)
                settings.backgroundColor = opts.backgroundColor
            if (opts.blur !== undefined)
                settings.blur = opts.blur
            const sheet = sheetComponent.createObject(host, settings)
            const content = sheet.load(c, props)
            if (!content) {
                sheet.destroy()
                return null
            }
            handle.root = sheet.contentItem.parent
            host.routes.push({ handle: handle, popup: sheet })
            sheet.open()
            return content
        }
        const dialog = c.createObject(host, props)
        if (!dialog)
            return null
        dialog.handle = handle
        handle.root = dialog.contentItem.parent
        host.routes.push({ handle: handle, popup: dialog })
        dialog.open()
        return dialog.contentItem
    }

    // The container transform: the page is made at the navigator's size and shown inside a surface
    // that grows out of the container; once open it goes onto the stack.
    function openContainer(target: var, c: var, props: var, handle: var, opts: var): var {
        const page = c.createObject(host, props)
        if (!page)
            return null
        page.width = Qt.binding(() => target.width)
        page.height = Qt.binding(() => target.height)
        const from = opts.container.mapToItem(target, 0, 0, opts.container.width, opts.container.height)
        const route = { handle: handle, page: page, stack: target, container: opts.container,
                        duration: opts.duration !== undefined ? opts.duration : 300, owned: true }
        host.routes.push(route)
        handle.root = page
        containerTransform.createObject(target, { closedItem: opts.container, page: page, from: from,
                                                  duration: Theme.duration(route.duration), opening: true,
                                                  onDone: () => target.push(page, {}, StackView.Immediate) })
        return page
    }

    function closeRoute(handle: var) {
        const i = host.routes.findIndex(r => r.handle === handle)
        if (i < 0)
            return
        const route = host.routes[i]
        host.routes.splice(i, 1)
        if (route.container) {
            const page = route.page
            const target = route.stack
            const closed = route.container
            if (target.currentItem === page)
                target.pop(StackView.Immediate)
            if (!closed || !closed.visible || !page) {
                if (page)
                    page.destroy()
                return
            }
            // Back into the container, measured again (it may have moved).
            page.visible = true
            const to = closed.mapToItem(target, 0, 0, closed.width, closed.height)
            containerTransform.createObject(target, { closedItem: closed, page: page, from: to,
                                                      duration: Theme.duration(route.duration), opening: false,
                                                      onDone: () => page.destroy() })
            return
        }
        if (route.page) {
            if (route.stack && route.stack.currentItem === route.page)
                route.stack.pop()
        } else if (route.popup) {
            route.popup.close()
        }
    }
}
