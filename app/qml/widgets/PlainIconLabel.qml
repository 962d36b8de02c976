import QtQuick
import QtQuick.Controls
import QtQuick.Controls.impl

// The content of the style's buttons, menu rows and tabs: the control's icon (by theme name or
// source, tinted) beside or above its text, laid out as the controls' own icon label does, with
// the text always plain: a proxy or group name holding tags shows them as they are.
//
//   contentItem: PlainIconLabel {
//       spacing: control.spacing; mirrored: control.mirrored; display: control.display
//       iconName: control.icon.name; iconSource: control.icon.source
//       iconWidth: control.icon.width; iconHeight: control.icon.height; iconColor: control.icon.color
//       text: control.text; font: control.font; color: control.contentColor
//   }
Item {
    id: label
    property string text
    property font font
    property color color
    property int display: AbstractButton.TextBesideIcon
    property bool mirrored: false
    // Where the icon and text sit as a whole (the text aligns within it under the icon).
    property int alignment: Qt.AlignCenter
    property real spacing: 0
    property real leftPadding: 0
    property real rightPadding: 0
    property string iconName
    property url iconSource
    property real iconWidth: 24
    property real iconHeight: 24
    property color iconColor: "transparent"

    readonly property bool showsIcon: display !== AbstractButton.TextOnly
                                      && (iconName.length > 0 || String(iconSource).length > 0)
    readonly property bool showsText: display !== AbstractButton.IconOnly && text.length > 0
    readonly property bool stacked: display === AbstractButton.TextUnderIcon
    readonly property real gap: showsIcon && showsText ? spacing : 0
    readonly property real iconW: showsIcon ? image.width : 0
    readonly property real iconH: showsIcon ? image.height : 0
    // Measured apart from the shown text, whose own implicit width follows the width it is given.
    readonly property real textW: showsText ? Math.ceil(metrics.advanceWidth) : 0
    readonly property real textH: showsText ? labelText.implicitHeight : 0
    readonly property real availableWidth: Math.max(0, width - leftPadding - rightPadding)
    // The text's room: what the icon and the gap leave of the width.
    readonly property real textRoom: Math.max(0, stacked ? availableWidth : availableWidth - iconW - gap)
    readonly property real shownTextW: Math.min(textW, textRoom)
    readonly property real contentW: stacked ? Math.max(iconW, shownTextW) : iconW + gap + shownTextW
    readonly property real contentH: stacked ? iconH + gap + textH : Math.max(iconH, textH)
    readonly property real contentX: {
        const h = alignment & Qt.AlignHorizontal_Mask
        const left = leftPadding
        if (h === Qt.AlignLeft)
            return mirrored ? left + availableWidth - contentW : left
        if (h === Qt.AlignRight)
            return mirrored ? left : left + availableWidth - contentW
        return left + (availableWidth - contentW) / 2
    }
    readonly property real contentY: {
        const v = alignment & Qt.AlignVertical_Mask
        if (v === Qt.AlignTop)
            return 0
        if (v === Qt.AlignBottom)
            return height - contentH
        return (height - contentH) / 2
    }

    implicitWidth: leftPadding + rightPadding + (stacked ? Math.max(iconW, textW) : iconW + gap + textW)
    implicitHeight: stacked ? iconH + gap + textH : Math.max(iconH, textH)

    TextMetrics {
        id: metrics
        font: label.font
        text: label.text
    }
    IconImage {
        id: image
        visible: label.showsIcon
        name: label.iconName
        source: label.iconSource
        sourceSize.width: label.iconWidth
        sourceSize.height: label.iconHeight
        width: Math.min(label.iconWidth, implicitWidth > 0 ? implicitWidth : label.iconWidth)
        height: Math.min(label.iconHeight, implicitHeight > 0 ? implicitHeight : label.iconHeight)
        color: label.iconColor
        x: label.stacked ? label.contentX + (label.contentW - width) / 2
                         : label.mirrored ? label.contentX + label.contentW - width : label.contentX
        y: label.stacked ? label.contentY : label.contentY + (label.contentH - height) / 2
    }
    Text {
        id: labelText
        objectName: "controlText"
        visible: label.showsText
        text: label.text
        textFormat: Text.PlainText
        font: label.font
        color: label.color
        elide: Text.ElideRight
        width: label.shownTextW
        horizontalAlignment: Text.AlignHCenter
        x: label.stacked ? label.contentX + (label.contentW - width) / 2
                         : label.mirrored ? label.contentX : label.contentX + label.iconW + label.gap
        y: label.stacked ? label.contentY + label.iconH + label.gap : label.contentY + (label.contentH - height) / 2
    }
}
