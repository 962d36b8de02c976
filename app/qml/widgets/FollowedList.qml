pragma ComponentBehavior: Bound

import QtQuick
import QtQuick.Controls
import Ostrel.Widgets

// The body of a page over a followed list (the request history and log pages): the newest row at the top,
// the list shrink-wrapped below the app bar, the empty state when nothing is shown, a scroll bar
// whose label tells the time of the row at the thumb, and the button that pauses following or
// resumes it (jumping to the newest row). Scrolling away from the newest row pauses too; while
// paused, new rows do not move the shown ones.
Item {
    id: body
    // A ListPageController (the request history's or the log page's).
    required property var controller
    property Component delegate
    property string emptyLabel
    property int illustration: EmptyIllustration.Data
    readonly property alias list: list

    // Counts the rows appended to the model, the box's sign of new rows at the end.
    property int appended: 0
    Connections {
        target: body.controller.model
        function onRowsInserted() { body.appended++ }
        function onModelReset() { body.appended++ }
    }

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
            clip: true
            ListView {
                id: list
                objectName: "followedList"
                // As tall as the body and moved up by the room its rows leave free, so the rows
                // start right below the app bar. Moving the list does not change what it shows, so
                // the move does not feed back into its measure of the rows (a height would).
                width: parent.width
                height: parent.height
                y: -Math.max(0, height - contentHeight - bottomMargin)
                // Row 0 is the oldest: drawn at the bottom edge, the newest at the top.
                verticalLayoutDirection: ListView.BottomToTop
                model: body.controller.model
                delegate: body.delegate
                clip: true
                reuseItems: true
                boundsBehavior: Flickable.StopAtBounds
                bottomMargin: Scope.bottomInset + 16
                onMovementStarted: if (body.controller.autoScrollToEnd) body.controller.setAutoScrollToEnd()
                Component.onCompleted: body.followEnd()
            }
            // Rows appended at the newest end: the list follows them while following is on.
            ScrollToEndBox {
                target: list
                items: [body.appended]
                following: body.controller.autoScrollToEnd
                onCancelled: if (body.controller.autoScrollToEnd) body.controller.setAutoScrollToEnd()
            }
            FloatingScrollbar {
                anchors.fill: list
                target: list
                labelFor: p => body.controller.labelAt(p)
            }
        }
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
