import QtQuick
import Ostrel.Widgets

// A dense outlined field of the sign-in form; an obscured field never shows its text and takes
// up to 512 characters, any other field 128. With a submit action its key action is "done".
OutlinedTextField {
    id: field
    property bool obscured: false
    property bool submits: false
    signal submitted()

    topPadding: 12
    bottomPadding: 12
    echoMode: obscured ? TextInput.Password : TextInput.Normal
    maximumLength: obscured ? 512 : 128
    inputMethodHints: obscured ? (Qt.ImhHiddenText | Qt.ImhSensitiveData | Qt.ImhNoPredictiveText) : Qt.ImhNone
    EnterKey.type: submits ? Qt.EnterKeyDone : Qt.EnterKeyNext
    onAccepted: {
        if (field.submits)
            field.submitted()
        else
            field.nextItemInFocusChain(true).forceActiveFocus(Qt.TabFocusReason)
    }
}
