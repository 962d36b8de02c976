import QtQuick
import Ostrel.Widgets

// The caption strip of the main window: dragging moves the window, a double tap maximises or
// restores it (full screen: leaves full screen).
WindowHeaderBar {
    id: header
    height: Theme.headerHeight
    title: caption.title
    onDragStarted: caption.startDrag()
    onDoubleTapped: caption.toggleMaximized()

    WindowCaptionController { id: caption }
}
