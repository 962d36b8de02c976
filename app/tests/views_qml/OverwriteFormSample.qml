import QtQuick
import QtQuick.Controls
import Ostrel.Widgets
import Ostrel.Views

// Form rows of an editor sheet (one invalid, with its tip button) over a member list of name rows
// (one invalid, one with a subtitle), for the screenshot runner.
AppScaffold {
    id: sample
    title: "Edit group"
    readonly property var members: ["node-1", "Hong Kong 02", "missing-node", "DIRECT"]

    Flickable {
        anchors.fill: parent
        contentHeight: column.implicitHeight + 24
        Column {
            id: column
            y: 12
            width: parent.width
            spacing: 0
            Repeater {
                model: [
                    { title: "Name", value: "Auto select", invalid: false },
                    { title: "Type", value: "URL test", invalid: false },
                    { title: "Icon", value: "", invalid: true },
                ]
                OverwriteFormRow {
                    id: formRow
                    required property var modelData
                    required property int index
                    x: 16
                    width: column.width - 32
                    Scope.itemPosition: index === 0 ? Scope.Start : index === 2 ? Scope.End : Scope.Middle
                    title: modelData.title
                    invalid: modelData.invalid
                    trailing: modelData.invalid ? tipComponent : valueComponent
                    readonly property string value: modelData.value
                    Component {
                        id: valueComponent
                        Text {
                            text: formRow.value
                            textFormat: Text.PlainText
                            color: Theme.onSurfaceVariant
                            font: Theme.bodyMedium
                        }
                    }
                }
            }
            Item { width: 1; height: 16 }
            ReorderableList {
                width: parent.width
                height: 56 * sample.members.length
                interactive: false
                model: sample.members
                rowExtent: 56
                rowsTakePresses: true
                longPressDrag: false
                handleWidth: 0
                rowDelegate: Component {
                    OverwriteDismissItem {
                        property var modelData
                        property bool dragging
                        name: modelData === undefined ? "" : modelData
                        subtitle: name === "Hong Kong 02" ? "Shadowsocks" : ""
                        position: sample.members.length === 1 ? Scope.StartAndEnd : index === 0 ? Scope.Start
                                  : index === sample.members.length - 1 ? Scope.End : Scope.Middle
                        isValid: (profileId, name) => name !== "missing-node"
                        invalidMessage: name => name + " is not a proxy or group of this profile"
                    }
                }
            }
        }
    }
    Component {
        id: tipComponent
        InfoMessageButton { message: "Choose an icon" }
    }
}
