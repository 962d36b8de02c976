import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// Components here are handed to loaders of other files, so they are not bound to this file.
// qmllint disable unqualified
// The body of a page over a followed list (the request history and log pages): the newest row at the top,
// the list shrink-wrapped below the app bar, the empty state when nothing is shown, a scroll bar
// whose label tells the time of the row at the thumb, and the button that pauses following or
// resumes it (jumping to the newest row). Scrolling away from the newest row pauses too; while
// paused, new rows do not move the shown ones.
Item {
    id: body
    // A TrackerInfoListController or LogListController.
    required property var controller
    property Component delegate
    property string emptyLabel
    property int illustration: EmptyIllustration.Data
    readonly property alias list: list

    function followEnd() {
        if (body.controller.autoScrollToEnd && list.count > 0)
            list.positionViewAtEnd()
    }

    NullStatusSwitcher {
        anchors.fill: parent
        isEmpty: body.controller.count === 0
        empty: Component {
            NullStatus {
                label: body.emptyLabel
                illustration: body.illustration
            }
        }
        Item {
            anchors.fill: parent
            ListView {
                id: list
                objectName: "followedList"
                anchors.top: parent.top
                anchors.left: parent.left
                anchors.right: parent.right
                height: Math.min(parent.height, contentHeight + bottomMargin)
                // Row 0 is the oldest: drawn at the bottom edge, the newest at the top.
                verticalLayoutDirection: ListView.BottomToTop
                model: body.controller.model
                delegate: body.delegate
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                bottomMargin: Scope.bottomInset + 16
                onCountChanged: Qt.callLater.call(Qt, body.followEnd)
                onMovementStarted: if (body.controller.autoScrollToEnd) body.controller.setAutoScrollToEnd()
                Component.onCompleted: body.followEnd()
            }
            FloatingScrollbar {
                anchors.fill: list
                target: list
                labelFor: p => body.controller.labelAt(p)
            }
        }
    }

    Connections {
        target: body.controller
        function onAutoScrollToEndChanged() { body.followEnd() }
    }

    FadeRotationScaleBox {
        objectName: "followButton"
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        anchors.margins: 16
        anchors.bottomMargin: 16 + Scope.bottomInset
        key: body.controller.autoScrollToEnd
        sourceComponent: Component {
            CommonFloatingActionButton {
                objectName: body.controller.autoScrollToEnd ? "pauseButton" : "resumeButton"
                extended: false
                iconName: Theme.iconName(body.controller.autoScrollToEnd ? 57569 : 59037)
                onClicked: body.controller.autoScrollToEnd ? body.controller.setAutoScrollToEnd()
                                                           : body.controller.resumeAutoScrollToEnd()
            }
        }
    }
}
