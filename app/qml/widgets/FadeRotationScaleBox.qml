import QtQuick
import Ostrel.Widgets

// Switches children as sourceComponent or key change: turns, fades and scales the new child in (300 ms), centred.
SwitcherBox {
    mode: SwitcherBox.FadeRotationScale
    alignment: Qt.AlignCenter
}
