import QtQuick

// 16 px of room on every side of a floating widget.
Item {
    id: wrapper
    default property alias content: holder.data
    implicitWidth: holder.childrenRect.width + 32
    implicitHeight: holder.childrenRect.height + 32
    width: implicitWidth
    height: implicitHeight
    Item {
        id: holder
        x: 16
        y: 16
        width: childrenRect.width
        height: childrenRect.height
    }
}
