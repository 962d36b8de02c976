import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Ostrel.Widgets

// The root of the views: the page stack, and the layer where sheets, popups and dialogs open. It
// tints the stock controls from the theme, tells the theme its width, sets the base scroll
// behaviour and serves the Navigator. Pages move with the horizontal shared-axis transition
// (300 ms) in the mobile view and fade (200 ms) in the wider ones.
//
// A page opened while a sheet, dialog or popup is the newest route opens above it: in a page
// layer of its own (a modal overlay over the whole host holding a page stack), where the pages
// opened from it follow; when its last page closes the layer goes and what lay below (the sheet)
// is there as it was.
Item {
    id: host
    property Component initialPage
    // The page shown on top: the newest page layer's current page, else the stack's.
    readonly property Item currentPage: host.topLayer ? host.topLayer.stack.currentItem : stack.currentItem
    property var routes: []
    // The open page layers, oldest first (replaced, never changed in place), and the newest of them.
    property var layers: []
    readonly property var topLayer: layers.length > 0 ? layers[layers.length - 1] : null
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
    // The page stacks' transitions.
    component PageStack: StackView {
        id: stack
        readonly property int ms: Theme.duration(Theme.isMobile ? 300 : 200)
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
    PageStack {
        id: stack
        anchors.fill: parent
        initialItem: host.initialPage
    }

    // A layer of pages above the overlay routes open when it opened: modal over the whole host
    // (nothing below takes a press), without a barrier of its own; back and Escape reach the
    // navigator from inside it. It fades out when its last page closes.
    component PageLayer: Popup {
        id: layer
        readonly property alias stack: layerStack
        // Made with the host as its parent, whose whole area it covers.
        x: 0
        y: 0
        width: layer.parent ? layer.parent.width : 0
        height: layer.parent ? layer.parent.height : 0
        padding: 0
        modal: true
        dim: false
        focus: true
        closePolicy: Popup.NoAutoClose
        background: null
        enter: null
        exit: Transition {
            NumberAnimation { property: "opacity"; to: 0; duration: layerStack.ms }
        }
        PageStack {
            id: layerStack
            objectName: "pageLayerStack"
            anchors.fill: parent
            Scope.scrollBehavior: Scope.BaseScroll
        }
        Shortcut {
            sequences: ["Esc", "Back"]
            onActivated: Intents.invoke(Intents.EscapeBack)
        }
        // Its pages go with the stack first, while their bindings still run: destroying the layer
        // marks everything in it as gone, and its stack still changes size while it is torn down.
        onClosed: {
            layerStack.clear(StackView.Immediate)
            layer.destroy()
        }
    }
    Component {
        id: pageLayerComponent
        PageLayer {}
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
    // Laid over what is left of a closed route while it leaves (a page fading or shrinking away,
    // a sheet sliding out, a dialog fading): it takes every press, release, wheel turn and hover
    // there, so nothing in that content opens a route after its own has closed (such a route would
    // outlive the content that made it). It goes with the route's items.
    Component {
        id: leavingShield
        MouseArea {
            objectName: "leavingShield"
            anchors.fill: parent
            z: 1e6
            acceptedButtons: Qt.AllButtons
            hoverEnabled: true
            preventStealing: true
            onWheel: wheel => wheel.accepted = true
        }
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
            const place = host.pagePlace()
            const target = place.stack
            if (opts.container)
                return host.openContainer(target, c, props, handle, opts, place.layer)
            const page = target.push(c, props)
            if (!page) {
                host.releaseLayer(place.layer, true)
                return null
            }
            if (opts.sheetType === "page")
                page.Scope.sheetType = Scope.Page
            handle.root = page
            host.routes.push({ handle: handle, page: page, stack: target, layer: place.layer })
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
    function openContainer(target: var, c: var, props: var, handle: var, opts: var, layer: var): var {
        const page = c.createObject(host, props)
        if (!page) {
            host.releaseLayer(layer, true)
            return null
        }
        page.width = Qt.binding(() => target.width)
        page.height = Qt.binding(() => target.height)
        const from = opts.container.mapToItem(target, 0, 0, opts.container.width, opts.container.height)
        const route = { handle: handle, page: page, stack: target, container: opts.container,
                        duration: opts.duration !== undefined ? opts.duration : 300, owned: true, layer: layer }
        host.routes.push(route)
        handle.root = page
        // Kept while it runs: a close before its end turns it back instead.
        route.opening = containerTransform.createObject(target, { closedItem: opts.container, page: page, from: from,
                                                                  duration: Theme.duration(route.duration), opening: true,
                                                                  onDone: () => {
                                                                      route.opening = null
                                                                      target.push(page, {}, StackView.Immediate)
                                                                  } })
        return page
    }

    function closeRoute(handle: var) {
        const i = host.routes.findIndex(r => r.handle === handle)
        if (i < 0)
            return
        const route = host.routes[i]
        host.routes.splice(i, 1)
        host.shield(route)
        if (route.container) {
            const page = route.page
            const target = route.stack
            const closed = route.container
            // Still opening: the page never reached the stack; the opening runs backwards from
            // where it is, or stops when there is no container to go back into.
            const opening = route.opening
            if (opening) {
                route.opening = null
                const layer = route.layer
                const gone = () => {
                    if (page)
                        page.destroy()
                    host.releaseLayer(layer, true)
                }
                if (closed && closed.visible && page)
                    opening.reverse(gone)
                else
                    opening.cancel(gone)
                return
            }
            // The last page of a layer stays in its stack until the layer goes.
            const lastOfLayer = route.layer && target.depth <= 1
            if (target.currentItem === page && !lastOfLayer)
                target.pop(StackView.Immediate)
            if (!closed || !closed.visible || !page) {
                if (page)
                    page.destroy()
                host.releaseLayer(route.layer, true)
                return
            }
            // Back into the container, measured again (it may have moved).
            page.visible = true
            const to = closed.mapToItem(target, 0, 0, closed.width, closed.height)
            const layer = route.layer
            containerTransform.createObject(target, { closedItem: closed, page: page, from: to,
                                                      duration: Theme.duration(route.duration), opening: false,
                                                      onDone: () => {
                                                          page.destroy()
                                                          host.releaseLayer(layer, true)
                                                      } })
            return
        }
        if (route.page) {
            // The last page of a layer leaves with its layer.
            if (route.layer && route.stack.depth <= 1)
                host.releaseLayer(route.layer, false)
            else if (route.stack && route.stack.currentItem === route.page)
                route.stack.pop()
        } else if (route.popup) {
            route.popup.close()
        }
    }

    // What is left of a closed route takes no more input: its page (in a page layer, on a stack or
    // in a container transform), or the popup's own item around the content of a sheet, dialog or
    // popup; keyboard focus leaves it as well.
    function shield(route: var) {
        const item = route.page ? route.page : route.popup ? route.popup.contentItem.parent : null
        if (!item)
            return
        leavingShield.createObject(item)
        if (item.activeFocus)
            item.focus = false
    }

    // Where a page opens: in the page layer of the newest route when that is a layer's page, in a
    // new layer when the newest route is an overlay (a sheet, dialog or popup), else on the root
    // page's own stack beside its navigation (the home shell's page stacks in the wider views) or
    // on the host's stack.
    function pagePlace(): var {
        const newest = host.routes.length > 0 ? host.routes[host.routes.length - 1] : null
        if (newest && newest.layer)
            return { stack: newest.stack, layer: newest.layer }
        if (newest && newest.popup) {
            const layer = pageLayerComponent.createObject(host)
            host.layers = host.layers.concat([layer])
            layer.open()
            return { stack: layer.stack, layer: layer }
        }
        const root = stack.currentItem
        return { stack: root && root.nestedStack ? root.nestedStack : stack, layer: null }
    }
    // Closes the layer once no route lies in it: fading out with its last page, at once when
    // nothing is left to show (its page went back into its container).
    function releaseLayer(layer: var, immediate: bool) {
        if (!layer || host.routes.some(r => r.layer === layer))
            return
        host.layers = host.layers.filter(l => l !== layer)
        if (immediate)
            layer.exit = null
        layer.close()
    }
}
