import QtQuick
import QtQuick.Templates as T
import Ostrel.Widgets

// A text label in the body-medium style on the surface.
T.Label {
    color: enabled ? Theme.onSurface : Theme.withOpacity(Theme.onSurface, 0.38)
    linkColor: Theme.primary
    font: Theme.bodyMedium
}
