import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Ostrel.Widgets

// A multi-line text field in the theme's colours, without a frame of its own (an editor or a
// dialog gives it its surroundings).
T.TextArea {
    id: control

    implicitWidth: Math.max(contentWidth + leftPadding + rightPadding,
                            implicitBackgroundWidth + leftInset + rightInset,
                            placeholder.implicitWidth + leftPadding + rightPadding)
    implicitHeight: Math.max(contentHeight + topPadding + bottomPadding,
                             implicitBackgroundHeight + topInset + bottomInset,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    padding: 8
    font: Theme.bodyLarge
    color: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
    selectionColor: Theme.withOpacity(Theme.primary, 0.4)
    selectedTextColor: Theme.onSurface
    placeholderTextColor: Theme.onSurfaceVariant
    PlaceholderText {
        id: placeholder
        x: control.leftPadding
        y: control.topPadding
        width: control.width - (control.leftPadding + control.rightPadding)
        height: control.height - (control.topPadding + control.bottomPadding)
        text: control.placeholderText
        font: control.font
        color: control.placeholderTextColor
        verticalAlignment: control.verticalAlignment
        visible: control.length === 0 && control.preeditText.length === 0
        elide: Text.ElideRight
        renderType: control.renderType
    }
}
