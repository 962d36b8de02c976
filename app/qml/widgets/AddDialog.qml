import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Adds or edits one list entry: a field labelled `label` starting with `value`, an optional
// helper text under it and length limit. Confirm checks the text (validator: a function giving the
// error text, "" when valid; then an empty text is refused with "<label> cannot be empty") and
// closes with it; a dismissal closes with undefined.
RouteDialog {
    id: dialog
    property string label: AppLocalizations.value
    property string value
    property var validator: null
    // 0: no limit.
    property int maxLength: 0
    property string helperText
    property bool touched: false
    readonly property string errorText: {
        const check = dialog.validator
        const own = check ? check(field.text) : ""
        if (own && own.length > 0)
            return own
        return field.text.length === 0 ? AppLocalizations.emptyTip(dialog.label) : ""
    }

    function submit() {
        dialog.touched = true
        if (dialog.errorText.length === 0)
            dialog.finish(field.text)
    }

    TextField {
        id: field
        objectName: "addField"
        text: dialog.value
        ControlStyle.label: dialog.label
        ControlStyle.error: dialog.touched && dialog.errorText.length > 0
        maximumLength: dialog.maxLength > 0 ? dialog.maxLength : 32767
        onTextEdited: dialog.touched = false
        onAccepted: dialog.submit()
        Component.onCompleted: forceActiveFocus()
    }
    Text {
        objectName: "addSupportingText"
        y: field.height + 4
        readonly property bool showsError: dialog.touched && dialog.errorText.length > 0
        visible: showsError || dialog.helperText.length > 0
        text: showsError ? dialog.errorText : dialog.helperText
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        leftPadding: 16
        color: showsError ? Theme.error : Theme.onSurfaceVariant
        font: Theme.bodySmall
    }

    footer: DialogButtonBox {
        Button {
            objectName: "confirmButton"
            text: AppLocalizations.confirm
            flat: true
            onClicked: dialog.submit()
        }
    }
}
