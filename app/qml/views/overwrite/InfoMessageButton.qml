import QtQuick
import Ostrel.Widgets

// The small tip button that explains why something is invalid: the information glyph in the
// error colour; a press shows the message in the message dialog, as plain text.
CommonMinIconButtonTheme {
    id: box
    property string message

    IconButton {
        objectName: "infoMessageButton"
        iconName: Theme.iconName(58172)
        iconColor: Theme.error
        tip: AppLocalizations.tip
        onClicked: DialogService.showMessageText(box.message)
    }
}
