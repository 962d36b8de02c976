import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Asks for one value: a text (up to maxLength) or, with digitsOnly, a whole number. Closes with
// the value (a text as typed, or a number), with resetValue when the user resets, or undefined
// when cancelled or dismissed. Submit checks the input (validate: a function giving the error
// text, "" when valid; an empty text is refused unless allowEmpty) and shows the error instead of
// closing. With resetValue given, the first button resets while the text differs from it, and
// cancels once it equals it.
RouteDialog {
    id: dialog
    property string value
    property string labelText
    property int maxLength: 256
    property bool digitsOnly: false
    property bool allowEmpty: false
    property string confirmText: AppLocalizations.submit
    property string cancelText: AppLocalizations.cancel
    property string resetText: AppLocalizations.reset
    // undefined: no reset button.
    property var resetValue: undefined
    property string hint
    property string suffix
    property var validate: null
    // The text has been edited or submitted: errors show from then on.
    property bool touched: false
    readonly property bool offersReset: dialog.resetValue !== undefined && dialog.resetValue !== null
                                        && field.text !== String(dialog.resetValue)
    readonly property string errorText: {
        const check = dialog.validate
        const own = check ? check(field.text) : ""
        if (own && own.length > 0)
            return own
        if (!dialog.allowEmpty && field.text.length === 0)
            return AppLocalizations.emptyTip(dialog.labelText.length > 0 ? dialog.labelText : AppLocalizations.value)
        return ""
    }
    readonly property bool valid: dialog.errorText.length === 0

    function submit() {
        dialog.touched = true
        if (!dialog.valid)
            return
        dialog.finish(dialog.digitsOnly ? Number(field.text) : field.text)
    }

    TextField {
        id: field
        objectName: "inputField"
        text: dialog.value
        ControlStyle.label: dialog.labelText
        ControlStyle.error: dialog.touched && !dialog.valid
        placeholderText: dialog.hint
        rightPadding: dialog.suffix.length > 0 ? suffixText.implicitWidth + 28 : 16
        onTextEdited: dialog.touched = true
        maximumLength: dialog.digitsOnly ? 15 : dialog.maxLength
        inputMethodHints: dialog.digitsOnly ? Qt.ImhDigitsOnly : Qt.ImhUrlCharactersOnly
        validator: RegularExpressionValidator { regularExpression: dialog.digitsOnly ? /[0-9]*/ : /[\s\S]*/ }
        onAccepted: dialog.submit()
        Component.onCompleted: forceActiveFocus()
        Text {
            id: suffixText
            anchors.right: parent.right
            anchors.rightMargin: 16
            anchors.verticalCenter: parent.verticalCenter
            visible: dialog.suffix.length > 0
            text: dialog.suffix
            color: Theme.onSurfaceVariant
            font: Theme.bodyLarge
        }
    }
    Text {
        objectName: "errorText"
        y: field.height + 4
        visible: dialog.touched && !dialog.valid
        text: dialog.errorText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        leftPadding: 16
        color: Theme.error
        font: Theme.bodySmall
    }

    footer: DialogButtonBox {
        Button {
            objectName: dialog.offersReset ? "resetButton" : "cancelButton"
            text: dialog.offersReset ? dialog.resetText : dialog.cancelText
            flat: true
            onClicked: dialog.finish(dialog.offersReset ? dialog.resetValue : undefined)
        }
        Button {
            objectName: "confirmButton"
            text: dialog.confirmText
            flat: true
            onClicked: dialog.submit()
        }
    }
}
