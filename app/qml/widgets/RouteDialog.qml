import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The frame of every dialog (a dialog route): closes its route with a result, or as dismissed
// (undefined) when the user taps outside or presses Escape, unless it is not dismissible. Its
// size follows the window: at most 300 px of content wide and never closer than 20 px to the
// window's edges; its body (the children) scrolls once it is taller than
// min(window height - 40, 500) less the title and the buttons.
//
//   RouteDialog {
//       id: dialog
//       title: AppLocalizations.tip
//       Text { text: ...; wrapMode: Text.Wrap }          // the body: as wide as the dialog's content
//       footer: DialogButtonBox { Button { text: ...; onClicked: dialog.finish(true) } }
//   }
Dialog {
    id: dialog
    property var handle
    property bool dismissible: true
    default property alias body: bodyHolder.data
    readonly property real viewWidth: parent ? parent.width : 400
    readonly property real viewHeight: parent ? parent.height : 600
    // The tallest the body may be before it scrolls.
    readonly property real maxBodyHeight: Math.max(48, Math.min(viewHeight - 40, 500)
                                                   - (header && header.visible ? header.implicitHeight : 0)
                                                   - (footer && footer.visible ? footer.implicitHeight : 0)
                                                   - topPadding - bottomPadding)

    function finish(result: var) {
        Navigator.close(dialog.handle, result)
    }
    // Scrolls the body so that the item (a part of it) is in view.
    function ensureVisible(item: Item) {
        const top = item.mapToItem(bodyHolder, 0, 0).y
        if (top < scroller.contentY)
            scroller.contentY = top
        else if (top + item.height > scroller.contentY + scroller.height)
            scroller.contentY = Math.min(top + item.height - scroller.height, Math.max(0, scroller.contentHeight - scroller.height))
    }

    parent: Overlay.overlay
    anchors.centerIn: parent
    modal: true
    width: Math.min(viewWidth - 40, 300 + leftPadding + rightPadding)
    closePolicy: dismissible ? Popup.CloseOnEscape | Popup.CloseOnPressOutside : Popup.NoAutoClose

    // qmllint disable deferred-property-id
    contentItem: Flickable {
        id: scroller
        objectName: "dialogBody"
        implicitWidth: 300
        implicitHeight: Math.min(dialog.maxBodyHeight, contentHeight)
        contentWidth: width
        contentHeight: bodyHolder.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: contentHeight > height
        ScrollBar.vertical: ScrollBar {
            policy: scroller.contentHeight > scroller.height ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
        }
        Item {
            id: bodyHolder
            width: scroller.width
            implicitHeight: {
                let h = 0
                for (let i = 0; i < children.length; ++i)
                    if (children[i].visible)
                        h = Math.max(h, children[i].y + children[i].implicitHeight)
                return h
            }
            height: implicitHeight
            // Each part of the body is as wide as the dialog's content.
            onChildrenChanged: {
                for (let i = 0; i < children.length; ++i)
                    children[i].width = Qt.binding(() => bodyHolder.width)
            }
        }
    }

    // qmllint enable deferred-property-id

    onClosed: {
        Navigator.close(dialog.handle)
        dialog.destroy()
    }
}
