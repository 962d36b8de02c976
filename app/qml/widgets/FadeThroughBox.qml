import QtQuick
import Ostrel.Widgets

// Switches children as sourceComponent or key change: fades through (the old child out, then the new one in with a slight scale; 300 ms, motion-scaled), aligned left.
SwitcherBox {
    mode: SwitcherBox.FadeThrough
    alignment: Qt.AlignLeft | Qt.AlignVCenter
}
