import QtQuick
import Ostrel.Widgets
import Ostrel.Views

// The override list page with rule rows, one of them selected, for the screenshot runner.
OverwriteEditorPage {
    id: sample
    title: "Custom rules"
    emptyText: "No rules"
    itemExtent: 56
    selectable: true
    dragWholeRow: true
    deleteHandler: ids => true
    items: ["DOMAIN-SUFFIX,example.com,Proxy", "DOMAIN-KEYWORD,tracker,REJECT", "GEOIP,CN,DIRECT",
            "IP-CIDR,192.168.0.0/16,DIRECT,no-resolve", "PROCESS-NAME,a-very-long-process-name-that-does-not-fit.exe,Proxy",
            "MATCH,Proxy"]
    itemDelegate: Component {
        SelectedDecorationListItem {
            property var item
            property bool selecting
            property var toggle
            title: item === undefined ? "" : item
            isSelecting: selecting
            onToggleSelected: toggle()
        }
    }
    Component.onCompleted: sample.selection.toggle("GEOIP,CN,DIRECT")
}
