import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Back for the whole frame: the shown page's own back layers, then its own stack, else the
// window's close request (exit, or hide with minimise-on-exit).
Item {
    id: scope
    required property NavigationWatcher navigation
    required property HomePageView pageView
    default property alias content: holder.data

    // The stack of the shown destination, when the wider views give it one.
    readonly property StackView nestedStack: scope.navigation.isMobile ? null : scope.pageView.currentStack

    function back(): bool {
        const stack = scope.pageView.currentStack
        if (stack && Navigator.backHandledBy(stack.currentItem))
            return true
        if (stack && stack.depth > 1) {
            scope.pageView.popCurrent()
            return true
        }
        scope.navigation.handleClose()
        return true
    }

    Item {
        id: holder
        anchors.fill: parent
    }
}
