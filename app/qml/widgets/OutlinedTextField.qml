import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// A text field inside the outlined input border; its label sits in the field while it is empty
// and unfocused, and floats into the gap of the top edge otherwise.
TextField {
    id: field
    property string label
    property bool error: false
    readonly property bool floated: activeFocus || text.length > 0

    leftPadding: 16
    rightPadding: 16
    topPadding: 16
    bottomPadding: 16
    color: Theme.onSurface
    selectionColor: Theme.primary
    selectedTextColor: Theme.onPrimary
    placeholderText: ""
    font: Theme.bodyLarge

    background: InputBorder {
        implicitWidth: 200
        implicitHeight: 56
        color: field.error ? Theme.error : field.activeFocus ? Theme.primary : Theme.outline
        borderWidth: field.activeFocus ? 2 : 1
        radius: Theme.radiusInput
        gapPadding: Theme.inputGapPadding
        gapStart: field.label.length > 0 ? 12 : -1
        gapExtent: floatingLabel.implicitWidth
        gapPercentage: field.floated ? 1 : 0
    }

    Text {
        id: floatingLabel
        x: field.floated ? 12 + 1 : field.leftPadding
        y: field.floated ? -height / 2 : (field.height - height) / 2
        text: field.label
        textFormat: Text.PlainText
        font: field.floated ? Theme.bodySmall : Theme.bodyLarge
        color: field.error ? Theme.error : field.activeFocus ? Theme.primary : Theme.onSurfaceVariant
    }
}
