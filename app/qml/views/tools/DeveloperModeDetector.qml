import QtQuick

// Counts taps on its child; every fifth tap runs enabled(), however far apart the taps are.
Item {
    id: detector
    property int taps: 0
    default property alias content: holder.data
    signal enabled()

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height

    function tap() {
        detector.taps += 1
        if (detector.taps > 4) {
            detector.taps = 0
            detector.enabled()
        }
    }

    Item {
        id: holder
        anchors.fill: parent
    }
    TapHandler {
        onTapped: detector.tap()
    }
}
