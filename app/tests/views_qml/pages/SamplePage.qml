import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import HomeTest

// A destination's page for the shell tests and screenshots: it counts its own builds, keeps a
// value the tests change, pushes a detail page, and can hold one back layer of its own.
AppScaffold {
    id: sample
    property int value: 0
    property bool holdsLayer: false
    readonly property bool pageActive: Scope.pageActive
    readonly property var backLayer: function() {
        sample.holdsLayer = false
        BackDispatcher.remove(sample.backLayer)
        return true
    }
    function pushDetail(): RouteHandle {
        return Navigator.push(detail, {})
    }
    function addLayer() {
        sample.holdsLayer = true
        BackDispatcher.push(sample.backLayer)
    }
    Component.onCompleted: HomeProbe.built(objectName)

    Text {
        anchors.centerIn: parent
        text: sample.title
        textFormat: Text.PlainText
        color: Theme.onSurfaceVariant
        font: Theme.bodyLarge
    }
    Component {
        id: detail
        AppScaffold {
            objectName: "detailPage"
            title: "Detail"
        }
    }
}
