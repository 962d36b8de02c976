import QtQuick
import Ostrel.Widgets

// In the narrow layout (on system versions above 10) of a window without a title bar of its own,
// the application draws its own caption strip above its child; otherwise the child alone. The
// child keeps its state when the layout changes.
Item {
    id: container
    default property Item child
    readonly property bool headerShown: headerState.shown

    WindowHeaderState { id: headerState }
    WindowHeaderLayout {
        id: layout
        anchors.fill: parent
        visible: container.headerShown
        headerHeight: Theme.headerHeight
        header: container.headerShown ? headerComponent : null
        child: container.headerShown ? container.child : null
    }
    ManagerSlot {
        anchors.fill: parent
        visible: !container.headerShown
        child: container.headerShown ? null : container.child
    }
    Component {
        id: headerComponent
        WindowHeader {}
    }
}
