import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The page's floating action button: an icon and a label that folds away (200 ms) while the page
// is scrolled down (extended false) and unfolds when it is scrolled up. The flag comes from the
// scaffold that holds the button (AppScaffold.floatingActionButton); elsewhere it stays extended.
AbstractButton {
    id: fab
    property string iconName
    property string label
    property bool extended: fab.Scope.fabExtended

    padding: 16
    implicitWidth: leftPadding + row.implicitWidth + rightPadding
    implicitHeight: topPadding + row.implicitHeight + bottomPadding
    background: Rectangle {
        radius: Theme.radiusFab
        color: fab.down ? Theme.darken(Theme.primaryContainer) : Theme.primaryContainer
    }
    // qmllint disable deferred-property-id
    contentItem: RowLayout {
        id: row
        spacing: 0
        Icon {
            name: fab.iconName
            color: Theme.onPrimaryContainer
        }
        Item {
            id: labelBox
            objectName: "fabLabel"
            clip: true
            implicitHeight: text.implicitHeight
            implicitWidth: fab.extended ? text.implicitWidth + 8 : 0
            Layout.preferredWidth: labelBox.implicitWidth
            Layout.maximumWidth: labelBox.implicitWidth
            opacity: fab.extended ? 1 : 0.4
            Behavior on implicitWidth { NumberAnimation { duration: Theme.duration(200); easing.type: Easing.BezierSpline; easing.bezierCurve: [0.175, 0.885, 0.32, 1.275, 1, 1] } }
            Behavior on opacity { NumberAnimation { duration: Theme.duration(200) } }
            Text {
                id: text
                x: 8
                anchors.verticalCenter: parent.verticalCenter
                text: fab.label
                textFormat: Text.PlainText
                color: Theme.onPrimaryContainer
                font: Theme.labelLarge
            }
        }
    }
}
