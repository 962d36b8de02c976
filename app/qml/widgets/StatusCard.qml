import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One status message in the overlay's column. It enters in 500 ms: it slides in from 0.32 of its
// width to the right, its row opens downwards and it fades in; it leaves in 400 ms: it fades,
// slides back out and its row collapses, and only then is it removed from the manager's list.
// The user can swipe it sideways: released beyond 40 % of its width it flies out (200 ms) and its
// row collapses in 200 ms; otherwise it springs back. Its action button dismisses it, then runs
// the action.
Item {
    id: card
    required property string messageId
    required property string text
    required property int level
    required property bool shown
    required property bool swiped
    required property string actionLabel
    property StatusManager manager
    // The largest width the card may take (the overlay's).
    property real maxWidth: 500

    readonly property bool isError: level === 3
    // The run of the entry animation: 0 hidden, 1 shown.
    property real progress: 0
    property bool reversing: false
    // Emphasized decelerate in, accelerate out (the plain curve over the whole run after a swipe).
    readonly property real sizeValue: !reversing ? Theme.cubic(0.05, 0.7, 0.1, 1, progress, 0, 0.8)
                                      : swiped ? Theme.cubic(0.3, 0, 0.8, 0.15, progress)
                                      : Theme.cubic(0.3, 0, 0.8, 0.15, progress, 0, 0.65)
    readonly property real opacityValue: !reversing ? Theme.cubic(0, 0, 0.58, 1, progress, 0, 0.4)
                                         : Theme.cubic(0.42, 0, 1, 1, progress, 0.5, 1)
    readonly property real slideValue: !reversing ? Theme.cubic(0.05, 0.7, 0.1, 1, progress, 0, 0.85)
                                       : Theme.cubic(0.55, 0.055, 0.675, 0.19, progress, 0.45, 1)
    // The horizontal drag of a swipe.
    property real dragX: 0

    objectName: "statusCard_" + messageId
    width: Math.min(maxWidth, frame.implicitWidth)
    height: frame.implicitHeight * sizeValue
    clip: true

    function play() {
        run.stop()
        card.reversing = !card.shown
        run.to = card.shown ? 1 : 0
        run.duration = Theme.duration(card.shown ? 500 : card.swiped ? 200 : 400)
        run.start()
    }
    onShownChanged: play()
    Component.onCompleted: {
        if (card.shown)
            play()
        else
            dropHidden.start()
    }
    // An entry that arrives already hidden leaves after the frame.
    Timer {
        id: dropHidden
        interval: 0
        onTriggered: if (!card.shown) card.manager.removeMessage(card.messageId)
    }
    NumberAnimation {
        id: run
        target: card
        property: "progress"
        onFinished: if (!card.shown && card.progress === 0) card.manager.removeMessage(card.messageId)
    }

    // On the card, which stays put, so the moving frame does not feed its own drag.
    DragHandler {
        id: swipe
        target: null
        xAxis.enabled: true
        yAxis.enabled: false
        onTranslationChanged: {
            card.dragX = translation.x
            card.manager.setDragging(card.messageId, Math.abs(card.dragX) > 0)
        }
        onActiveChanged: {
            if (active)
                return
            settle.stop()
            if (Math.abs(card.dragX) > frame.width * 0.4) {
                settle.to = card.dragX > 0 ? frame.width : -frame.width
                settle.flyOut = true
            } else {
                settle.to = 0
                settle.flyOut = false
            }
            settle.duration = Theme.duration(200)
            settle.start()
        }
    }
    Item {
        id: frame
        objectName: "statusFrame"
        // 8 left, 2 top, 8 right, 8 bottom around the card; room for its shadow inside that.
        implicitWidth: Math.max(0, body.implicitWidth) + 16
        implicitHeight: Math.max(54, body.implicitHeight + 16) + 10
        width: card.width
        height: implicitHeight
        x: (1 - card.slideValue) * 0.32 * width + card.dragX
        opacity: card.opacityValue
        enabled: card.shown

        RoundedShape {
            id: surface
            objectName: "statusSurface"
            x: 8 - elevation
            y: 2 - elevation
            width: parent.width - 16 + 2 * elevation
            height: parent.height - 10 + 2 * elevation
            elevation: 6
            radius: 20
            color: card.isError ? Theme.errorContainer : Theme.surfaceContainerHigh
        }
        RowLayout {
            id: body
            x: 8 + 16
            y: 2
            width: parent.width - 16 - 32
            height: parent.height - 10
            spacing: 0
            Icon {
                visible: card.level !== 0
                Layout.rightMargin: 12
                size: 20
                name: card.level === 1 ? Theme.iconName(57690) : card.level === 2 ? Theme.iconName(62638) : Theme.iconName(57912)
                color: card.level === 1 ? Theme.primary : card.level === 2 ? Theme.tertiary : Theme.onErrorContainer
            }
            Text {
                objectName: "statusText"
                Layout.fillWidth: true
                Layout.maximumWidth: card.maxWidth - 64 - (card.actionLabel.length > 0 ? 120 : 0)
                text: card.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: card.isError ? Theme.onErrorContainer : Theme.onSurfaceVariant
                font: Theme.labelLarge
            }
            Button {
                objectName: "statusAction"
                visible: card.actionLabel.length > 0
                Layout.leftMargin: 16
                text: card.actionLabel
                ControlStyle.variant: ControlStyle.Tonal
                Scope.compactFilledButtons: true
                onClicked: card.manager.runAction(card.messageId)
            }
        }
        NumberAnimation {
            id: settle
            property bool flyOut: false
            target: card
            property: "dragX"
            easing.type: Easing.OutCubic
            onFinished: {
                if (settle.flyOut)
                    card.manager.cancelMessage(card.messageId, true)
                else
                    card.manager.setDragging(card.messageId, false)
            }
        }
    }
}
