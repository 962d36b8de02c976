import QtQuick
import Ostrel.Widgets

// Shows its child and reports the view's size: the theme's view mode follows the width, the view
// size cell takes the size after the frame.
Item {
    id: manager
    default property Item child

    ViewSizeReporter { id: reporter }
    ManagerSlot {
        anchors.fill: parent
        child: manager.child
        onWidthChanged: reporter.report(width, height)
        onHeightChanged: reporter.report(width, height)
        Component.onCompleted: reporter.report(width, height)
    }
}
