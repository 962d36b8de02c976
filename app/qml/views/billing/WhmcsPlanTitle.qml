import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The plan's name, after a back button when there is one and before its status chip when asked.
RowLayout {
    id: title
    required property var service
    property bool back: false
    property bool showStatus: false
    signal backClicked()

    spacing: 0
    CommonMinIconButtonTheme {
        visible: title.back
        Layout.rightMargin: 4
        IconButton {
            objectName: "planBackButton"
            tip: AppLocalizations.back
            iconName: Theme.iconName(0xE092)
            // The arrow points the other way in right-to-left text.
            transform: Scale {
                origin.x: 16
                xScale: Qt.locale().textDirection === Qt.RightToLeft ? -1 : 1
            }
            onClicked: title.backClicked()
        }
    }
    TooltipText {
        objectName: "planName"
        Layout.fillWidth: true
        text: title.service.label
        font: Theme.titleSmall
        color: Theme.onSurface
    }
    CommonChip {
        visible: title.showStatus && title.service.status.length > 0
        Layout.leftMargin: 8
        label: title.service.status
    }
}
