import QtQuick
import Ostrel.Widgets

// Switches children as sourceComponent or key change: cross-fades (300 ms, motion-scaled), centred.
SwitcherBox {
    mode: SwitcherBox.Fade
    alignment: Qt.AlignCenter
}
