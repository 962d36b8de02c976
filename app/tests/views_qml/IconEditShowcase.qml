import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// The icon editor as the group sheet shows it: pushed above the group's page in a sheet with a
// page stack of its own, opened on an address whose picture is in the icon cache, over the seeded
// icon history. For the screenshot runner.
QtObject {
    id: showcase
    // The address the editor opens with.
    property string icon

    readonly property list<Component> components: [
        Component {
            id: sheet
            PagedSheet {
                id: paged
                implicitWidth: 400
                nestedPop: result => Navigator.closeRouteOf(paged, result)
                initialPage: Component {
                    AdaptiveSheetScaffold {
                        title: "Auto"
                        Item {
                            implicitWidth: 400
                            implicitHeight: 200
                        }
                    }
                }
            }
        },
        Component {
            id: editor
            IconEditView {}
        }
    ]

    function show() {
        const handle = Navigator.showSheet(sheet, {}, { isScrollControlled: true })
        handle.item.push(editor, { icon: showcase.icon })
    }
}
