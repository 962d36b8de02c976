import QtQuick
import Ostrel.Widgets

// Switches children as sourceComponent or key change: fades and scales (300 ms), aligned right.
SwitcherBox {
    mode: SwitcherBox.FadeScale
    alignment: Qt.AlignRight | Qt.AlignVCenter
}
