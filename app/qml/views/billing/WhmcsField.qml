import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A dense outlined field of the sign-in form; an obscured field takes up to 512 characters, any
// other field 128, and shows its text only while the user reveals it with the eye button at its
// end. With a submit action its key action is "done".
TextField {
    id: field
    // The floating label.
    property string label
    property bool obscured: false
    // An obscured field's text is hidden until the eye button shows it.
    property bool hidden: true
    readonly property bool masked: obscured && hidden
    property bool submits: false
    signal submitted()

    ControlStyle.label: field.label
    topPadding: 12
    bottomPadding: 12
    rightPadding: obscured ? 48 : 16
    echoMode: masked ? TextInput.Password : TextInput.Normal
    maximumLength: obscured ? 512 : 128
    inputMethodHints: obscured ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText) : Qt.ImhNone
    EnterKey.type: submits ? Qt.EnterKeyDone : Qt.EnterKeyNext
    IconButton {
        objectName: "revealButton"
        visible: field.obscured
        anchors.right: parent.right
        anchors.rightMargin: 6
        anchors.verticalCenter: parent.verticalCenter
        Scope.compactIconButtons: true
        iconName: Theme.iconName(field.hidden ? 0xF4A0 : 0xF4A1)
        tip: AppLocalizations.password
        focusPolicy: Qt.NoFocus
        onClicked: field.hidden = !field.hidden
    }
    onAccepted: {
        if (field.submits)
            field.submitted()
        else
            field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    }
}
