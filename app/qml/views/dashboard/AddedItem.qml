import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A widget offered in the add sheet: its live preview, inert, with an add button overhanging its
// bottom-right corner.
Item {
    id: added
    property var modelItem
    signal add(var item)
    implicitHeight: preview.height

    ActivateBox {
        id: preview
        width: added.width
        height: slot.height
        active: false
        DashboardWidgetSlot {
            id: slot
            width: added.width
            widget: added.modelItem ? added.modelItem.widget : ""
        }
    }
    RoundButton {
        objectName: "addButton_" + (added.modelItem ? added.modelItem.widget : "")
        x: added.width - 24 + 8
        y: preview.height - 24 + 8
        width: 24
        height: 24
        padding: 2
        highlighted: true
        contentItem: Icon {
            name: Theme.iconName(0xE047)
            size: 20
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
            color: Theme.onPrimary
        }
        ToolTip.visible: hovered
        ToolTip.text: AppLocalizations.add
        onClicked: added.add(added.modelItem)
    }
}
