import QtQuick
import QtQuick.Layouts
import Ostrel.Widgets

// The layout of a list row: leading, title over subtitle, trailing; at least minHeight tall with
// minVerticalPadding above and below the texts. Texts from outside are shown as plain text.
Item {
    id: tile
    property string title
    property string subtitle
    property Component leading
    property Component trailing
    property Component subtitleComponent
    property real leftInset: 16
    property real rightInset: 16
    property real titleGap: 16
    property real minVerticalPadding: 12
    property real minHeight: 56
    property color titleColor: Theme.onSurface
    property color subtitleColor: Theme.onSurfaceVariant
    property font titleFont: Theme.bodyLarge
    property int titleLines: 1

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
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 0
            Text {
                objectName: "tileTitle"
                Layout.fillWidth: true
                text: tile.title
                textFormat: Text.PlainText
                maximumLineCount: tile.titleLines
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tile.titleColor
                font: tile.titleFont
            }
            Text {
                objectName: "tileSubtitle"
                Layout.fillWidth: true
                visible: tile.subtitle.length > 0 && tile.subtitleComponent === null
                text: tile.subtitle
                textFormat: Text.PlainText
                maximumLineCount: 2
                wrapMode: Text.Wrap
                elide: Text.ElideRight
                color: tile.subtitleColor
                font: Theme.bodyMedium
            }
            Loader {
                Layout.fillWidth: true
                sourceComponent: tile.subtitleComponent
                active: tile.subtitleComponent !== null
                visible: active
            }
        }
        Loader {
            sourceComponent: tile.trailing
            active: tile.trailing !== null
            visible: active
            Layout.leftMargin: active ? 16 : 0
        }
    }
}
