pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// The dialog: a surface-container-high card with 28 px corners over a black scrim (alpha 97/255)
// labelled "Dismiss", what lies behind it blurred while filter is true (where the renderer runs
// shader effects; the scrim alone on the software renderer); its title in the headline-small style, text buttons at the bottom right. Fades and scales in
// (150 ms) and fades out (75 ms).
T.Dialog {
    id: control

    implicitWidth: Math.max(implicitBackgroundWidth + leftInset + rightInset,
                            contentWidth + leftPadding + rightPadding,
                            implicitHeaderWidth,
                            implicitFooterWidth)
    implicitHeight: Math.max(implicitBackgroundHeight + topInset + bottomInset,
                             contentHeight + topPadding + bottomPadding
                             + (implicitHeaderHeight > 0 ? implicitHeaderHeight + spacing : 0)
                             + (implicitFooterHeight > 0 ? implicitFooterHeight + spacing : 0))
    // What lies behind the barrier is blurred with the common filter.
    property bool filter: true

    padding: 24
    topPadding: 16
    bottomPadding: 8
    font: Theme.bodyMedium

    enter: Transition {
        NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.duration(150) }
        NumberAnimation { property: "scale"; from: 0.9; to: 1; duration: Theme.duration(150); easing.type: Easing.OutCubic }
    }
    exit: Transition {
        NumberAnimation { property: "opacity"; to: 0; duration: Theme.duration(75) }
    }

    background: Rectangle {
        color: Theme.surfaceContainerHigh
        radius: Theme.radiusDialog
    }

    header: Text {
        visible: text.length > 0
        text: control.title
        textFormat: Text.PlainText
        wrapMode: Text.Wrap
        color: Theme.onSurface
        font: Theme.headlineSmall
        padding: 24
        bottomPadding: 0
    }

    footer: DialogButtonBox {
        visible: count > 0
    }

    T.Overlay.modal: Barrier {
        scrimAlpha: 97 / 255
        blur: control.filter
        Behavior on opacity { NumberAnimation { duration: Theme.duration(150) } }
    }
    T.Overlay.modeless: Barrier {
        scrimAlpha: 97 / 255
        blur: control.filter
        Behavior on opacity { NumberAnimation { duration: Theme.duration(150) } }
    }
}
