import QtQuick
import QtQuick.Templates as T
import QtQuick.Controls.impl
import Ostrel.Widgets

// The outlined text field, 56 high. Its label (ControlStyle.label) sits in the field while it is
// empty and unfocused and moves into the gap of the top border otherwise; placeholderText is the
// hint shown in an empty field (under a floated label). Focus draws the border 2 px wide in the
// primary colour, ControlStyle.error in the error colour. A field whose background is replaced (by
// NoInputBorder, say) has no border and no floating label.
T.TextField {
    id: control

    readonly property string label: control.ControlStyle.label
    readonly property bool isError: control.ControlStyle.error
    // Read once the control is complete (a binding would read the background before a replaced
    // one is in place) and whenever the background changes.
    property bool outlined: true
    function readOutlined() {
        control.outlined = control.background !== null && control.background.objectName === "outlinedBorder"
    }
    onBackgroundChanged: readOutlined()
    Component.onCompleted: readOutlined()
    readonly property bool hasLabel: outlined && label.length > 0
    readonly property bool floated: control.activeFocus || control.length > 0 || control.preeditText.length > 0
    readonly property color accent: control.isError ? Theme.error : Theme.primary

    implicitWidth: implicitBackgroundWidth + leftInset + rightInset
                   || Math.max(contentWidth, placeholder.implicitWidth) + leftPadding + rightPadding
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding,
                             placeholder.implicitHeight + topPadding + bottomPadding)

    leftPadding: outlined ? 16 : 0
    rightPadding: outlined ? 16 : 0
    topPadding: outlined ? 16 : 8
    bottomPadding: outlined ? 16 : 8
    verticalAlignment: TextInput.AlignVCenter
    font: Theme.bodyLarge
    color: control.enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
    selectionColor: Theme.withOpacity(Theme.primary, 0.4)
    selectedTextColor: Theme.onSurface
    placeholderTextColor: Theme.onSurfaceVariant
    hoverEnabled: true

    TextMetrics {
        id: labelMetrics
        font: Theme.bodyLarge
        text: control.label
    }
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
        elide: Text.ElideRight
        renderType: control.renderType
        visible: control.length === 0 && control.preeditText.length === 0 && (!control.hasLabel || control.floated)
    }

    background: InputBorder {
        objectName: "outlinedBorder"
        implicitWidth: 200
        implicitHeight: 56
        color: !control.enabled ? Theme.withOpacity(Theme.onSurface, 0.12)
               : control.isError || control.activeFocus ? control.accent
               : control.hovered ? Theme.onSurface : Theme.outline
        borderWidth: control.activeFocus ? 2 : 1
        radius: Theme.radiusInput
        gapPadding: Theme.inputGapPadding
        gapStart: control.hasLabel ? 12 : -1
        gapExtent: labelMetrics.advanceWidth * (Theme.bodySmall.pixelSize / Theme.bodyLarge.pixelSize)
        gapPercentage: control.floated ? 1 : 0
        rightToLeft: control.LayoutMirroring.enabled

        Text {
            objectName: "floatingLabel"
            visible: control.hasLabel
            text: control.label
            textFormat: Text.PlainText
            font: Theme.bodyLarge
            color: !control.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
                   : control.isError ? Theme.error : control.activeFocus ? Theme.primary : Theme.onSurfaceVariant
            // Floated, the label is scaled down to the small body size and centred on the top edge.
            readonly property real smallScale: Theme.bodySmall.pixelSize / Theme.bodyLarge.pixelSize
            transformOrigin: control.LayoutMirroring.enabled ? Item.Right : Item.Left
            scale: control.floated ? smallScale : 1
            x: control.LayoutMirroring.enabled ? parent.width - width - (control.floated ? 16 : control.rightPadding)
                                : (control.floated ? 16 : control.leftPadding)
            y: control.floated ? -height / 2 : (parent.height - height) / 2
            Behavior on y { NumberAnimation { duration: Theme.duration(150); easing.type: Easing.OutCubic } }
            Behavior on scale { NumberAnimation { duration: Theme.duration(150); easing.type: Easing.OutCubic } }
        }
    }
}
