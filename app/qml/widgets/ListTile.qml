import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The layout of a list row: leading, title over subtitle, trailing; at least minHeight tall with
// minVerticalPadding above and below the texts. Texts from outside are shown as plain text; with
// cutTextTooltips a cut title or subtitle shows its whole text in a tooltip (hover or long press).
// The leading, trailing and subtitle parts are components, or items the owner places into
// leadingSlot, trailingSlot and subtitleSlot (a Repeater there makes them only where needed).
Item {
    id: tile
    property string title
    property string subtitle
    property Component leading
    property Component trailing
    property Component subtitleComponent
    // Replaces the title text (a TooltipText, say).
    property Component titleComponent
    property real leftInset: 16
    property real rightInset: 16
    property real titleGap: 16
    property real minVerticalPadding: 12
    property real minHeight: 56
    property color titleColor: Theme.onSurface
    property color subtitleColor: Theme.onSurfaceVariant
    property font titleFont: Theme.bodyLarge
    property int titleLines: 1
    property int subtitleLines: 2
    property bool cutTextTooltips: false
    readonly property alias leadingSlot: leadingSlot
    readonly property alias trailingSlot: trailingSlot
    readonly property alias subtitleSlot: subtitleSlot

    implicitWidth: leftInset + row.implicitWidth + rightInset
    implicitHeight: Math.max(minHeight, row.implicitHeight + 2 * minVerticalPadding)

    RowLayout {
        id: row
        x: tile.leftInset
        width: tile.width - tile.leftInset - tile.rightInset
        anchors.verticalCenter: parent.verticalCenter
        spacing: 0
        Loader {
            id: leadingLoader
            sourceComponent: tile.leading
            active: tile.leading !== null
            visible: active
            Layout.rightMargin: active ? tile.titleGap : 0
        }
        Item {
            id: leadingSlot
            visible: childrenRect.width > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.rightMargin: visible ? tile.titleGap : 0
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Loader {
                Layout.fillWidth: true
                sourceComponent: tile.titleComponent
                active: tile.titleComponent !== null
                visible: active
            }
            Text {
                objectName: "tileTitle"
                Layout.fillWidth: true
                visible: tile.titleComponent === null
                text: tile.title
                textFormat: Text.PlainText
                maximumLineCount: tile.titleLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tile.titleColor
                font: tile.titleFont
                HoverHandler {
                    id: titleHover
                    enabled: tile.cutTextTooltips
                }
                TapHandler {
                    enabled: tile.cutTextTooltips
                    onLongPressed: titleTip.show = true
                    onPressedChanged: if (!pressed) titleTip.show = false
                }
                QtObject {
                    id: titleTip
                    property bool show: false
                }
                ToolTip.visible: tile.cutTextTooltips && truncated && (titleHover.hovered || titleTip.show)
                ToolTip.text: tile.cutTextTooltips ? tile.title : ""
            }
            Text {
                objectName: "tileSubtitle"
                Layout.fillWidth: true
                visible: tile.subtitle.length > 0 && tile.subtitleComponent === null
                text: tile.subtitle
                textFormat: Text.PlainText
                maximumLineCount: tile.subtitleLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tile.subtitleColor
                font: Theme.bodyMedium
                HoverHandler {
                    id: subtitleHover
                    enabled: tile.cutTextTooltips
                }
                ToolTip.visible: tile.cutTextTooltips && truncated && subtitleHover.hovered
                ToolTip.text: tile.cutTextTooltips ? tile.subtitle : ""
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: tile.subtitleComponent
                active: tile.subtitleComponent !== null
                visible: active
            }
            // Takes the width it is given: what it holds may wrap to it.
            Item {
                id: subtitleSlot
                Layout.fillWidth: true
                visible: childrenRect.height > 0
                implicitHeight: childrenRect.height
            }
        }
        Loader {
            sourceComponent: tile.trailing
            active: tile.trailing !== null
            visible: active
            Layout.leftMargin: active ? 16 : 0
        }
        Item {
            id: trailingSlot
            visible: childrenRect.width > 0
            implicitWidth: childrenRect.width
            implicitHeight: childrenRect.height
            Layout.leftMargin: visible ? 16 : 0
        }
    }
}
