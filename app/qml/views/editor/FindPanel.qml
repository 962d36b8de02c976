import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Widgets

// The find bar above the editor: the search field with its case and expression toggles, the
// result ("None" or "<n>/<m>"), previous and next, and close. Takes no room outside find mode.
Item {
    id: panel
    required property EditorFind finder
    property bool mobile: false
    property real panelHeight: mobile ? 112 : 60
    readonly property bool hasResult: panel.finder.current >= 0
    implicitHeight: panel.finder.findMode ? panel.panelHeight : 0
    // Kept in the layout (which skips hidden items) and switched off outside find mode.
    enabled: panel.finder.findMode
    clip: true

    FontMetrics {
        id: bodyMetrics
        font: Theme.bodyMedium
    }

    function focusInput() {
        findField.forceActiveFocus()
        findField.selectAll()
    }

    component Toggle: AbstractButton {
        id: toggle
        implicitWidth: 28
        implicitHeight: 28
        padding: 2
        checkable: true
        HoverHandler { cursorShape: Qt.PointingHandCursor }
        background: Rectangle {
            radius: 14
            color: toggle.checked ? Theme.secondaryContainer : (toggle.hovered ? Theme.withOpacity(Theme.onSurface, 0.08) : "transparent")
        }
        contentItem: Text {
            text: toggle.text
            font: Theme.bodySmall
            color: toggle.checked ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
            horizontalAlignment: Text.AlignHCenter
            verticalAlignment: Text.AlignVCenter
        }
    }

    // The compact 16 px icon buttons of the bar; the close button is filled tonal.
    component SmallButton: ToolButton {
        id: small
        property string iconName
        property string tip
        property bool filledTonal: false
        implicitWidth: 32
        implicitHeight: 32
        padding: 0
        contentItem: Icon {
            name: small.iconName
            size: 16
            color: !small.enabled ? Theme.withOpacity(Theme.onSurface, 0.38)
                                  : small.filledTonal ? Theme.onSecondaryContainer : Theme.onSurfaceVariant
        }
        background: Rectangle {
            radius: 16
            color: small.filledTonal ? Theme.secondaryContainer
                                     : (small.hovered ? Theme.withOpacity(Theme.onSurface, 0.08) : "transparent")
        }
        ToolTip.visible: hovered && tip.length > 0
        ToolTip.text: tip
    }

    Rectangle {
        anchors.fill: parent
        anchors.bottomMargin: 8
        color: Theme.surface

        Item {
            anchors.fill: parent
            anchors.leftMargin: 16
            anchors.rightMargin: 16
            anchors.topMargin: 12
            anchors.bottomMargin: 12

            RowLayout {
                id: searchInput
                spacing: 8
                width: panel.mobile ? parent.width : Math.min(360, parent.width / 2)
                y: panel.mobile ? parent.height - height : (parent.height - height) / 2
                TextField {
                    id: findField
                    objectName: "findField"
                    Layout.fillWidth: true
                    Layout.preferredHeight: bodyMetrics.height + 16
                    leftPadding: 12
                    rightPadding: 12
                    topPadding: 0
                    bottomPadding: 0
                    font: Theme.bodyMedium
                    maximumLength: 256
                    text: panel.finder.text
                    onTextChanged: panel.finder.text = text
                    onAccepted: {
                        if (panel.hasResult)
                            panel.finder.next()
                        findField.forceActiveFocus()
                    }
                    background: Rectangle {
                        radius: Theme.radiusInput
                        color: Theme.surfaceContainerHigh
                        border.width: findField.activeFocus ? 1 : 0
                        border.color: Theme.primary
                    }
                }
                Toggle {
                    objectName: "caseToggle"
                    text: "Aa"
                    checked: panel.finder.caseSensitive
                    onToggled: panel.finder.caseSensitive = checked
                }
                Toggle {
                    objectName: "regexToggle"
                    text: ".*"
                    checked: panel.finder.regex
                    onToggled: panel.finder.regex = checked
                }
                Item { implicitWidth: 4 }
            }

            RowLayout {
                x: panel.mobile ? 0 : searchInput.width + 12
                width: parent.width - x
                height: panel.mobile ? 28 : parent.height
                spacing: 2
                Text {
                    objectName: "resultText"
                    text: panel.finder.resultText
                    font: Theme.bodyMedium
                    color: Theme.onSurface
                }
                Item { Layout.fillWidth: true }
                SmallButton {
                    objectName: "previousButton"
                    iconName: "arrow_upward"
                    tip: AppLocalizations.previousMatch
                    enabled: panel.hasResult
                    onClicked: panel.finder.previous()
                }
                SmallButton {
                    objectName: "nextButton"
                    iconName: "arrow_downward"
                    tip: AppLocalizations.nextMatch
                    enabled: panel.hasResult
                    onClicked: panel.finder.next()
                }
                Item { implicitWidth: 2 }
                SmallButton {
                    objectName: "closeFindButton"
                    iconName: "close"
                    tip: AppLocalizations.close
                    filledTonal: true
                    onClicked: panel.finder.findMode = false
                }
            }
        }
    }
}
