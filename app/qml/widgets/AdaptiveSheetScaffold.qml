import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The frame of secondary content (editors, pickers, details) opened with Navigator.showSheet or
// Navigator.showExtend, fitted to the form it is shown in (Scope.sheetType):
// - a page (pushed, or outside any sheet): an AppScaffold with the title and the actions;
// - a side sheet: a 56 px header on the surface with a close or back button, the title and the
//   actions, the body filling the rest;
// - a bottom sheet: a drag handle, a 48 px header on surface-container-low (title 4 px smaller),
//   the body under it; the sheet is as high as its content allows (implicitHeight).
//
// Its children are the body and fill it; a scrolling body gives its content height as its
// implicitHeight, so a bottom sheet fits it. With transparentToolBar the body runs under a
// translucent header in a bottom sheet (its lists keep Scope.sheetTopPadding free at their top).
//
// The pop button is a close button (closes the sheet, through the sheet's nested pop when it has
// one) unless the sheet carries a nested pop (Scope.nestedPop, a PagedSheet's own stack) and this
// page lies above another one there: then it is a back button that returns to that page, or runs
// onBack when given.
//
//   AdaptiveSheetScaffold {
//       title: AppLocalizations.proxyGroup
//       actions: [ViewRecords.iconButton("check", () => save(), AppLocalizations.save)]
//       ListView { ... }
//   }
Item {
    id: scaffold
    property string title
    // iconButtonData records (ViewRecords.iconButton): icon, onPressed, tooltip.
    property var actions: []
    property bool transparentToolBar: false
    // Replaces what the back button does (not the close button).
    property var onBack: null
    default property alias body: bodyHolder.data

    readonly property int form: Scope.sheetType === Scope.None ? Scope.Page : Scope.sheetType
    readonly property bool inBottomSheet: form === Scope.BottomSheet
    readonly property bool inSideSheet: form === Scope.SideSheet
    readonly property bool nested: typeof scaffold.Scope.nestedPop === "function"
    readonly property bool showsBack: nested && scaffold.StackView.index > 0
    readonly property real headerHeight: inBottomSheet ? 48 + 16 : inSideSheet ? 56 : 0
    // The room a body's list keeps free at its top: under a translucent bottom-sheet header the
    // list runs beneath the header, below an opaque one it starts just under it.
    readonly property real bodyTopPadding: inBottomSheet && !transparentToolBar ? 4 : Scope.sheetTopPadding
    readonly property real bodyImplicitHeight: {
        let h = 0
        for (let i = 0; i < bodyHolder.children.length; ++i)
            h = Math.max(h, bodyHolder.children[i].implicitHeight)
        return h
    }
    // The body's own height in a bottom sheet, where the header and the body stack up.
    implicitHeight: form === Scope.Page ? 0 : (transparentToolBar && inBottomSheet ? 0 : headerHeight) + bodyImplicitHeight
    implicitWidth: {
        let w = 0
        for (let i = 0; i < bodyHolder.children.length; ++i)
            w = Math.max(w, bodyHolder.children[i].implicitWidth)
        return w
    }

    function close() {
        Navigator.safeNestedPop(scaffold)
    }
    function back() {
        const onBack = scaffold.onBack
        if (typeof onBack === "function") {
            onBack()
            return
        }
        const view = scaffold.StackView.view
        if (view && view.depth > 1)
            view.pop()
        else
            scaffold.close()
    }

    // The body fills what the frame leaves it. Under a translucent bottom-sheet header the body is
    // cut where the rounded corners end, so that rows scrolled up never fill the corners. Both
    // follow their parent through anchors: a sheet taken down still resizes them on its way out,
    // when script bindings of its items can no longer run.
    Item {
        id: bodyClip
        readonly property bool cutsCorners: scaffold.transparentToolBar && scaffold.inBottomSheet
        anchors.fill: parent
        anchors.topMargin: cutsCorners ? Theme.radiusSheet : 0
        clip: cutsCorners
        Item {
            id: bodyHolder
            objectName: "sheetBody"
            anchors.fill: parent
            anchors.topMargin: scaffold.form === Scope.Page ? 0 : bodyClip.cutsCorners ? -Theme.radiusSheet : scaffold.headerHeight
            clip: true
            onChildrenChanged: {
                // A child being taken down reads as null.
                for (let i = 0; i < children.length; ++i)
                    if (children[i])
                        children[i].anchors.fill = bodyHolder
            }
        }
    }

    // Page form: the page frame, the body inside it.
    Loader {
        id: pageLoader
        anchors.fill: parent
        active: scaffold.form === Scope.Page
        sourceComponent: AppScaffold {}
        onLoaded: {
            const page = pageLoader.item as AppScaffold
            page.title = Qt.binding(() => scaffold.title)
            page.iconActions = Qt.binding(() => scaffold.actions)
            bodyHolder.parent = page.bodyItem
        }
    }

    // Sheet forms: the surface, the header and, in a bottom sheet, the drag handle. A bottom
    // sheet's surface keeps the sheet's 28 px top corners; its header lies on that surface.
    RoundedShape {
        objectName: "sheetSurface"
        anchors.fill: parent
        z: -1
        visible: scaffold.form !== Scope.Page
        color: scaffold.inBottomSheet ? Theme.surfaceContainerLow : Theme.surface
        radius: 0
        topLeftRadius: scaffold.inBottomSheet ? Theme.radiusSheet : 0
        topRightRadius: scaffold.inBottomSheet ? Theme.radiusSheet : 0
    }
    Rectangle {
        id: header
        objectName: "sheetHeader"
        visible: scaffold.form !== Scope.Page
        z: 1
        width: parent.width
        height: scaffold.headerHeight
        color: scaffold.inBottomSheet ? "transparent" : Theme.surface
        // The translucent header's gradient (60 % of the sheet colour down to half its height,
        // then fading out), below the corners, where the body runs beneath it.
        Rectangle {
            visible: scaffold.transparentToolBar && scaffold.inBottomSheet
            y: Theme.radiusSheet
            width: parent.width
            height: parent.height - y
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.withOpacity(Theme.surfaceContainerLow, 0.6) }
                GradientStop { position: Math.max(0, 0.5 * header.height - Theme.radiusSheet) / Math.max(1, header.height - Theme.radiusSheet); color: Theme.withOpacity(Theme.surfaceContainerLow, 0.6) }
                GradientStop { position: 1; color: Theme.withOpacity(Theme.surfaceContainerLow, 0) }
            }
        }
        Rectangle {
            objectName: "dragHandle"
            visible: scaffold.inBottomSheet
            width: 28
            height: 4
            radius: 2
            y: 6
            anchors.horizontalCenter: parent.horizontalCenter
            color: Theme.onSurfaceVariant
        }
        RowLayout {
            id: bar
            x: scaffold.inBottomSheet ? 4 : 0
            y: scaffold.inBottomSheet ? 10 : 0
            width: parent.width - 2 * x
            height: scaffold.inBottomSheet ? 48 : 56
            spacing: 4
            // Without actions a close button moves to the right end and nothing leads.
            readonly property bool closeAtEnd: !scaffold.showsBack && scaffold.actions.length === 0
            IconButton {
                objectName: scaffold.showsBack ? "sheetBackButton" : bar.closeAtEnd ? "" : "sheetCloseButton"
                visible: !bar.closeAtEnd
                Layout.leftMargin: 4
                iconName: scaffold.showsBack ? "arrow_back" : "close"
                tip: scaffold.showsBack ? AppLocalizations.back : AppLocalizations.close
                onClicked: scaffold.showsBack ? scaffold.back() : scaffold.close()
            }
            Text {
                objectName: "sheetTitle"
                Layout.fillWidth: true
                Layout.leftMargin: bar.closeAtEnd ? 16 : 4
                text: scaffold.title
                textFormat: Text.PlainText
                elide: Text.ElideRight
                color: Theme.onSurface
                font.family: Theme.titleLarge.family
                font.weight: Theme.titleLarge.weight
                font.pixelSize: scaffold.inBottomSheet ? Theme.titleLarge.pixelSize - 4 : Theme.titleLarge.pixelSize
            }
            Repeater {
                model: scaffold.actions
                IconButton {
                    required property var modelData
                    iconName: modelData.icon
                    tip: modelData.tooltip
                    ControlStyle.variant: Scope.sheetType === Scope.BottomSheet ? ControlStyle.Tonal : ControlStyle.Auto
                    onClicked: if (modelData.onPressed) modelData.onPressed()
                }
            }
            IconButton {
                objectName: bar.closeAtEnd ? "sheetCloseButton" : ""
                visible: bar.closeAtEnd
                iconName: "close"
                tip: AppLocalizations.close
                onClicked: scaffold.close()
            }
            Item {
                implicitWidth: 4
            }
        }
    }
}
