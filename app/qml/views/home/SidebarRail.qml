pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The navigation rail: one destination per item, icon in a pill that marks the selected one,
// labels under the icons for every destination or for none. It scrolls, without a bar, when the
// destinations do not fit; then the edge with destinations beyond it fades out under an arrow that
// scrolls on by most of a page.
Item {
    id: rail
    property var items: []
    property int currentIndex: 0
    property bool showLabel: false
    signal selected(string label)

    implicitWidth: showLabel ? 96 : 80

    function scrollBy(distance: real) {
        list.contentY = Math.max(0, Math.min(list.contentHeight - list.height, list.contentY + distance))
    }

    Flickable {
        id: list
        objectName: "railList"
        anchors.fill: parent
        contentHeight: column.implicitHeight
        boundsBehavior: Flickable.StopAtBounds
        clip: true

        Column {
            id: column
            width: rail.width
            spacing: 4
            Repeater {
                model: rail.items
                delegate: AbstractButton {
                    id: destination
                    required property var modelData
                    required property int index
                    readonly property bool isSelected: index === rail.currentIndex
                    objectName: "rail_" + modelData.label
                    width: rail.width
                    implicitHeight: rail.showLabel ? 72 : 56
                    hoverEnabled: true
                    focusPolicy: Qt.TabFocus
                    Accessible.name: modelData.text
                    onClicked: rail.selected(modelData.label)

                    contentItem: Item {
                        Rectangle {
                            width: 56
                            height: 32
                            radius: 16
                            anchors.horizontalCenter: parent.horizontalCenter
                            y: rail.showLabel ? 6 : 12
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
                            visible: rail.showLabel
                            y: 6 + 32 + 4
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: rail.width - 8
                            horizontalAlignment: Text.AlignHCenter
                            text: destination.modelData.text
                            textFormat: Text.PlainText
                            elide: Text.ElideRight
                            color: Theme.onSurface
                            font: Theme.labelLarge
                        }
                    }
                    background: null
                }
            }
        }
    }

    component EdgeCue: AbstractButton {
        id: cue
        property bool below: true
        width: rail.width
        height: 32
        focusPolicy: Qt.NoFocus
        hoverEnabled: true
        onClicked: rail.scrollBy((below ? 1 : -1) * Math.max(56, list.height * 0.8))
        background: Rectangle {
            gradient: Gradient {
                GradientStop { position: 0; color: Theme.withOpacity(Theme.surfaceContainer, cue.below ? 0 : 1) }
                GradientStop { position: 1; color: Theme.withOpacity(Theme.surfaceContainer, cue.below ? 1 : 0) }
            }
        }
        contentItem: Item {
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                anchors.bottom: cue.below ? parent.bottom : undefined
                anchors.top: cue.below ? undefined : parent.top
                name: cue.below ? "expand_more" : "expand_less"
                size: 20
                color: cue.hovered ? Theme.onSurface : Theme.onSurfaceVariant
            }
        }
    }

    EdgeCue {
        objectName: "railMoreAbove"
        below: false
        anchors.top: parent.top
        visible: list.contentY > 1
    }
    EdgeCue {
        objectName: "railMoreBelow"
        anchors.bottom: parent.bottom
        visible: list.contentY + list.height < list.contentHeight - 1
    }
}
