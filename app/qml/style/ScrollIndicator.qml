import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A 4 px scroll position mark, shown while the view moves.
T.ScrollIndicator {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            implicitContentWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             implicitContentHeight + topPadding + bottomPadding)
    padding: 2

    contentItem: Rectangle {
        implicitWidth: 4
        implicitHeight: 4
        radius: 2
        color: Theme.withOpacity(Theme.onSurfaceVariant, 0.45)
        opacity: control.active && control.size < 1.0 ? 1 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.duration(200) } }
    }
}
