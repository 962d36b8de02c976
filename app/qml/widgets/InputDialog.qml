import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Asks for one value: a text (up to maxLength) or, with digitsOnly, a whole number. Returns the
// value, or undefined when dismissed or cancelled. The confirm button waits for valid input.
RouteDialog {
    id: dialog
    property string value
    property string labelText
    property int maxLength: 256
    property bool digitsOnly: false
    property bool allowEmpty: false
    property string confirmText: qsTr("Confirm")
    property string cancelText: qsTr("Cancel")
    readonly property bool valid: (dialog.allowEmpty || field.text.length > 0)
                                  && (!dialog.digitsOnly || /^[0-9]{0,15}$/.test(field.text))

    function submit() {
        if (!dialog.valid)
            return
        dialog.finish(dialog.digitsOnly ? Number(field.text) : field.text)
    }

    // qmllint disable deferred-property-id
    contentItem: OutlinedTextField {
        id: field
        objectName: "inputField"
        text: dialog.value
        label: dialog.labelText
        maximumLength: dialog.digitsOnly ? 15 : dialog.maxLength
        inputMethodHints: dialog.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhNone
        validator: RegularExpressionValidator { regularExpression: dialog.digitsOnly ? /[0-9]*/ : /[\s\S]*/ }
        onAccepted: dialog.submit()
        Component.onCompleted: forceActiveFocus()
    }
    footer: DialogButtonBox {
        alignment: Qt.AlignRight
        background: Item {}
        Button {
            objectName: "cancelButton"
            text: dialog.cancelText
            flat: true
            onClicked: dialog.finish(undefined)
        }
        Button {
            objectName: "confirmButton"
            text: dialog.confirmText
            flat: true
            enabled: dialog.valid
            onClicked: dialog.submit()
        }
    }
}
