import QtQuick

// A gap of the header's height above the child, which fills the rest, and the header pinned to
// the top edge across the full width; clipped to its own bounds.
Item {
    id: layout
    property real headerHeight: 28
    // Made while set; the header is built from it and dropped when it is unset.
    property Component header
    default property Item child
    readonly property var headerItem: headerLoader.item

    clip: true
    ManagerSlot {
        x: 0
        y: layout.headerHeight
        width: layout.width
        height: Math.max(0, layout.height - layout.headerHeight)
        child: layout.child
    }
    Loader {
        id: headerLoader
        width: layout.width
        height: layout.headerHeight
        sourceComponent: layout.header
    }
}
