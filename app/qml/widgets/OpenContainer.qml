import QtQuick
import Ostrel.Widgets

// A closed container (its children) that opens `page` with the container transform: a surface
// grows from the container to the whole navigator in 300 ms along the fast-out-slow-in curve,
// the closed content scaled inside it, the page fading in during the second fifth of the run;
// closing shrinks it back to the container (measured again). The container is hidden while its
// page is open. open() returns the route; closed(result) tells the page's result.
//
//   OpenContainer {
//       page: Component { ListInputPage { ... } }
//       pageProperties: ({ items: [...] })
//       onClosed: result => ...
//       ListTile { ... }
//   }
Item {
    id: container
    property Component page
    property var pageProperties: ({})
    property bool tappable: true
    property int transitionDuration: 300
    default property alias closedContent: holder.data
    signal closed(var result)

    function open(): RouteHandle {
        const handle = Navigator.push(container.page, container.pageProperties,
                                      { container: container, duration: container.transitionDuration })
        if (handle)
            handle.finished.connect(result => container.closed(result))
        return handle
    }

    implicitWidth: holder.childrenRect.width
    implicitHeight: holder.childrenRect.height
    Item {
        id: holder
        anchors.fill: parent
    }
    TapHandler {
        enabled: container.tappable
        onTapped: container.open()
    }
}
