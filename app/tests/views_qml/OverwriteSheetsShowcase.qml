import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The override editors' selection sheet (a long proxy list scrolled to its selected entry) and
// nested editing sheet (with a simple first page), one at a time, for the screenshot runner.
Item {
    id: root
    property string page: "selection"
    // Opens the nested sheet on a proxy group: openGroup(context, builder).
    property QtObject opener

    Component { id: homePage; Page {} }
    NavigatorHost {
        id: host
        anchors.fill: parent
        initialPage: homePage
    }

    OverwriteSelectionSection {
        id: groupsSection
        title: "Proxy groups"
        items: ["Auto", "Fallback", "Streaming"]
        subtitleOf: item => item === "Auto" ? "URL test" : item === "Fallback" ? "Fallback" : "Select"
    }
    OverwriteSelectionSection {
        id: proxiesSection
        title: "Proxies"
        items: {
            const names = ["DIRECT", "REJECT"]
            for (let i = 1; i <= 60; ++i)
                names.push("HK node " + i + (i === 7 ? " with a long name that does not fit in the row at all" : ""))
            return names
        }
    }
    Component {
        id: selectionSheet
        OverwriteSelectionSheet {
            title: "Target"
            heightFactor: 0.7
            sections: [groupsSection, proxiesSection]
            selectedValue: "HK node 23"
        }
    }
    Component {
        id: groupPage
        AdaptiveSheetScaffold {
            title: "Edit proxy group"
            Column {
                topPadding: 10
                bottomPadding: 26
                spacing: 2
                Repeater {
                    model: [["Name", "Auto"], ["Type", "URL test"], ["Proxies", "12"], ["Interval", "300"]]
                    DecorationListItem {
                        required property var modelData
                        required property int index
                        x: 16
                        width: parent.width - 32
                        Scope.itemPosition: index === 0 ? Scope.Start : index === 3 ? Scope.End : Scope.Middle
                        title: modelData[0]
                        subtitle: modelData[1]
                    }
                }
            }
        }
    }

    function showcase() {
        if (root.page === "selection")
            Navigator.showSheet(selectionSheet, {})
        else
            root.opener.openGroup(host, groupPage)
    }
}
