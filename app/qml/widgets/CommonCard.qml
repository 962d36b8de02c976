import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The card nearly every tile is drawn on: plain (outlined) or filled, selected and error
// colouring, an optional title header, and the press of the whole card. Its shape is a rounded
// superellipse whose top and bottom corners round separately (rows of a group round only their
// outer corners through topRadius and bottomRadius); the hover and press tint and the content stay
// inside it: the content is clipped to the card, and painted content (a chart running to the
// edges) clips itself to the rounded shape (Scope.clipShape). Where a scheme makes a selected card
// hard to tell from an unselected one by its fill alone, a selected card gets the primary outline.
AbstractButton {
    id: card
    enum Type { Plain, Filled }
    property int type: CommonCard.Plain
    property bool selected: false
    property bool isError: false
    property real radius: 16
    property real topRadius: radius
    property real bottomRadius: radius
    property real contentPadding: 0
    // The header: a label and an optional icon glyph name.
    property string infoLabel: ""
    property string infoIcon: ""
    // Arrow Right moves focus to the next control.
    property bool arrowKeys: false
    // Fades and scales in once when created.
    property bool enterAnimation: false
    property bool skipTraversal: false
    default property alias content: holder.data

    readonly property bool filled: type === CommonCard.Filled
    readonly property bool active: hovered || visualFocus || down
    readonly property color restingColor: filled ? Theme.surfaceContainerHigh : Theme.surfaceContainerLow
    readonly property color backgroundColor: selected ? (filled ? Theme.withOpacity(Theme.secondaryContainer, 0.8) : Theme.secondaryContainer)
                                                      : restingColor
    readonly property color foregroundColor: isError ? Theme.error : selected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
    readonly property color iconColor: isError ? Theme.error : Theme.primary
    // The selected fill too close to the resting one under this scheme.
    readonly property bool needsSelectedOutline: selected && !isError
                                                 && Theme.colorDistance(Qt.tint(Theme.surface, backgroundColor),
                                                                        Qt.tint(Theme.surface, restingColor)) < 6
    // Transparent where the card has no border.
    readonly property color borderColor: {
        if (filled)
            return isError ? Theme.error : needsSelectedOutline ? (active ? Theme.withOpacity(Theme.primary, 0.8) : Theme.primary)
                                         : "transparent"
        if (isError)
            return Theme.withOpacity(Theme.error, selected ? (active ? 0.8 : 0.6) : (active ? 0.38 : 0.3))
        if (selected)
            return active ? Theme.withOpacity(Theme.primary, 0.8) : Theme.primary
        return active ? Theme.withOpacity(Theme.primary, 0.6) : Theme.surfaceContainerHighest
    }

    padding: contentPadding
    focusPolicy: skipTraversal ? Qt.ClickFocus : Qt.StrongFocus
    activeFocusOnTab: !skipTraversal
    hoverEnabled: true
    implicitWidth: leftPadding + rightPadding + column.implicitWidth
    implicitHeight: topPadding + bottomPadding + column.implicitHeight

    Keys.onRightPressed: event => {
        const next = card.arrowKeys ? card.nextItemInFocusChain(true) : null
        if (next && next !== card) {
            next.forceActiveFocus(Qt.TabFocusReason)
            event.accepted = true
        } else {
            event.accepted = false
        }
    }

    background: SurfaceShape {
        objectName: "cardShape"
        color: card.backgroundColor
        borderColor: card.borderColor
        borderWidth: 1
        topLeftRadius: card.topRadius
        topRightRadius: card.topRadius
        bottomRightRadius: card.bottomRadius
        bottomLeftRadius: card.bottomRadius
        tintColor: card.foregroundColor
        tintOpacity: !card.enabled ? 0 : card.down ? 0.1 : card.visualFocus ? 0.1 : card.hovered ? 0.08 : 0
    }

    // qmllint disable deferred-property-id
    contentItem: ColumnLayout {
        id: column
        spacing: 0
        InfoHeader {
            Layout.fillWidth: true
            visible: card.infoLabel.length > 0
            label: card.infoLabel
            iconName: card.infoIcon
            bottomPaddingOverride: 0
        }
        Item {
            id: holder
            Layout.fillWidth: true
            Layout.fillHeight: true
            implicitWidth: children.length > 0 ? children[0].implicitWidth : 0
            implicitHeight: children.length > 0 ? children[0].implicitHeight : 0
            Scope.clipShape: card.background
        }
    }
    clip: true

    FadeScaleEnterBox {
        objectName: "cardEnter"
        target: card
        active: card.enterAnimation
    }
}
