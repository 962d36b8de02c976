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
    property string hint
    property string suffix
    // Checks the text as it is typed: a function giving the error text, "" when valid.
    property var validate: null
    // The text has been edited: errors show only after the first edit.
    property bool touched: false
    readonly property string errorText: {
        const check = dialog.validate
        return check ? check(field.text) : ""
    }
    readonly property bool valid: (dialog.allowEmpty || dialog.validate || field.text.length > 0)
                                  && (!dialog.digitsOnly || /^[0-9]{0,15}$/.test(field.text))
                                  && dialog.errorText.length === 0

    function submit() {
        if (!dialog.valid)
            return
        dialog.finish(dialog.digitsOnly ? Number(field.text) : field.text)
    }

    // qmllint disable deferred-property-id
    // The error line sits under the field, in room the dialog makes for it.
    bottomPadding: dialog.padding + (errorLine.visible ? errorLine.height + 4 : 0)
    contentItem: OutlinedTextField {
        id: field
        objectName: "inputField"
        text: dialog.value
        label: dialog.labelText
        placeholderText: dialog.hint
        error: dialog.touched && dialog.errorText.length > 0
        onTextEdited: dialog.touched = true
        maximumLength: dialog.digitsOnly ? 15 : dialog.maxLength
        inputMethodHints: dialog.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhNone
        validator: RegularExpressionValidator { regularExpression: dialog.digitsOnly ? /[0-9]*/ : /[\s\S]*/ }
        onAccepted: dialog.submit()
        Component.onCompleted: forceActiveFocus()
        Text {
            anchors.right: parent.right
            anchors.rightMargin: 12
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.suffix.length > 0
            text: dialog.suffix
            color: Theme.onSurfaceVariant
            font: Theme.bodyMedium
        }
        Text {
            id: errorLine
            objectName: "errorText"
            y: field.height + 4
            width: field.width
            visible: field.error
            text: dialog.errorText
            textFormat: Text.PlainText
            wrapMode: Text.Wrap
            color: Theme.error
            font: Theme.bodySmall
        }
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
