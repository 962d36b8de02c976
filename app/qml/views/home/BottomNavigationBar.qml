pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The mobile view's navigation bar: 80 high, one destination per item with its icon in a pill
// that marks the selected one and its label always shown.
Rectangle {
    id: bar
    property var items: []
    property int currentIndex: 0
    signal selected(string label)

    implicitHeight: 80
    color: Theme.surfaceContainer

    RowLayout {
        anchors.fill: parent
        spacing: 8
        Repeater {
            model: bar.items
            delegate: AbstractButton {
                id: destination
                required property var modelData
                required property int index
                readonly property bool isSelected: index === bar.currentIndex
                objectName: "bar_" + modelData.label
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                hoverEnabled: true
                focusPolicy: Qt.TabFocus
                Accessible.name: modelData.text
                onClicked: bar.selected(modelData.label)

                contentItem: Item {
                    Rectangle {
                        width: 64
                        height: 32
                        radius: 16
                        anchors.horizontalCenter: parent.horizontalCenter
                        y: 12
                        color: destination.isSelected ? Theme.secondaryContainer
                                                      : Theme.withOpacity(Theme.onSurface, destination.down ? 0.1 : destination.hovered ? 0.08 : 0)
                        Icon {
                            anchors.centerIn: parent
                            name: destination.modelData.icon
                            size: 24
                            color: destination.isSelected ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
                        }
                    }
                    Text {
                        y: 12 + 32 + 4
                        anchors.horizontalCenter: parent.horizontalCenter
                        width: parent.width - 4
                        horizontalAlignment: Text.AlignHCenter
                        text: destination.modelData.text
                        textFormat: Text.PlainText
                        elide: Text.ElideRight
                        color: destination.isSelected ? Theme.onSurface : Theme.onSurfaceVariant
                        font: Theme.labelMedium
                    }
                }
                background: null
            }
        }
    }
}
