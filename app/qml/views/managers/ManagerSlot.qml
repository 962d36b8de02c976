import QtQuick

// The place of a manager's one child: the child is moved in and fills it.
Item {
    id: slot
    property Item child
    onChildChanged: slot.place()
    Component.onCompleted: slot.place()
    function place() {
        if (!slot.child)
            return
        slot.child.parent = slot
        slot.child.anchors.fill = slot
    }
}
