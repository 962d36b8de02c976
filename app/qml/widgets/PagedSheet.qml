pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The surface of a sheet that holds a stack of pages of its own (a sheet content opened with
// Navigator.showSheet or showExtend): surface-container-low with 28 px top corners in a bottom
// sheet, the square surface elsewhere. Its height follows the current page's implicitHeight along the ease-in-out-cubic
// curve; pages come and go with the fade-forwards transition (350 ms) and keep their state while
// covered. Pages are usually AdaptiveSheetScaffolds: while nestedPop is given, a page above
// another one shows a back button that returns to it, and closing any page runs nestedPop.
//
//   PagedSheet {
//       nestedPop: result => Navigator.closeRouteOf(sheet, result)
//       initialPage: Component { AdaptiveSheetScaffold { ... } }
//   }
//   ... sheet.push(component, { ... }) from a page
Item {
    id: sheet
    property Component initialPage
    property var initialProperties: ({})
    // Closes the whole sheet with a result; handed to the pages as Scope.nestedPop.
    property var nestedPop: null
    readonly property alias depth: stack.depth
    readonly property Item currentPage: stack.currentItem
    readonly property real pageHeight: stack.currentItem ? stack.currentItem.implicitHeight : 0
    property real shownHeight: pageHeight
    readonly property int ms: Theme.duration(350)

    function push(component: Component, properties: var): Item {
        return stack.push(component, properties || {})
    }
    function pop(): void {
        if (stack.depth > 1)
            stack.pop()
    }

    implicitHeight: shownHeight
    implicitWidth: stack.currentItem ? stack.currentItem.implicitWidth : 0
    clip: true
    Behavior on shownHeight {
        NumberAnimation { duration: sheet.ms; easing.type: Easing.Bezier; easing.bezierCurve: [0.645, 0.045, 0.355, 1, 1, 1] }
    }

    // In a bottom sheet the surface keeps the sheet's 28 px top corners (its pages' own surfaces
    // do as well).
    RoundedShape {
        id: surface
        objectName: "pagedSheetSurface"
        readonly property bool inBottomSheet: sheet.Scope.sheetType === Scope.BottomSheet
        anchors.fill: parent
        color: inBottomSheet ? Theme.surfaceContainerLow : Theme.surface
        radius: 0
        topLeftRadius: inBottomSheet ? Theme.radiusSheet : 0
        topRightRadius: inBottomSheet ? Theme.radiusSheet : 0
    }
    StackView {
        id: stack
        objectName: "pagedSheetStack"
        anchors.fill: parent
        Scope.nestedPop: sheet.nestedPop
        Component.onCompleted: if (sheet.initialPage) stack.push(sheet.initialPage, sheet.initialProperties, StackView.Immediate)
        // Fade forwards: the new page comes in from a quarter of the width while fading in, the
        // old one leaves the other way while fading out; popping runs it backwards.
        // Drawn through the rounded view below while pages move across the top corners.
        readonly property bool roundedView: stack.busy && surface.inBottomSheet
        pushEnter: Transition {
            NumberAnimation { property: "x"; from: stack.width * 0.25; to: 0; duration: sheet.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sheet.ms; easing.type: Easing.OutCubic }
        }
        pushExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: -stack.width * 0.25; duration: sheet.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sheet.ms / 2 }
        }
        popEnter: Transition {
            NumberAnimation { property: "x"; from: -stack.width * 0.25; to: 0; duration: sheet.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: sheet.ms; easing.type: Easing.OutCubic }
        }
        popExit: Transition {
            NumberAnimation { property: "x"; from: 0; to: stack.width * 0.25; duration: sheet.ms; easing.type: Easing.OutCubic }
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: sheet.ms / 2 }
        }
    }
    // While pages change they move across the rounded top corners, where the sheet's rectangular
    // clip would show them square: the stack is then drawn through bands that stay inside the
    // sheet's shape (4 px high across the corners, each kept clear of the outline, then the rest),
    // and only the surface fills the sliver between a band's end and the curve.
    Item {
        id: roundedView
        objectName: "pagedSheetRoundedView"
        readonly property real corner: Theme.radiusSheet
        readonly property int bands: Math.ceil(corner / 4)
        anchors.fill: parent
        visible: stack.roundedView
        Repeater {
            model: stack.roundedView ? roundedView.bands + 1 : 0
            ShaderEffectSource {
                id: band
                required property int index
                readonly property bool rest: band.index === roundedView.bands
                readonly property real from: band.index * 4
                readonly property real to: band.rest ? sheet.height : Math.min(roundedView.corner, band.from + 4)
                readonly property real inset: band.rest || surface.width <= 0 ? 0 : surface.insetAt(band.from, band.to)
                sourceItem: stack
                hideSource: true
                live: true
                x: band.inset
                y: band.from
                width: Math.max(0, sheet.width - 2 * band.inset)
                height: Math.max(0, band.to - band.from)
                sourceRect: Qt.rect(band.x, band.y, band.width, band.height)
            }
        }
    }
}
