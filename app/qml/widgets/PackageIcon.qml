import QtQuick

// The slot for an application's icon by its package name: 44 x 44. This desktop offers no
// application icons, so each load (on creation and whenever the package name changes) finds none
// and the slot stays empty; an image found would be shown centred at that size.
Item {
    id: slot
    property string packageName
    // How many times the icon was looked up.
    property int loadCount: 0
    property url source: ""

    function load() {
        slot.loadCount++
        slot.source = ""
    }
    property bool _complete: false
    onPackageNameChanged: if (slot._complete) load()
    Component.onCompleted: {
        slot._complete = true
        load()
    }

    implicitWidth: 44
    implicitHeight: 44
    Image {
        anchors.centerIn: parent
        width: 44
        height: 44
        visible: String(slot.source).length > 0
        source: slot.source
        smooth: true
        fillMode: Image.PreserveAspectFit
    }
}
