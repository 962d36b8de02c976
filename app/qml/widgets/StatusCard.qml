import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// One status message: a card in the colours of its level that slides in from the right, can be
// swiped away and leaves with a fade; its action button dismisses it, then runs the action.
Item {
    id: card
    property var entry
    property StatusManager manager
    readonly property int level: entry.level
    readonly property bool leaving: !entry.visible
    readonly property bool isError: level === 3

    implicitHeight: leaving ? 0 : box.height + 10
    height: implicitHeight
    clip: true
    opacity: leaving ? 0 : 1
    Behavior on implicitHeight { NumberAnimation { duration: Theme.duration(card.entry.swiped ? 200 : 400) } }
    Behavior on opacity { NumberAnimation { duration: Theme.duration(400) } }
    // A leaving card is dropped from the list once it is out of sight.
    function scheduleRemoval() {
        const id = card.entry.id
        const manager = card.manager
        Qt.callLater(() => manager.removeMessage(id))
    }
    onLeavingChanged: if (leaving) scheduleRemoval()
    Component.onCompleted: if (leaving) scheduleRemoval()

    Rectangle {
        id: box
        x: parent.width - width - 8 + drag.x
        y: 2
        width: Math.min(parent.width - 16, Math.max(content.implicitWidth + 32, 0))
        height: Math.max(54, content.implicitHeight + 16)
        radius: 20
        color: card.isError ? Theme.errorContainer : Theme.surfaceContainerHigh

        RowLayout {
            id: content
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            spacing: 12
            Icon {
                visible: card.level !== 0
                size: 20
                name: card.level === 1 ? "check_circle" : card.level === 2 ? "warning" : "error"
                color: card.level === 1 ? Theme.primary : card.level === 2 ? Theme.tertiary : Theme.onErrorContainer
            }
            Text {
                Layout.fillWidth: true
                Layout.maximumWidth: 400
                text: card.entry.text
                textFormat: Text.PlainText
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                color: card.isError ? Theme.onErrorContainer : Theme.onSurfaceVariant
                font: Theme.labelLarge
            }
            Button {
                visible: card.entry.actionLabel.length > 0
                text: card.entry.actionLabel
                onClicked: card.manager.runAction(card.entry.id)
            }
        }
        DragHandler {
            id: dragHandler
            target: null
            xAxis.enabled: true
            yAxis.enabled: false
            onActiveChanged: {
                card.manager.setDragging(card.entry.id, active)
                if (!active) {
                    if (Math.abs(drag.x) > box.width / 2)
                        card.manager.cancelMessage(card.entry.id, true)
                    drag.x = 0
                }
            }
            onTranslationChanged: drag.x = translation.x
        }
        QtObject {
            id: drag
            property real x: 0
        }
    }
}
