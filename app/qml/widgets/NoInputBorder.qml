import QtQuick

// The border of a text field that sits in its row without a frame: it takes no room and draws
// nothing, and a TextField given it as its background shows no floating label.
//   TextField { background: NoInputBorder {} }
Item {
    objectName: "noInputBorder"
    implicitWidth: 0
    implicitHeight: 0
}
