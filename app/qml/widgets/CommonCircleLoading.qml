import QtQuick
import Ostrel.Widgets

// The busy indicator: a shape morphing through seven soft shapes while it turns, 48 x 48 unless
// its box is smaller, in color (primary when unset). It animates only while shown.
CircleLoading {
    implicitWidth: 48
    implicitHeight: 48
}
